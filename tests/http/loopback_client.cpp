/*
 * Speaks raw HTTP/1 over a blocking TCP socket for the tests. Outgoing bytes go to the socket as
 * given; incoming ones pass through receive, which appends them to pending_, and the readers cut
 * what they need from its front. Because pending_ outlives each call, bytes that arrive beyond one
 * response wait there for the next read, so several answers can be read in order from one
 * connection.
 */
#include "tests/http/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "qx9/http/ascii.h"

namespace qx9::testing {

// An absent header and one with an empty value both give an empty string; has_header tells them
// apart.
std::string RawResponse::header(const std::string& lower_name) const {
  auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

LoopbackConnection::LoopbackConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The text is taken before close, which may overwrite errno. The descriptor is closed by hand
    // because no destructor runs for an object whose constructor throws.
    const std::string error = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " + error);
  }
}

LoopbackConnection::~LoopbackConnection() { ::close(fd_); }

void LoopbackConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an EPIPE error instead of a SIGPIPE that would end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool LoopbackConnection::receive(std::chrono::milliseconds bound) {
  pollfd ready{fd_, POLLIN, 0};
  // The poll sets the time limit, since recv on this blocking socket could wait without end.
  const int polled = ::poll(&ready, 1, static_cast<int>(bound.count()));
  if (polled == 0) throw std::runtime_error("no answer within " + std::to_string(bound.count()) + " ms");
  if (polled < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
  char chunk[4096];
  const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  // A reset counts as the end of the connection, just like an orderly close, where recv gives 0.
  if (got < 0 && errno == ECONNRESET) return false;
  if (got < 0) throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
  pending_.append(chunk, static_cast<std::size_t>(got));
  return got > 0;
}

RawResponse LoopbackConnection::read_response(bool to_head) {
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!receive(kReadBound))
      throw std::runtime_error("connection ended before a response; got: " + pending_);
  }
  // Keeps the CR LF of the last header line but not the blank line's, so every line in head has an
  // end to find. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" head_end is 21: head takes 23 bytes and 25
  // leave pending_.
  const std::string head = pending_.substr(0, head_end + 2);
  pending_.erase(0, head_end + 4);

  RawResponse response;
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // Twelve characters hold "HTTP/1.1", a space and three digits (8 + 1 + 3), which keeps the
  // substr(9, 3) below in range.
  if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
    throw std::runtime_error("bad status line: " + status_line);
  }
  response.status = std::stoi(status_line.substr(9, 3));
  for (std::size_t at = line_end + 2; at < head.size(); at = line_end + 2) {
    line_end = head.find("\r\n", at);
    const std::string line = head.substr(at, line_end - at);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = ascii_lower(c);
    const std::size_t value_at = line.find_first_not_of(' ', colon + 1);
    // A repeated name keeps only its last value.
    response.headers[name] = value_at == std::string::npos ? "" : line.substr(value_at);
  }

  // Such answers carry no body even when they state a Content-Length, so waiting for one would end
  // in a timeout.
  if (to_head || response.status == 204 || response.status == 304) return response;
  if (response.has_header("content-length")) {
    const std::size_t length = std::stoul(response.header("content-length"));
    while (pending_.size() < length) {
      if (!receive(kReadBound)) throw std::runtime_error("connection ended inside a body");
    }
    response.body = pending_.substr(0, length);
    pending_.erase(0, length);
  } else {
    // With no length given, only the end of the connection marks the end of the body; receive does
    // all the work.
    while (receive(kReadBound)) {
    }
    response.body = std::move(pending_);
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    pending_.clear();
  }
  return response;
}

std::string LoopbackConnection::receive_until(std::string_view text) {
  std::size_t at;
  // Each search starts again at the front, so a text split across two chunks is still found.
  while ((at = pending_.find(text)) == std::string::npos) {
    if (!receive(kReadBound)) throw std::runtime_error("connection ended before \"" + std::string(text) + "\"; got: " + pending_);
  }
  std::string received = pending_.substr(0, at + text.size());
  pending_.erase(0, at + text.size());
  return received;
}

std::string LoopbackConnection::read_to_end(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    // Each wait gets only the time left, so a server that trickles bytes cannot stretch the bound.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("not closed within " + std::to_string(bound.count()) + " ms");
    if (!receive(left)) break;
  }
  return std::exchange(pending_, std::string());
}

void LoopbackConnection::shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

bool LoopbackConnection::readable_within(std::chrono::milliseconds bound) {
  pollfd ready{fd_, POLLIN, 0};
  // Consumes nothing. Bytes already buffered count at once, and poll also reports the end of the
  // stream as readable.
  return !pending_.empty() || ::poll(&ready, 1, static_cast<int>(bound.count())) > 0;
}

bool LoopbackConnection::closed_within(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  try {
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!receive(left)) return true;
      pending_.clear();
    }
  } catch (const std::runtime_error&) {
    // A timeout inside receive arrives here as an exception and means the connection was still
    // open.
    return false;
  }
}

RawResponse send_once(std::uint16_t port, std::string_view request, bool to_head) {
  LoopbackConnection connection(port);
  connection.send(request);
  return connection.read_response(to_head);
}

}  // namespace qx9::testing
