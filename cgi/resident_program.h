// The main routine every resident web program follows: start lines and own
// start-up steps, install its entries, a service loop of task waits, remove the
// entries in install order, "Exit program". What differs per program is the plan.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "cgi/CGI.h"

// How a program calls the CGI service to install and remove its entries.
enum class InstallCall {
  kBinding,        // CGI_Install / CGI_Delete; failure is DX = -1
  kRegisterBlock,  // function 1 / 2 with a register block; failure is DX = -1
  kRegisterStyle,  // function 9 / 2 with a register block; failure is DX not 0
};

// How its console lines look.
enum class ConsoleStyle {
  kFramed,      // "\r\n...\r\n" through cprintf; failures end with exit value 0
  kLineOutput,  // lines ending in CR LF through the line output; failures halt with 1
};

struct ResidentEntry {
  FarPtr<CGI_Entry> entry;  // static storage of the program
  FarPtr<const char> path;
  std::int16_t method;
  FarCode function;
};

struct ResidentProgram {
  static constexpr std::uint32_t kEndless = 0;

  void (*start)();  // start lines and own start-up steps, in the program's order
  std::span<const ResidentEntry> entries;
  InstallCall install;
  std::uint32_t pass_limit;  // kEndless: the loop never ends
  std::variant<std::uint32_t*, std::uint16_t*> counter;  // may be null with kEndless: nothing counts
  bool report_removed;  // "\r\n%s removed\r\n" after each removal
  ConsoleStyle style = ConsoleStyle::kFramed;
  int install_failure_exit_value = 0;
  void (*normal_end)() = nullptr;  // after "Exit program"; null: exit value 0
};

// One CGI service call in the register form DX:SI = far address (install, remove,
// set main page, set root directory); DX after it.
std::int16_t cgi_service_call(std::uint8_t function, FarPtr<const void> address);

// Runs the plan; returns the program's exit value.
int run_resident(const ResidentProgram& program);
