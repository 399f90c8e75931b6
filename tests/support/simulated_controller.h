// A fresh simulated controller per test, with a scripted clock, the shipped drive,
// and the programs' console and the simulator's diagnostics captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qx9/gateway/cgi_gateway.h"
#include "qx9/machine/diagnostics.h"
#include "qx9/os/controller.h"

namespace qx9::testing {

class SimulatedController : public ::testing::Test {
 protected:
  SimulatedController();
  ~SimulatedController() override;

  ScriptedClock& clock() { return *clock_; }
  Controller& controller() { return *controller_; }

  ProgramTask& start(const std::string& name, MainRoutine main, std::vector<std::string> arguments = {});
  // Starts the program and waits for its end: its exit value.
  int run(const std::string& name, MainRoutine main, std::vector<std::string> arguments = {});

  // Runs `body` as the main routine of a program of that name, to its end.
  void within_program(std::function<void()> body, const std::string& name = "probe");

  std::string console() const;
  std::vector<std::string> diagnostics() const;

  // A request as the web server would make it.
  static CgiRequestData get(const std::string& path, const std::string& query = "");
  static CgiRequestData post(const std::string& path, const std::string& body);
  // Through the gateway; fails the test when no entry serves it.
  CgiAnswer serve(const CgiRequestData& request, const CgiGateway::Probe* probe = nullptr);
  bool served(const CgiRequestData& request) { return gateway_->serve(request).has_value(); }

 private:
  mutable std::mutex mutex_;
  std::string console_;
  std::vector<std::string> diagnostics_;
  DiagnosticSink previous_sink_;
  ScriptedClock* clock_;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<CgiGateway> gateway_;
};

// Shows unprintable bytes, so a failed comparison of pages and console lines reads.
std::string visible(const std::string& bytes);

}  // namespace qx9::testing
