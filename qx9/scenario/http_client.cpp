/*
 * Makes one HTTP request with libcurl and gathers the answer in memory. http_exchange sets up an
 * easy handle whose callbacks append header lines and body bytes to an HttpAnswer, and perform
 * drives that handle through a multi handle, so that a stop request can wake the wait. A transfer
 * that does not end in CURLE_OK throws and its partial answer is dropped; an HTTP error status is
 * an answer like another and comes back in status.
 */
#include "qx9/scenario/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>

namespace qx9::scenario {
namespace {

// A start that throws leaves the flag unset, so the next request tries again; callers on other
// threads wait for the one that is at it.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl cannot start");
  });
}

std::size_t keep_body(char* bytes, std::size_t size, std::size_t count, void* answer) {
  static_cast<HttpAnswer*>(answer)->body.append(bytes, size * count);
  return size * count;
}

// One header line; the status line and the blank line that ends the head have no colon.
std::size_t keep_header(char* bytes, std::size_t size, std::size_t count, void* answer) {
  std::string line(bytes, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::size_t colon = line.find(':');
  // Split at the first colon, so "Host: a:80" keeps "a:80" whole as its value; the prefix test is
  // for a status line whose reason holds a colon.
  if (colon != std::string::npos && !line.starts_with("HTTP/")) {
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    static_cast<HttpAnswer*>(answer)->headers.emplace_back(line.substr(0, colon), line.substr(value));
  }
  return size * count;
}

// Runs the transfer to its end, or until `interrupt` asks for a stop: that wakes
// the wait at once, where curl's progress callback would come up to a second late.
CURLcode perform(CURL* handle, const std::stop_token& interrupt) {
  const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
    throw std::runtime_error("libcurl cannot make a request");
  {
    // Gone before the handles are taken apart: its destructor waits for a wakeup under way on
    // another thread, so none reaches a freed multi handle. A stop asked for earlier runs it here
    // at once.
    const std::stop_callback wake(interrupt, [waiting = multi.get()] { curl_multi_wakeup(waiting); });
    int running = 1;
    while (running > 0 && !interrupt.stop_requested()) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }
  // Stands when no message says the transfer is done, as after a stop, so the caller still gets a
  // failure.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  curl_multi_remove_handle(multi.get(), handle);
  return result;
}

}  // namespace

HttpAnswer http_exchange(const std::string& method, const std::string& url,
                         const std::vector<std::pair<std::string, std::string>>& headers, const std::string* body,
                         std::chrono::milliseconds timeout, std::stop_token interrupt) {
  global_init_once();
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("libcurl cannot make a request");
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // curl would ask for "100-continue" before a large body: a browser does not.
  list = curl_slist_append(list, "Expect:");
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, curl_slist_free_all);
  HttpAnswer answer;
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The controller is on loopback: no proxy the environment names stands between.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, keep_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
  if (body != nullptr) {
    // Not copied by curl: the body must outlive the transfer. Its size is given apart, so zero
    // bytes within it are sent too.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  // HEAD needs NOBODY, or curl would wait for a body that never comes. POST with a body and GET
  // without are curl's own choice; another pairing, such as PUT with a body, is named.
  if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (method != (body != nullptr ? "POST" : "GET")) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const CURLcode result = perform(handle, interrupt);
  if (result != CURLE_OK) throw std::runtime_error(curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  return answer;
}

}  // namespace qx9::scenario
