#include "tests/support/simulated_controller.h"

#include <cstdio>

namespace qx9::testing {

SimulatedController::SimulatedController() {
  previous_sink_ = set_diagnostic_sink([this](const std::string& line) {
    std::lock_guard lock(mutex_);
    diagnostics_.push_back(line);
  });
  auto clock = std::make_unique<ScriptedClock>();
  clock_ = clock.get();
  controller_ = std::make_unique<Controller>(QX9_SOURCE_DIR "/drive", std::move(clock));
  gateway_ = std::make_unique<CgiGateway>(*controller_);
}

SimulatedController::~SimulatedController() {
  gateway_.reset();
  controller_.reset();
  set_diagnostic_sink(previous_sink_);
}

ProgramTask& SimulatedController::start(const std::string& name, MainRoutine main,
                                        std::vector<std::string> arguments) {
  return controller_->start({name, main}, std::move(arguments), [this](std::string_view bytes) {
    std::lock_guard lock(mutex_);
    console_ += bytes;
  });
}

int SimulatedController::run(const std::string& name, MainRoutine main, std::vector<std::string> arguments) {
  return start(name, main, std::move(arguments)).join();
}

namespace {

std::function<void()> program_body;

int probe_main(int, char*[]) {
  program_body();
  return 0;
}

}  // namespace

void SimulatedController::within_program(std::function<void()> body, const std::string& name) {
  program_body = std::move(body);
  run(name, probe_main);
  program_body = nullptr;
}

std::string SimulatedController::console() const {
  std::lock_guard lock(mutex_);
  return console_;
}

std::vector<std::string> SimulatedController::diagnostics() const {
  std::lock_guard lock(mutex_);
  return diagnostics_;
}

CgiRequestData SimulatedController::get(const std::string& path, const std::string& query) {
  CgiRequestData request;
  request.method = CGI_METHOD_GET;
  request.path = path;
  request.host = "127.0.0.1:8080";
  request.arguments = query;
  request.remote_ipv4 = 0x7F000001;
  return request;
}

CgiRequestData SimulatedController::post(const std::string& path, const std::string& body) {
  CgiRequestData request = get(path, body);
  request.method = CGI_METHOD_POST;
  return request;
}

CgiAnswer SimulatedController::serve(const CgiRequestData& request, const CgiGateway::Probe* probe) {
  std::optional<CgiAnswer> answer = gateway_->serve(request, probe);
  if (!answer) {
    ADD_FAILURE() << "no entry serves " << request.path;
    return {404, "", ""};
  }
  return *answer;
}

std::string visible(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", c);
      shown += text;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace qx9::testing
