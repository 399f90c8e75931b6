// A program linked into the simulator: its main routine is a host function, its
// far addresses go through the controller's segment table, and its CGI functions
// are host routines in the controller's code table.
#pragma once

#include <string>

#include "qx9/machine/code_table.h"
#include "qx9/machine/segment_table.h"
#include "qx9/os/executable.h"

namespace qx9 {

using MainRoutine = int (*)(int argc, char* argv[]);

class NativeExecutable : public Executable {
 public:
  NativeExecutable(std::string name, MainRoutine main, SegmentTable& segments, CodeTable& code)
      : name_(std::move(name)), main_(main), segments_(segments), code_(code) {}

  const std::string& name() const override { return name_; }
  Memory& memory() override { return segments_; }
  // Splits the tail at blanks and control characters, without quoting, as the
  // DOS compilers' start-up code does, and calls main with the program's name first.
  int run_main(ProgramTask& task, const std::string& command_tail) override;
  std::variant<CgiFunction, std::string> find_function(FarAddress address, CallingForm form) override;
  // A register-style function is entered with registers of the server's and must
  // give every one back, and the flags.
  void call_function(ProgramTask& task, const CgiFunction& function, FarAddress record) override;

 private:
  std::string name_;
  MainRoutine main_;
  SegmentTable& segments_;
  CodeTable& code_;
};

}  // namespace qx9
