// A fresh simulated controller per test, with a scripted clock, the shipped drive,
// the programs' console and the simulator's diagnostics captured, and a server
// thread that makes the CGI calls, as the web server does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "qx9/gateway/cgi_gateway.h"
#include "qx9/os/controller.h"
#include "tests/support/await.h"
#include "tests/support/captured_diagnostics.h"
#include "tests/support/probed_executable.h"

namespace qx9::testing {

// A request as a browser sends it, owning its texts.
struct Request {
  HttpMethod method = HttpMethod::kGet;
  std::string path;  // with its leading slash
  std::string query;
  std::string host = "127.0.0.1:8080";
  std::string referer, user_agent, accept_language;
  std::string body;
  std::uint32_t client_ipv4 = 0x7F000001;
};

// What the server answers.
struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
  bool operator==(const Answer&) const = default;
};
void PrintTo(const Answer& answer, std::ostream* out);

// What a user sees of a program run from its start to its end.
struct WholeRun {
  int exit_value = 0;
  std::uint32_t waits = 0;  // task waits, one per pass of the service loop
  std::string console;
  std::vector<std::string> diagnostics;
  std::size_t entries_left = 0;  // installed entries after the end
  bool operator==(const WholeRun&) const = default;
};
void PrintTo(const WholeRun& run, std::ostream* out);

class SimulatedController : public ::testing::Test {
 protected:
  SimulatedController();
  ~SimulatedController() override;

  ScriptedClock& clock() { return *clock_; }
  Controller& controller() { return *controller_; }

  ProgramTask& start(const std::string& name, MainRoutine main, std::vector<std::string> arguments = {});
  // Starts the program and waits for its end: its exit value.
  int run(const std::string& name, MainRoutine main, std::vector<std::string> arguments = {});
  // The same, and everything a user saw of it.
  WholeRun run_to_end(const std::string& name, MainRoutine main, std::vector<std::string> arguments = {});

  // Runs `body` as the main routine of a program of that name, to its end.
  void within_program(std::function<void()> body, const std::string& name = "probe");

  std::string console() const;
  std::vector<std::string> diagnostics() const { return said_.lines(); }

  static Request get(const std::string& path, const std::string& query = "");
  static Request post(const std::string& path, const std::string& body);
  // Through the gateway on the server thread, the answer waited for however the
  // call is made (at once, or queued for the program); fails the test when no
  // entry serves it. A program this fixture started shows `probe` the call's record.
  Answer serve(const Request& request, const Probe* probe = nullptr);
  bool served(const Request& request);
  // On the calling thread, a server thread of the test's own, so calls can overlap.
  Answer serve_here(const Request& request);
  std::future<Answer> serve_async(const Request& request);
  // On the server thread, with a connection behind the answer as the front end
  // gives it: a call that cannot run at once is answered later, through the future.
  std::future<Answer> serve_deferrable(const Request& request);
  // A gateway whose calls have this deadline, in place of the default one.
  void use_call_deadline(std::chrono::milliseconds deadline);

 private:
  class ServerThread;
  std::optional<Answer> call(const Request& request, const Probe* probe);

  mutable std::mutex mutex_;
  std::string console_;
  CapturedDiagnostics said_;
  ScriptedClock* clock_;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<CgiGateway> gateway_;
  std::unique_ptr<ServerThread> server_;
  // The probe of the call serve() makes, for the programs this fixture started.
  std::atomic<const Probe*> probe_{nullptr};
};

// Shows unprintable bytes, so a failed comparison of pages and console lines reads.
std::string visible(const std::string& bytes);

}  // namespace qx9::testing
