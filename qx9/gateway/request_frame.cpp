#include "qx9/gateway/request_frame.h"

namespace qx9 {
namespace {

const char kEmptyText[1] = "";

}  // namespace

RequestFrame::RequestFrame(Memory& memory, const HttpRequest& request)
    : memory_(memory), remote_ip_(static_cast<std::int32_t>(request.client_ipv4)) {
  const bool post = request.method == HttpMethod::kPost;
  const std::string_view arguments = post ? request.body : request.query;
  try {
    record_.fHttpRequest = post ? CGI_METHOD_POST : CGI_METHOD_GET;
    record_.fPathPtr = lend_text(request.path, "request path");
    record_.fHostPtr = lend_text(request.host, "request host");
    record_.fRefererPtr = lend_text(request.referer, "request referer");
    record_.fAgentPtr = lend_text(request.user_agent, "request agent");
    record_.fLanguagePtr = lend_text(request.accept_language, "request language");
    record_.fArgumentBufferPtr = lend_text(arguments, "request arguments");
    record_.fArgumentBufferLength = static_cast<std::int32_t>(arguments.size());
    // Credentials are never decoded or kept: both fields point at an empty text.
    record_.fUserNamePtr = record_.fPasswordPtr = lend_text({kEmptyText, 0}, "request user name");
    record_.fRemoteIPPtr =
        FarPtr<const std::int32_t>(lend(&remote_ip_, sizeof remote_ip_, Access::kRead, "request remote address"));
    record_.fDataType = CGI_DATA_HTML;
    address_ = lend(&record_, sizeof record_, Access::kWrite, "request record");
  } catch (...) {  // no room left: give back what was taken
    give_back_all();
    throw;
  }
}

RequestFrame::~RequestFrame() { give_back_all(); }

void RequestFrame::give_back_all() {
  while (lent_count_ > 0) memory_.give_back(lent_[--lent_count_]);
}

FarAddress RequestFrame::lend(const void* host, std::size_t size, Access access, const char* label) {
  // Lent read-only where the record says const: nothing writes through it.
  const FarAddress address = memory_.lend(const_cast<void*>(host), size, access, label);
  lent_[lent_count_++] = address;
  return address;
}

// The front end keeps a NUL after each of its texts.
FarPtr<const char> RequestFrame::lend_text(std::string_view text, const char* label) {
  return FarPtr<const char>(lend(text.data(), text.size() + 1, Access::kRead, label));
}

}  // namespace qx9
