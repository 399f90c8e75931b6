#include "qx9/gateway/cgi_gateway.h"

#include "qx9/gateway/request_frame.h"

namespace qx9 {
namespace {

const char kFailed[] = "500 Internal Server Error: the CGI function failed\n";

// The answer the function left in the record, with its page copied straight from
// the program's memory into the response.
void answer(const rpCgi& record, Memory& memory, HttpResponse& response) {
  if (record.fHttpResponse == CGI_RESPONSE_NO_PAGE) {
    response.status = 204;
    return;
  }
  if (record.fHttpResponse != CGI_RESPONSE_PAGE)
    throw CgiCallFault(fmt::format("answered with response code {}", std::int16_t{record.fHttpResponse}));
  const char* type = record.fDataType == CGI_DATA_HTML  ? CgiGateway::kHtml
                     : record.fDataType == CGI_DATA_WML ? CgiGateway::kWml
                                                        : nullptr;
  if (type == nullptr) throw CgiCallFault(fmt::format("answered with data type {}", std::int16_t{record.fDataType}));
  const std::int32_t length = record.fResponseBufferLength;
  if (length < 0 || length > static_cast<std::int32_t>(kMaxSegmentBytes))
    throw CgiCallFault(fmt::format("answered with page length {}", length));
  const auto bytes = static_cast<std::size_t>(length);
  const std::byte* page =
      bytes == 0 ? nullptr : memory.bytes(record.fResponseBufferPtr.address(), bytes, Access::kRead, "page");
  response.status = 200;
  response.content_type = type;
  response.copy_body(std::string_view(reinterpret_cast<const char*>(page), bytes));
}

}  // namespace

bool CgiGateway::serve(const HttpRequest& request, HttpResponse& response, const Probe* probe) const {
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::int16_t method = request.method == HttpMethod::kPost ? CGI_METHOD_POST : CGI_METHOD_GET;
  auto call = controller_.cgi().begin_call(path, method);
  if (!call) return false;
  try {
    RequestFrame frame(call->memory(), request);
    if (probe != nullptr && probe->before_call) {
      rpCgi record = frame.record();
      probe->before_call(record);
      frame.set_record(record);
    }
    call->invoke(frame.address());
    const rpCgi record = frame.record();
    if (probe != nullptr && probe->after_call != nullptr) *probe->after_call = record;
    // Copied out while the call still holds the program: its next call may reuse
    // the page buffer.
    answer(record, call->memory(), response);
  } catch (const std::exception& fault) {
    controller_.diagnostics().guest_error("{}: {} for {}: {}", call->program().name(), call->function().name,
                                          printable(request.path), fault.what());
    response.status = 500;
    response.content_type = "text/plain";
    response.body = std::string_view(kFailed, sizeof kFailed - 1);
  }
  controller_.boards().burst_ended();  // the call's LCD writes are one line on stderr
  return true;
}

}  // namespace qx9
