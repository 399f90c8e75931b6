#include "qx9/gateway/request_frame.h"

namespace qx9 {

RequestFrame::RequestFrame(const CgiRequestData& request)
    : remote_ip_(static_cast<std::int32_t>(request.remote_ipv4)) {
  auto text = [this](const std::string& value, const char* label) {
    return map_text(value.c_str(), value.size(), label);
  };
  try {
    record_.fHttpRequest = request.method;
    record_.fPathPtr = text(request.path, "request path");
    record_.fHostPtr = text(request.host, "request host");
    record_.fRefererPtr = text(request.referer, "request referer");
    record_.fAgentPtr = text(request.agent, "request agent");
    record_.fLanguagePtr = text(request.language, "request language");
    record_.fArgumentBufferPtr = text(request.arguments, "request arguments");
    record_.fArgumentBufferLength = static_cast<std::int32_t>(request.arguments.size());
    // Credentials are never decoded or kept: both fields point at an empty text.
    record_.fUserNamePtr = record_.fPasswordPtr = map_text(empty_text_, 0, "request user name");
    record_.fRemoteIPPtr = FarPtr<const std::int32_t>(map(&remote_ip_, sizeof remote_ip_, "request remote address"), 0);
    record_.fDataType = CGI_DATA_HTML;
    address_ = rpCgiPtr(map(&record_, sizeof record_, "request record"), 0);
  } catch (...) {  // no segment left: give back what was taken
    unmap_all();
    throw;
  }
}

RequestFrame::~RequestFrame() { unmap_all(); }

void RequestFrame::unmap_all() {
  for (std::size_t i = 0; i < mapped_; ++i) SegmentTable::instance().unmap(selectors_[i]);
  mapped_ = 0;
}

std::uint16_t RequestFrame::map(void* base, std::size_t size, const char* label) {
  const std::uint16_t selector = SegmentTable::instance().map(base, size, label);
  selectors_[mapped_++] = selector;
  return selector;
}

FarPtr<const char> RequestFrame::map_text(const char* text, std::size_t length, const char* label) {
  return FarPtr<const char>(map(const_cast<char*>(text), length + 1, label), 0);
}

}  // namespace qx9
