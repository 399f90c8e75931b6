#include "qx9/gateway/request_frame.h"

namespace qx9 {
namespace {

const char kEmptyText[1] = "";

// The front end keeps a NUL after each of its texts. Lent read-only where the
// record says const: nothing writes through it.
Memory::Lending text(std::string_view text, const char* label) {
  return {const_cast<char*>(text.data()), text.size() + 1, Access::kRead, label};
}

}  // namespace

// All of it lent at once, the record last: lent writable, it is the first given
// back, and its address is known only once its fields are filled.
RequestFrame::RequestFrame(Memory& memory, const HttpRequest& request)
    : memory_(memory), remote_ip_(static_cast<std::int32_t>(request.client_ipv4)) {
  const bool post = request.method == HttpMethod::kPost;
  const std::string_view arguments = post ? request.body : request.query;
  const Memory::Lending texts[] = {
      text(request.path, "request path"),
      text(request.host, "request host"),
      text(request.referer, "request referer"),
      text(request.user_agent, "request agent"),
      text(request.accept_language, "request language"),
      text(arguments, "request arguments"),
      text({kEmptyText, 0}, "request user name"),
      {&remote_ip_, sizeof remote_ip_, Access::kRead, "request remote address"},
  };
  static_assert(std::size(texts) + 1 == std::tuple_size_v<decltype(lent_)>);
  memory_.lend_all(texts, std::span(lent_).first(std::size(texts)));
  record_.fHttpRequest = post ? CGI_METHOD_POST : CGI_METHOD_GET;
  record_.fPathPtr = FarPtr<const char>(lent_[0]);
  record_.fHostPtr = FarPtr<const char>(lent_[1]);
  record_.fRefererPtr = FarPtr<const char>(lent_[2]);
  record_.fAgentPtr = FarPtr<const char>(lent_[3]);
  record_.fLanguagePtr = FarPtr<const char>(lent_[4]);
  record_.fArgumentBufferPtr = FarPtr<const char>(lent_[5]);
  record_.fArgumentBufferLength = static_cast<std::int32_t>(arguments.size());
  // Credentials are never decoded or kept: both fields point at an empty text.
  record_.fUserNamePtr = record_.fPasswordPtr = FarPtr<const char>(lent_[6]);
  record_.fRemoteIPPtr = FarPtr<const std::int32_t>(lent_[7]);
  record_.fDataType = CGI_DATA_HTML;
  try {
    address_ = memory_.lend(&record_, sizeof record_, Access::kWrite, "request record");
  } catch (...) {  // no room left: give back what was taken
    memory_.give_back_all(std::span(lent_).first(std::size(texts)));
    throw;
  }
  lent_.back() = address_;
}

RequestFrame::~RequestFrame() {
  memory_.give_back(address_);
  memory_.give_back_all(std::span(lent_).first(lent_.size() - 1));
}

}  // namespace qx9
