// A program linked into the tests whose CGI calls a test can look into: the record
// changed before the call (a WML request, say), and seen after it, as the function
// left it. The product's gateway knows nothing of it.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "qx9/os/cgi_records.h"
#include "qx9/os/native_executable.h"

namespace qx9::testing {

struct Probe {
  std::function<void(rpCgi& record)> before_call;
  rpCgi* after_call = nullptr;
};

class ProbedExecutable final : public NativeExecutable {
 public:
  // The probe of the call in progress, when `probe` holds one.
  ProbedExecutable(std::string name, MainRoutine main, SegmentTable& segments, CodeTable& code,
                   const std::atomic<const Probe*>& probe)
      : NativeExecutable(std::move(name), main, segments, code), probe_(probe) {}

  void call_function(ProgramTask& task, const CgiFunction& function, FarAddress record) override;

 private:
  const std::atomic<const Probe*>& probe_;
};

}  // namespace qx9::testing
