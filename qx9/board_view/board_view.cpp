/*
 * Answers the board view's web requests: each passes the guard first, then is told apart by method
 * and path. State, trace and signals are read from the model, page files come from the built-in
 * table with cached headers, and event streams are handed to streams_. The one request that
 * changes anything is the POST that drives an EVK7 pin, which goes straight to the controller's
 * port. Requests can arrive on server threads before the constructor has finished, so guard_ is
 * shared under guard_mutex_.
 */
#include "qx9/board_view/board_view.h"

#include <algorithm>
#include <array>
#include <map>

#include "qx9/board_view/board_json.h"
#include "qx9/board_view/page_files.h"
#include "qx9/board_view/pin_request.h"

namespace qx9 {
namespace {

constexpr StaticText kPlainText = "text/plain; charset=utf-8";

// On every answer: no page of another site may frame this one (a click on a
// framed switch would drive a pin) or read what it loads.
constexpr std::array kGuardHeaders{
    HttpHeader{"content-security-policy", "frame-ancestors 'none'"},
    HttpHeader{"x-frame-options", "DENY"},
    HttpHeader{"x-content-type-options", "nosniff"},
    HttpHeader{"cross-origin-resource-policy", "same-origin"},
    HttpHeader{"cache-control", "no-cache"},
};

template <std::size_t N>
std::array<HttpHeader, kGuardHeaders.size() + N> guarded(const std::array<HttpHeader, N>& own) {
  std::array<HttpHeader, kGuardHeaders.size() + N> all;
  // The inner copy returns where it stopped, so the file's own headers follow the common ones:
  // five and two make seven for a plain file.
  std::ranges::copy(own, std::ranges::copy(kGuardHeaders, all.begin()).out);
  return all;
}

// A page file's headers: its tag, and with or without its encoding.
struct FileHeaders {
  explicit FileHeaders(const PageFile& file)
      : plain(guarded(std::array{HttpHeader{"etag", file.etag}, HttpHeader{"vary", "accept-encoding"}})),
        gzipped(guarded(std::array{HttpHeader{"etag", file.etag}, HttpHeader{"vary", "accept-encoding"},
                                   HttpHeader{"content-encoding", "gzip"}})) {}
  std::array<HttpHeader, kGuardHeaders.size() + 2> plain;
  std::array<HttpHeader, kGuardHeaders.size() + 3> gzipped;
};

// Makes a file's headers on its first request and keeps them by the file's address, so a PageFile
// passed here must stay where it is. The reference outlives the lock because std::map does not
// move its entries when others are added.
const FileHeaders& headers_of(const PageFile& file) {
  static std::mutex mutex;
  static std::map<const PageFile*, FileHeaders> made;
  std::lock_guard lock(mutex);
  return made.try_emplace(&file, file).first->second;
}

// Replaces whatever thread count the caller's options carry.
HttpServerOptions with_threads(HttpServerOptions options) {
  options.threads = BoardView::kThreads;
  return options;
}

void answer_plain(HttpResponse& response, int status, std::string_view text) {
  response.status = status;
  response.content_type = kPlainText;
  response.copy_body(std::string(text) + "\n");
}

void answer_file(const PageFile& file, const HttpRequest& request, HttpResponse& response) {
  const FileHeaders& headers = headers_of(file);
  // Set before the tag is compared, so a 304 carries the tag and vary as well.
  response.headers = headers.plain;
  if (matches_etag(request.if_none_match, file.etag)) {
    response.status = 304;
    return;
  }
  // Built in, or made once at start: they live as long as the program.
  response.content_type = StaticText::of(file.content_type);
  if (accepts_gzip(request.accept_encoding)) {
    // Replaces the plain set, adding the content-encoding that the compressed body needs to be
    // readable.
    response.headers = headers.gzipped;
    response.body = StaticText::of(file.gzipped);
  } else {
    response.body = StaticText::of(file.bytes);
  }
}

}  // namespace

// streams_ is built before model_, as the members are declared, and so receives a reference to a
// model that does not exist yet. That works because its constructor just stores the reference; it
// must not call the model there.
BoardView::BoardView(Controller& controller, HttpServerOptions options, BoardViewLimits limits,
                     const std::vector<std::string>& also_named)
    : controller_(controller),
      limits_(limits),
      streams_(model_, {limits.max_streams, limits.max_unsent, limits.stalled_after}),
      model_(controller, limits.frame),
      http_(with_threads(options),
            [this](const HttpRequest& request, HttpResponse& response) { handle(request, response); },
            controller.diagnostics()) {
  {
    // The port is known only once http_ is up, and by then its threads may already be in handle().
    // Until the guard is in place they find it empty and answer 503.
    std::lock_guard lock(guard_mutex_);
    guard_.emplace(options.host, http_.port(), also_named);
  }
  if (!RequestGuard::is_loopback(options.host))
    controller.diagnostics().say(DiagnosticTier::kServer,
                                 "board view: {} is reachable from other machines, and whoever reaches it drives the "
                                 "EVK7 pins",
                                 options.host);
}

// The model stops first, while the server still runs, so that its last events can still go out to
// the clients.
void BoardView::stop(std::chrono::milliseconds grace) {
  model_.stop();
  http_.stop(grace);
}

void BoardView::handle(const HttpRequest& request, HttpResponse& response) {
  // Set ahead of every early return, so refusals and errors carry them too; answer_file() replaces
  // them with sets that include them.
  response.headers = kGuardHeaders;
  {
    std::lock_guard lock(guard_mutex_);
    // Comes before the path is looked at, so a refused request neither reads the state nor drives
    // a pin.
    const std::optional<Refusal> refusal =
        guard_ ? guard_->check(request) : Refusal{503, "the board view is starting"};
    if (refusal) return answer_plain(response, refusal->status, refusal->reason);
  }
  // Whatever is not a POST counts as a read, HEAD included.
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
    // A HEAD request gets the content type without opening a stream, and so takes none of the
    // max_streams places.
    if (request.method == HttpMethod::kHead) {
      response.content_type = "text/event-stream";
      return;
    }
    open_stream(response);
  } else if (request.path == "/trace.csv") {
    response.content_type = "text/csv; charset=utf-8";
    response.copy_body(model_.trace_csv());
  } else if (request.path == "/signals.vcd") {
    response.content_type = "text/plain; charset=utf-8";
    response.copy_body(model_.signals_vcd());
  } else if (const PageFile* file = page_file(request.path)) {
    answer_file(*file, request, response);
  } else {
    answer_plain(response, 404, "the board view has nothing under this name");
  }
}

