/*
 * Builds one CGI request record whose parts are reached through far pointers. The constructor maps
 * the texts, the remote address and finally the record, noting each selector in selectors_, and
 * the destructor unmaps them. The mapped storage is the object's own members, so address_ is meant
 * for use during the object's lifetime.
 */
#include "qx9/http/request_frame.h"

namespace qx9 {

RequestFrame::RequestFrame(const CgiRequestData& request)
    : texts_{request.path, request.host, request.referer, request.agent, request.language, request.arguments, ""},
      remote_ip_(static_cast<std::int32_t>(request.remote_ipv4)) {
  SegmentTable& segments = SegmentTable::instance();
  // One selector for each text, plus one for the remote address and one for the record.
  selectors_.reserve(texts_.size() + 2);
  record_.fHttpRequest = request.method;
  record_.fPathPtr = map_text(texts_[0], "request path");
  record_.fHostPtr = map_text(texts_[1], "request host");
  record_.fRefererPtr = map_text(texts_[2], "request referer");
  record_.fAgentPtr = map_text(texts_[3], "request agent");
  record_.fLanguagePtr = map_text(texts_[4], "request language");
  record_.fArgumentBufferPtr = map_text(texts_[5], "request arguments");
  record_.fArgumentBufferLength = static_cast<std::int32_t>(texts_[5].size());
  // Credentials are never decoded or kept: both fields point at an empty text.
  record_.fUserNamePtr = record_.fPasswordPtr = map_text(texts_[6], "request user name");
  selectors_.push_back(segments.map(&remote_ip_, sizeof remote_ip_, "request remote address"));
  record_.fRemoteIPPtr = FarPtr<const std::int32_t>(selectors_.back(), 0);
  record_.fDataType = CGI_DATA_HTML;
  // Mapped last, once its fields hold the pointers made above.
  selectors_.push_back(segments.map(&record_, sizeof record_, "request record"));
  address_ = rpCgiPtr(selectors_.back(), 0);
}

RequestFrame::~RequestFrame() {
  for (std::uint16_t selector : selectors_) SegmentTable::instance().unmap(selector);
}

FarPtr<const char> RequestFrame::map_text(const std::string& text, const char* label) {
  // The extra byte takes in the terminating NUL, so an empty text still maps one byte.
  selectors_.push_back(SegmentTable::instance().map(const_cast<char*>(text.c_str()), text.size() + 1, label));
  return FarPtr<const char>(selectors_.back(), 0);
}

}  // namespace qx9
