// A bare HTTP client over one TCP connection to 127.0.0.1, writing requests byte
// for byte, so tests can send what no well-behaved client would.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qx9::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) != 0; }
  std::string header(const std::string& lower_name) const;
};

class LoopbackConnection {
 public:
  // Every read gives up after this long, so a test that goes wrong fails instead
  // of hanging.
  static constexpr std::chrono::seconds kReadBound{20};

  explicit LoopbackConnection(std::uint16_t port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  void send(std::string_view bytes);
  // One response; its body by Content-Length, else up to the end of the
  // connection. `to_head` reads an answer to HEAD: no body follows. Throws
  // std::runtime_error if the connection ends before a whole response.
  RawResponse read_response(bool to_head = false);
  // The bytes received up to and including the first `text`, raw; what follows
  // stays for the next read. Throws std::runtime_error if the connection ends or
  // kReadBound passes first.
  std::string receive_until(std::string_view text);
  // Everything the server sends until it closes; throws std::runtime_error if it
  // has not closed within `bound`.
  std::string read_to_end(std::chrono::milliseconds bound);
  // Closes the sending side only, as a client that has said all it will.
  void shutdown_sending();
  // Whether the server sends anything or closes within `bound`.
  bool readable_within(std::chrono::milliseconds bound);
  // Whether the server closes the connection within `bound`; bytes it still
  // sends meanwhile are dropped.
  bool closed_within(std::chrono::milliseconds bound);

 private:
  // Appends what arrives; false at the end of the connection.
  bool receive(std::chrono::milliseconds bound);

  int fd_ = -1;
  std::string pending_;
};

// One request on a connection of its own.
RawResponse send_once(std::uint16_t port, std::string_view request, bool to_head = false);

}  // namespace qx9::testing