void BoardView::open_stream(HttpResponse& response) {
  // On kFull and kNoStream no stream was opened, so the response is still free to carry a plain
  // error.
  switch (streams_.open(response)) {
    case BoardStreams::Opened::kOpened:
      return;
    case BoardStreams::Opened::kFull:
      return answer_plain(response, 503,
                          "the board view already streams to " + std::to_string(limits_.max_streams) +
                              " clients, each keeping up; close one, or start qx9 with a larger --board-clients");
    case BoardStreams::Opened::kNoStream:
      return answer_plain(response, 500, "no stream can be opened here");
  }
}

// Either parsing yields a reason, which becomes the 400 answer before the port is touched, or a
// request that holds or releases one pin.
void BoardView::drive_pin(std::string_view body, HttpResponse& response) {
  const auto parsed = parse_pin_request(body);
  if (const auto* reason = std::get_if<std::string>(&parsed)) return answer_plain(response, 400, *reason);
  const PinRequest& pin = std::get<PinRequest>(parsed);
  Evk7Port& evk7 = controller_.boards().evk7();
  // Asks whether a level was given, not whether it is high: level 0 also comes here and holds the
  // pin low, while a request without a level releases it.
  if (pin.level) {
    evk7.drive_input(pin.pin, *pin.level);
  } else {
    evk7.release_input(pin.pin);
  }
  response.status = 204;
}

}  // namespace qx9
