/*
 * Turns a test's Request into an HttpRequest, passes it through the gateway and brings back an
 * owned Answer, whether the gateway replies at once or defers. serve(), served() and
 * serve_deferrable() hand their work to one queue-fed thread, while serve_here() and serve_async()
 * go round it, so those calls can overlap. Programs are started through start(), whose output
 * callback appends to a console text guarded by the fixture's mutex. A probe passed to serve() is
 * published through an atomic pointer that each started program holds by reference.
 */
#include "tests/support/simulated_controller.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>

namespace qx9::testing {

// One thread that makes every call handed to it, in turn.
class SimulatedController::ServerThread {
 public:
  ServerThread() : thread_([this] { loop(); }) {}
  ~ServerThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wakeup_.notify_all();
    thread_.join();
  }

  // Blocks the caller until the server thread has run the work, then returns its result or
  // rethrows what it threw. Called from the server thread itself it would wait for ever, as that
  // thread could not reach the new entry.
  template <class Work>
  auto run(Work work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      // std::function needs a copyable callable and a packaged_task only moves, so the queue holds
      // a reference. The task outlives its run because result.get() below waits for it.
      queue_.emplace_back([&task] { task(); });
    }
    wakeup_.notify_all();
    return result.get();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wakeup_.wait(lock, [this] { return done_ || !queue_.empty(); });
      // Checked on the queue and not on done_, so work queued before the destructor set done_ is
      // still run before the thread ends.
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked while the work runs, so other threads can queue more meanwhile.
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<std::function<void()>> queue_;
  bool done_ = false;
  // Declared last: the thread starts in loop() at once and uses the members above, which must be
  // constructed by then.
  std::thread thread_;
};

namespace {

HttpRequest http_request(const Request& request) {
  HttpRequest http;
  http.method = request.method;
  http.path = request.path;
  http.query = request.query;
  http.host = request.host;
  http.referer = request.referer;
  http.user_agent = request.user_agent;
  http.accept_language = request.accept_language;
  http.body = request.body;
  http.client_ipv4 = request.client_ipv4;
  return http;
}

}  // namespace

void PrintTo(const Answer& answer, std::ostream* out) {
  *out << answer.status << " " << answer.content_type << " \"" << visible(answer.body) << "\"";
}

void PrintTo(const WholeRun& run, std::ostream* out) {
  *out << "exit value " << run.exit_value << ", " << run.waits << " waits, console \"" << visible(run.console)
       << "\", diagnostics {";
  for (const std::string& line : run.diagnostics) *out << " \"" << line << "\"";
  *out << " }, " << run.entries_left << " entries left";
}

SimulatedController::SimulatedController() {
  auto clock = std::make_unique<ScriptedClock>();
  // The pointer is taken before the move; the clock then belongs to the controller, and clock_
  // only refers to it.
  clock_ = clock.get();
  controller_ = std::make_unique<Controller>(QX9_SOURCE_DIR "/drive", std::move(clock), said_.sink());
  gateway_ = std::make_unique<CgiGateway>(*controller_);
  server_ = std::make_unique<ServerThread>();
}

SimulatedController::~SimulatedController() {
  // Goes first, since its destructor finishes the queued calls and these use the gateway, which in
  // turn was built on the controller.
  server_.reset();
  gateway_.reset();
  controller_.reset();
}

ProgramTask& SimulatedController::start(const std::string& name, MainRoutine main,
                                        std::vector<std::string> arguments) {
  auto executable =
      std::make_unique<ProbedExecutable>(name, main, controller_->segments(), controller_->code(), probe_);
  return controller_->start(std::move(executable), std::move(arguments), [this](std::string_view bytes) {
    {
      std::lock_guard lock(mutex_);
      console_ += bytes;
    }
    Heard::something();
  });
}

int SimulatedController::run(const std::string& name, MainRoutine main, std::vector<std::string> arguments) {
  return start(name, main, std::move(arguments)).join();
}

WholeRun SimulatedController::run_to_end(const std::string& name, MainRoutine main,
                                         std::vector<std::string> arguments) {
  ProgramTask& task = start(name, main, std::move(arguments));
  // Joined before the rest is read, so the waits, console, diagnostics and entry count are those
  // after the program's end.
  const int exit_value = task.join();
  return {exit_value, task.waits(), console(), diagnostics(), controller_->cgi().installed_count()};
}

