// The fixture of the EVK7 programs' tests: what they watch (the port accesses on
// the bus and the hardware setup calls a program makes) and a program that holds
// a path, so that a program's install of it fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cgi/resident_program.h"
#include "tests/support/simulated_controller.h"

namespace qx9::testing {

// A bus access without its time.
struct PortUse {
  std::uint16_t port;
  PortAccessKind kind;
  std::uint16_t value;
  bool operator==(const PortUse&) const = default;
};

inline void PrintTo(const PortUse& use, std::ostream* out) {
  static const char* const kKinds[] = {"in8", "in16", "out8"};
  *out << kKinds[static_cast<int>(use.kind)] << " 0x" << std::hex << use.port << " 0x" << use.value << std::dec;
}

// One raise of interrupt 0xA2, with the number of port accesses made before it.
struct SetupCall {
  std::uint8_t function;
  std::uint16_t dx;
  std::size_t accesses_before;
  bool operator==(const SetupCall&) const = default;
};

inline void PrintTo(const SetupCall& call, std::ostream* out) {
  *out << "AH 0x" << std::hex << int{call.function} << " DX 0x" << call.dx << std::dec << " after "
       << call.accesses_before << " port accesses";
}

class Evk7ProgramTest : public SimulatedController {
 protected:
  // Hooks interrupt 0xA2 the way a resident routine would, chaining to the OS's
  // handler, so the call still enables the chip select.
  void SetUp() override {
    watched_ = &controller();
    setup_calls_.clear();
    os_hardware_service_ = controller().vectors().get(HARDWARE_SERVICE_INT);
    controller().vectors().set(HARDWARE_SERVICE_INT,
                               code_address(controller().code(), RecordSetupCall, "RecordSetupCall"));
  }
  void TearDown() override {
    if (holder_ != nullptr) holder_->request_stop();
    watched_ = nullptr;
  }

  static constexpr const char* kStartLine = "\r\nStarting EVK7 CGI Example\r\n\r\n";

  static const std::vector<SetupCall>& setup_calls() { return setup_calls_; }

  // What every stop of an EVK7 program shows: the setup call made once, before
  // any port access, only the start line, nothing said, the entry gone.
  void expect_stopped_at(ProgramTask& task, std::uint32_t pass, const std::string& path) {
    EXPECT_EQ(task.join(), ProgramTask::kStoppedExitValue);
    EXPECT_EQ(task.waits(), pass);
    EXPECT_EQ(setup_calls(), (std::vector<SetupCall>{{HARDWARE_SETUP, 0x40, 0}}));
    EXPECT_EQ(visible(console()), visible(kStartLine));
    EXPECT_TRUE(diagnostics().empty()) << "an access before the setup call is said; a stop removes quietly";
    EXPECT_FALSE(served(get(path))) << "the entry ends with its program";
  }

  // While another program holds the path, the install fails: the failure line,
  // exit value 1, no pass of the service loop.
  void expect_failed_install(const std::string& program, MainRoutine main, const char* path) {
    hold(path);
    auto& task = start(program, main);
    EXPECT_EQ(task.join(), 1);
    EXPECT_EQ(task.waits(), 0u);
    EXPECT_EQ(visible(console()), visible(std::string(kStartLine) + "\r\nInstalling CGI function " + path +
                                          " failed --> exit program\r\n"));
  }

  std::vector<PortUse> port_uses() {
    std::vector<PortUse> uses;
    for (const PortAccess& access : controller().boards().tap().accesses())
      uses.push_back({access.port, access.kind, access.value});
    return uses;
  }

 private:
  // Starts a program that installs `path` for GET and waits until it is installed.
  void hold(const char* path) {
    std::snprintf(held_path_, sizeof held_path_, "%s", path);
    holder_ = &start("holder", [](int, char*[]) {
      static CGI_Entry entry;
      const ResidentEntry entries[] = {{MK_FP(entry), MK_FP(held_path_), CGI_METHOD_GET, FP_CODE(NoPage)}};
      return run_resident({.start = [] {},
                           .entries = entries,
                           .install = InstallCall::kRegisterBlock,
                           .pass_limit = ResidentProgram::kEndless,
                           .counter = {},
                           .report_removed = false});
    });
    await_that([&] { return controller().cgi().installed_count() > 0; }, "the holder installs its entry");
  }

  static void NoPage(rpCgiPtr CgiRequest) { CgiRequest->fHttpResponse = CGI_RESPONSE_NO_PAGE; }

  static void RecordSetupCall(CPU& cpu) {
    setup_calls_.push_back({cpu.ah(), cpu.dx, watched_->boards().tap().accesses().size()});
    watched_->code().find(os_hardware_service_)->interrupt_routine(cpu);
  }

  static inline Controller* watched_ = nullptr;
  static inline FarCode os_hardware_service_;
  static inline std::vector<SetupCall> setup_calls_;
  static inline char held_path_[32];
  ProgramTask* holder_ = nullptr;
};

}  // namespace qx9::testing
