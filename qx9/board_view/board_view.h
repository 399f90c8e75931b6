// The board view: a web server of its own, apart from the controller's so that
// the controller's URL space stays as on the chip, showing the boards and the
// programs live (board_model.h has what it shows).
//
//   GET  /            the page; it loads /board_view.js, /board_view.css and
//                     /wokwi-elements.js from here too
//   GET  /state       the whole state as JSON
//   GET  /events      server-sent events, one JSON object each: the whole state
//                     ({"kind": "state"}), then one per change
//   POST /evk7/pins   {"pin": 3, "level": 1} holds an EVK7 input at a level,
//                     {"pin": 3, "release": true} lets it go: 204, or 400 with
//                     the reason
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "qx9/board_view/board_model.h"
#include "qx9/http/http_server.h"
#include "qx9/os/controller.h"

namespace qx9 {

class BoardView {
 public:
  // Few clients, each light: two threads serve them all.
  static constexpr unsigned kThreads = 2;

  // Watching the controller and listening once constructed; throws
  // std::runtime_error naming the address if it cannot listen there.
  BoardView(Controller& controller, HttpServerOptions options);

  // What the n-th program the controller started wrote on its console.
  void console_written(std::size_t program, std::string_view bytes) { model_.console_written(program, bytes); }

  // "http://127.0.0.1:8081/"
  std::string url() const { return http_.url(); }
  // Stops listening and ends the event streams.
  void stop(std::chrono::milliseconds grace) { http_.stop(grace); }

  void handle(const HttpRequest& request, HttpResponse& response);

 private:
  void drive_pin(std::string_view body, HttpResponse& response);

  Controller& controller_;
  BoardModel model_;
  HttpServer http_;  // last: it calls handle() from its threads as soon as it is up
};

}  // namespace qx9
