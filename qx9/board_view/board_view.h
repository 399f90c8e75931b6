// The board view: a web server of its own, apart from the controller's so that
// the controller's URL space stays as on the chip, showing the boards and the
// programs live (board_model.h has what it shows).
//
//   GET  /            the page; it loads its style, its modules and
//                     /wokwi-elements.js from here too (each with an ETag, and
//                     compressed for a client that takes gzip)
//   GET  /state       the whole state as JSON
//   GET  /events      server-sent events, one JSON object each: the whole state
//                     ({"kind": "state"}), then the changes of each frame, and
//                     {"kind": "stopped"} at the end; at most max_streams at once:
//                     past it a stalled client's stream makes room, or 503
//   GET  /trace.csv   the port trace; /signals.vcd the boards' signals kept
//   POST /evk7/pins   {"pin": 3, "level": 1} holds an EVK7 input at a level,
//                     {"pin": 3, "release": true} lets it go: 204, or 400 with
//                     the reason
// Only its own page may ask (request_guard.h); no page may frame it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx9/board_view/board_model.h"
#include "qx9/board_view/board_streams.h"
#include "qx9/board_view/request_guard.h"
#include "qx9/http/http_server.h"
#include "qx9/os/controller.h"

namespace qx9 {

struct BoardViewLimits {
  static constexpr unsigned kDefaultStreams = 16;
  unsigned max_streams = kDefaultStreams;
  std::chrono::milliseconds frame = BoardModel::kFrame;  // 0: frames only when a test ends them
  // A stream's client that leaves more than this unsent for stalled_after is
  // stalled (board_streams.h); one that keeps up takes each frame's events in
  // milliseconds.
  std::size_t max_unsent = 64 * 1024;
  std::chrono::milliseconds stalled_after{1000};
};

class BoardView {
 public:
  // Few clients, each light: two threads serve them all.
  static constexpr unsigned kThreads = 2;

  // Watching the controller and listening once constructed; throws
  // std::runtime_error naming the address if it cannot listen there. Says one
  // warning when the address reaches beyond this machine. `also_named`: the
  // names it is reached by besides its address's (request_guard.h).
  BoardView(Controller& controller, HttpServerOptions options, BoardViewLimits limits = {},
            const std::vector<std::string>& also_named = {});

  // What the n-th program the controller started wrote on its console.
  void console_written(std::size_t program, std::string_view bytes) { model_.console_written(program, bytes); }

  // "http://127.0.0.1:8081/"
  std::string url() const { return http_.url(); }
  // Tells the streams the last frame and the end, stops listening and ends them.
  void stop(std::chrono::milliseconds grace);

  BoardModel& model() { return model_; }

  void handle(const HttpRequest& request, HttpResponse& response);

 private:
  void drive_pin(std::string_view body, HttpResponse& response);
  void open_stream(HttpResponse& response);

  Controller& controller_;
  const BoardViewLimits limits_;
  // Before the model: the model's thread, which tells the streams, ends with it.
  BoardStreams streams_;
  BoardModel model_;
  std::optional<RequestGuard> guard_;  // set once the port is known
  std::mutex guard_mutex_;
  HttpServer http_;  // last: it calls handle() from its threads as soon as it is up
};

}  // namespace qx9
