#include "qx9/gateway/cgi_gateway.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "qx9/gateway/request_frame.h"
#include "qx9/http/http_status.h"
#include "qx9/os/bus_task.h"

namespace qx9 {
namespace {

constexpr std::string_view kFailed = "500 Internal Server Error: the CGI function failed\n";
// The front end's own answer past a deadline: one text for both.
const std::string_view kOverdue = status_text(503);
constexpr std::string_view kEnded = "503 Service Unavailable: the program has ended\n";

// What the function left in the record: the page still lies in the program's
// memory, to be copied out while the call holds the program, as its next call
// may reuse the buffer.
struct RecordAnswer {
  int status;
  const char* type;
  std::string_view page;
};

// The page returned is a view into `memory`, so it must be used before the program is released. A
// response code, data type or length outside the known ones throws, which run_call() answers with
// 500.
RecordAnswer answer_of(const rpCgi& record, Memory& memory) {
  if (record.fHttpResponse == CGI_RESPONSE_NO_PAGE) return {204, nullptr, {}};
  if (record.fHttpResponse != CGI_RESPONSE_PAGE)
    throw CgiCallFault(fmt::format("answered with response code {}", std::int16_t{record.fHttpResponse}));
  const char* type = record.fDataType == CGI_DATA_HTML  ? CgiGateway::kHtml
                     : record.fDataType == CGI_DATA_WML ? CgiGateway::kWml
                                                        : nullptr;
  if (type == nullptr) throw CgiCallFault(fmt::format("answered with data type {}", std::int16_t{record.fDataType}));
  const std::int32_t length = record.fResponseBufferLength;
  // Checked while still signed: -1 cast to std::size_t would become a huge length.
  if (length < 0 || length > static_cast<std::int32_t>(kMaxSegmentBytes))
    throw CgiCallFault(fmt::format("answered with page length {}", length));
  const auto bytes = static_cast<std::size_t>(length);
  // An empty page leaves the program's pointer unread, so a null one there is no fault.
  const std::byte* page =
      bytes == 0 ? nullptr : memory.bytes(record.fResponseBufferPtr.address(), bytes, Access::kRead, "page");
  return {200, type, std::string_view(reinterpret_cast<const char*>(page), bytes)};
}

// One call: the request lent, the program taken (`take` false: it is not free, and
// nothing runs), the function called and its answer given, or the fault said and
// 500. The program is held only while its function runs and its page is copied.
template <typename Take, typename Give>
bool run_call(Controller& controller, CallDeadlines& deadlines, CgiService::Call& call, const HttpRequest& request,
              Take&& take, Give&& answer) {
  try {
    RequestFrame frame(call.memory(), request);
    if (!take()) return false;
    {
      const CallDeadlines::Guard deadline(deadlines, call.program());
      call.invoke(frame.address());
    }
    answer(answer_of(frame.record(), call.memory()));
    call.release_program();
  } catch (const std::exception& fault) {
    call.release_program();
    controller.diagnostics().guest_error("{}: {} for {}: {}", call.program().name(), call.function().name,
                                         printable(request.path), fault.what());
    answer(RecordAnswer{500, "text/plain", kFailed});
  }
  controller.boards().burst_ended(bus_task(call.program()));  // the call's LCD writes are one line on stderr
  return true;
}

bool take_when_free(CgiService::Call& call) {
  call.take_program();
  return true;
}

// A page is copied because the program may reuse its buffer; the error texts are constants and are
// only pointed at.
void answer_now(HttpResponse& response, const RecordAnswer& answer) {
  response.status = answer.status;
  if (answer.status == 204) return;
  response.content_type = StaticText::of(answer.type);
  if (answer.status == 200) {
    response.copy_body(answer.page);
  } else {
    response.body = StaticText::of(answer.page);
  }
}

}  // namespace

// A request whose call waits in its program's queue: its texts copied, as the
// front end's are gone once the handler returns, each with its NUL after it.
class CgiGateway::QueuedRequest {
 public:
  QueuedRequest(Controller& controller, CallDeadlines& deadlines, CgiService::Call call, const HttpRequest& request,
                std::shared_ptr<DeferredAnswer> answer)
      : controller_(controller),
        deadlines_(deadlines),
        call_(std::move(call)),
        request_(request),
        answer_(std::move(answer)) {
    const std::array<std::string_view*, 7> texts = {&request_.path,       &request_.query,
                                                    &request_.host,       &request_.referer,
                                                    &request_.user_agent, &request_.accept_language,
                                                    &request_.body};
    std::size_t size = 0;
    for (const std::string_view* text : texts) size += text->size() + 1;
    bytes_.reserve(size);
    for (std::string_view* text : texts) {
      const std::size_t at = bytes_.size();
      bytes_.append(*text);
      bytes_.push_back('\0');
      *text = std::string_view(bytes_.data() + at, text->size());
    }
  }

  void run(bool runs) {
    if (!runs) {
      answer_->complete(503, "text/plain", std::string(kEnded));
      return;
    }
    if (!answer_->wanted()) return;  // its deadline answered: the call is not made
    run_call(
        controller_, deadlines_, call_, request_, [this] { return take_when_free(call_); },
        [&](const RecordAnswer& answer) {
          answer_->complete(answer.status, answer.type == nullptr ? StaticText() : StaticText::of(answer.type),
                            std::string(answer.page));
        });
  }

 private:
  Controller& controller_;
  CallDeadlines& deadlines_;
  CgiService::Call call_;
  HttpRequest request_;
  std::string bytes_;
  std::shared_ptr<DeferredAnswer> answer_;
};

CgiGateway::CgiGateway(Controller& controller, std::chrono::milliseconds deadline)
    : controller_(controller), deadlines_(controller, deadline) {}

bool CgiGateway::serve(const HttpRequest& request, HttpResponse& response) const {
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::int16_t method = request.method == HttpMethod::kPost ? CGI_METHOD_POST : CGI_METHOD_GET;
  auto call = controller_.cgi().begin_call(path, method);
  if (!call) return false;
  ProgramTask& program = call->program();
  // The request's deadline is the program's: a debugger's stop of it holds both.
  if (DeadlineWatch::Slot* request_deadline = DeadlineWatch::current_call()) request_deadline->set_owner(&program);
  if (program.call_overdue()) {
    answer_now(response, {503, "text/plain", kOverdue});
    return true;
  }
  const bool anywhere = !program.executable().calls_on_own_thread();
  if (anywhere && run_call(
                      controller_, deadlines_, *call, request, [&] { return call->try_take_program(); },
                      [&](const RecordAnswer& answer) { answer_now(response, answer); }))
    return true;
  std::shared_ptr<DeferredAnswer> later = response.defer();
  if (!later) throw std::logic_error("a call that waits for its program needs an answer given later");
  auto queued = std::make_shared<QueuedRequest>(controller_, deadlines_, std::move(*call), request, std::move(later));
  program.queue_call([queued](bool runs) { queued->run(runs); });
  return true;
}

}  // namespace qx9