namespace {

// Hands the body to probe_main, whose parameters have no place for it. There is one for the whole
// process, so only one within_program() may run at a time.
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

Request SimulatedController::get(const std::string& path, const std::string& query) {
  Request request;
  request.path = path;
  request.query = query;
  return request;
}

Request SimulatedController::post(const std::string& path, const std::string& body) {
  Request request;
  request.method = HttpMethod::kPost;
  request.path = path;
  request.body = body;
  return request;
}

namespace {

// An answer given later, as the front end takes it.
class FutureAnswer final : public DeferredAnswer {
 public:
  // To be called once: a promise gives out its future a single time and throws on a second
  // request.
  std::future<Answer> future() { return promise_.get_future(); }
  bool complete(int status, StaticText content_type, std::string body) override {
    // The exchange lets exactly one caller through, even when two race; a second set_value() would
    // throw. Later callers get false and their answer is dropped.
    if (given_.exchange(true)) return false;
    promise_.set_value(Answer{status, std::string(content_type), std::move(body)});
    return true;
  }
  bool wanted() const override { return !given_; }

 private:
  std::promise<Answer> promise_;
  std::atomic<bool> given_{false};
};

class DeferringLender final : public HttpResponse::Lender {
 public:
  // The pointer holds until the next allocate(), which may move the text, or until the lender
  // goes.
  char* allocate(std::size_t size) override {
    page_.resize(size);
    return page_.data();
  }
  std::shared_ptr<EventStream> open_event_stream() override { return nullptr; }
  std::shared_ptr<DeferredAnswer> defer() override { return answer_; }
  std::shared_ptr<FutureAnswer> answer() { return answer_; }

 private:
  std::string page_;
  std::shared_ptr<FutureAnswer> answer_ = std::make_shared<FutureAnswer>();
};

}  // namespace

// As the front end makes a call, the answer waited for here when it comes later.
std::optional<Answer> SimulatedController::call(const Request& request, const Probe* probe) {
  const HttpRequest http = http_request(request);
  DeferringLender lender;
  // Taken before the gateway sees the call, so it is ready however early the answer is completed.
  std::future<Answer> later = lender.answer()->future();
  HttpResponse response(lender);
  if (probe != nullptr) probe_ = probe;
  // Clears the probe on every way out, after later.get() has returned for a deferred call, so the
  // probe stays in place while that call runs. A call without a probe leaves probe_ alone and
  // cannot clear another's.
  const struct Unprobed {
    std::atomic<const Probe*>& probe;
    bool probed;
    ~Unprobed() {
      if (probed) probe = nullptr;
    }
  } unprobed{probe_, probe != nullptr};
  if (!gateway_->serve(http, response)) return std::nullopt;
  if (response.is_deferred()) return later.get();
  // Copied into strings because the lender, whose page may hold the body, ends with this function.
  return Answer{response.status, std::string(response.content_type), std::string(response.body)};
}

Answer SimulatedController::serve(const Request& request, const Probe* probe) {
  const std::optional<Answer> answer = server_->run([&] { return call(request, probe); });
  if (!answer) {
    ADD_FAILURE() << "no entry serves " << request.path;
    return {404, "", ""};
  }
  return *answer;
}

// Finds out by making the call for real, so whatever the entry does happens here too.
bool SimulatedController::served(const Request& request) {
  return server_->run([&] { return call(request, nullptr); }).has_value();
}

Answer SimulatedController::serve_here(const Request& request) {
  return call(request, nullptr).value_or(Answer{404, "", ""});
}

std::future<Answer> SimulatedController::serve_async(const Request& request) {
  // The request is copied, as the caller's may be gone when the thread reads it. A future from
  // std::async waits in its destructor, so dropping the result still waits for the call.
  return std::async(std::launch::async, [this, request] { return serve_here(request); });
}

std::future<Answer> SimulatedController::serve_deferrable(const Request& request) {
  // Returns without waiting for a deferred answer, which leaves the server thread free for the
  // next call. An answer given at once, or a 404 when nothing serves the path, goes through the
  // same future.
  return server_->run([&] {
    const HttpRequest http = http_request(request);
    DeferringLender lender;
    std::future<Answer> answer = lender.answer()->future();
    HttpResponse response(lender);
    if (!gateway_->serve(http, response)) {
      lender.answer()->complete(404, "", "");
    } else if (!response.is_deferred()) {
      lender.answer()->complete(response.status, response.content_type, std::string(response.body));
    }
    return answer;
  });
}

void SimulatedController::use_call_deadline(std::chrono::milliseconds deadline) {
  // Swaps the gateway without a lock, so no call may be in progress.
  gateway_ = std::make_unique<CgiGateway>(*controller_, deadline);
}

std::string visible(const std::string& bytes) {
  std::string shown;
  for (const char byte : bytes) {
    // Unsigned first: where char is signed, byte 0xE9 would be negative and print as more than two
    // hex digits. Here it gives \xE9, four characters and a terminator, within the eight of the
    // buffer.
    const auto c = static_cast<unsigned char>(byte);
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
