#include "qx9/board_view/board_view.h"

#include <memory>

#include "qx9/board_view/board_json.h"
#include "qx9/board_view/page_files.h"
#include "qx9/board_view/pin_request.h"

namespace qx9 {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

HttpServerOptions with_threads(HttpServerOptions options) {
  options.threads = BoardView::kThreads;
  return options;
}

void answer_plain(HttpResponse& response, int status, std::string_view text) {
  response.status = status;
  response.content_type = kPlainText;
  response.copy_body(std::string(text) + "\n");
}

}  // namespace

BoardView::BoardView(Controller& controller, HttpServerOptions options)
    : controller_(controller),
      model_(controller),
      http_(with_threads(std::move(options)),
            [this](const HttpRequest& request, HttpResponse& response) { handle(request, response); },
            controller.diagnostics()) {}

void BoardView::handle(const HttpRequest& request, HttpResponse& response) {
  const bool reads = request.method != HttpMethod::kPost;
  if (request.path == "/evk7/pins") {
    if (reads) return answer_plain(response, 405, "POST a pin and its level here");
    return drive_pin(request.body, response);
  }
  if (!reads) return answer_plain(response, 405, "only /evk7/pins takes a POST");
  if (request.path == "/state") {
    response.content_type = "application/json";
    response.copy_body(json_text(model_.state()));
  } else if (request.path == "/events") {
    if (request.method == HttpMethod::kHead) {
      response.content_type = "text/event-stream";
      return;
    }
    const std::shared_ptr<EventStream> stream = response.open_event_stream();
    if (!stream) return answer_plain(response, 500, "no stream can be opened here");
    model_.listen([stream](const std::string& event) { return stream->send("data: " + event + "\n\n"); });
  } else if (const PageFile* file = page_file(request.path)) {
    response.content_type = file->content_type;
    response.body = file->bytes;
  } else {
    answer_plain(response, 404, "the board view has nothing under this name");
  }
}

void BoardView::drive_pin(std::string_view body, HttpResponse& response) {
  const auto parsed = parse_pin_request(body);
  if (const auto* reason = std::get_if<std::string>(&parsed)) return answer_plain(response, 400, *reason);
  const PinRequest& pin = std::get<PinRequest>(parsed);
  Evk7Port& evk7 = controller_.boards().evk7();
  if (pin.level) {
    evk7.drive_input(pin.pin, *pin.level);
  } else {
    evk7.release_input(pin.pin);
  }
  response.status = 204;
}

}  // namespace qx9
