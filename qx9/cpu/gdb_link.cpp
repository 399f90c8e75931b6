/*
 * Carries gdb packets over one TCP connection. Received bytes go from read_some through reader_
 * into the events_ queue, from which receive, send, send_last and stop_requested draw by way of
 * next_event. A failed read or write calls drop_client, which sets client_ to -1 and resets the
 * reader, the queue and the interrupt flag; callers then see false or nothing. An interrupt byte
 * met while send waits is kept in interrupt_seen_ until stop_requested reports it.
 */
#include "qx9/cpu/gdb_link.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qx9 {
namespace {

// A client that refuses the same packet this often is not listening.
constexpr int kMaxResends = 16;
constexpr std::size_t kReadBytes = 4096;
constexpr int kLastAckMs = 2000;
// How often a blocked link asks whether it is abandoned.
constexpr int kAbandonPollMs = 100;

using Kind = GdbPacketReader::Event::Kind;

}  // namespace

GdbLink::GdbLink(const std::string& host, std::uint16_t port) : host_(host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
    throw std::runtime_error(fmt::format("gdb stub: no address {}:{}", host, port));
  // The destructor does not run when a constructor throws, so the socket and the address list are
  // released here. errno is read first, since close may change it.
  const auto failed = [&](const char* what) {
    const std::string reason = std::strerror(errno);
    if (listener_ >= 0) close(listener_);
    freeaddrinfo(found);
    return std::runtime_error(fmt::format("gdb stub: cannot {} {}:{}: {}", what, host, port, reason));
  };
  listener_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw failed("listen on");
  const int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (bind(listener_, found->ai_addr, found->ai_addrlen) != 0) throw failed("bind");
  if (listen(listener_, 1) != 0) throw failed("listen on");
  freeaddrinfo(found);
  // Asked back from the socket, because a request for port 0 gets its number only when the socket
  // is bound.
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// Takes over the socket, which drop_client closes. With listener_ left at -1, accept_client
// returns at once and a lost client has no successor.
GdbLink::GdbLink(int connected) : client_(connected) {}

GdbLink::~GdbLink() {
  drop_client();
  if (listener_ >= 0) close(listener_);
}

std::string GdbLink::address() const {
  return host_.find(':') != std::string::npos ? fmt::format("[{}]:{}", host_, port_) : fmt::format("{}:{}", host_, port_);
}

void GdbLink::accept_client() {
  while (client_ < 0 && listener_ >= 0) {
    pollfd waiting{listener_, POLLIN, 0};
    // With an abandon callback the wait is cut into 100 ms slices so the callback is asked
    // regularly; without one it has no time limit.
    const int ready = poll(&waiting, 1, abandon_ ? kAbandonPollMs : -1);
    if (abandon_ && abandon_()) return;
    if (ready <= 0) continue;
    const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      throw std::runtime_error(fmt::format("gdb stub: accept on {}: {}", address(), std::strerror(errno)));
    }
    const int yes = 1;
    // Packets and acknowledgements are small, and without this Nagle's algorithm could hold one
    // back until earlier data is acknowledged.
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    client_ = accepted;
  }
}

void GdbLink::drop_client() {
  if (client_ >= 0) close(client_);
  client_ = -1;
  // A half-read packet or an old interrupt must not carry over to the next client.
  reader_ = {};
  events_.clear();
  interrupt_seen_ = false;
}

// Empties the listener's queue; a connection left there would make the poll in read_some return at
// once, over and over.
void GdbLink::refuse_waiting_clients() {
  if (listener_ < 0) return;
  pollfd waiting{listener_, POLLIN, 0};
  while (poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0) {
    const int refused = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (refused < 0) return;
    close(refused);
  }
}

// Returns false only when the client has been dropped. True may also mean that a bounded wait
// ended with no bytes read, so next_event looks at the queue again.
bool GdbLink::read_some(int wait_ms) {
  pollfd fds[2] = {{client_, POLLIN, 0}, {listener_, POLLIN, 0}};
  for (;;) {
    const bool unbounded = wait_ms < 0;
    const int ready = poll(fds, listener_ >= 0 ? 2 : 1, unbounded && abandon_ ? kAbandonPollMs : wait_ms);
    if (unbounded && abandon_ && abandon_()) {
      drop_client();
      return false;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && unbounded) continue;
    if (ready == 0) return true;
    if (ready < 0) {
      drop_client();
      return false;
    }
    if ((fds[1].revents & POLLIN) != 0) refuse_waiting_clients();
    // Only the listener woke the poll. A bounded call gives up here, though its time may not be
    // spent; an unbounded one waits on.
    if (fds[0].revents == 0) {
      if (wait_ms >= 0) return true;
      continue;
    }
    break;
  }
  char bytes[kReadBytes];
  const ssize_t got = recv(client_, bytes, sizeof bytes, 0);
  if (got <= 0) {
    drop_client();
    return false;
  }
  for (ssize_t i = 0; i < got; ++i) {
    if (std::optional<GdbPacketReader::Event> event = reader_.take(bytes[i])) events_.push_back(std::move(*event));
  }
  return true;
}

std::optional<GdbPacketReader::Event> GdbLink::next_event(int wait_ms) {
  while (events_.empty()) {
    if (client_ < 0 || !read_some(wait_ms)) return std::nullopt;
    // A bounded wait allows one read: a packet still incomplete after it counts as no event.
    if (wait_ms >= 0 && events_.empty()) return std::nullopt;
  }
  GdbPacketReader::Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<std::string> GdbLink::receive() {
  while (std::optional<GdbPacketReader::Event> event = next_event()) {
    switch (event->kind) {
      case Kind::kPacket:
        if (!write_all("+")) return std::nullopt;
        return std::move(event->body);
      case Kind::kBadChecksum:
        if (!write_all("-")) return std::nullopt;
        break;
      case Kind::kTooLong:
        if (!write_all("+") || !send("E01")) return std::nullopt;
        break;
      case Kind::kInterrupt:  // already stopped
      case Kind::kAck:
      case Kind::kNak: break;
    }
  }
  return std::nullopt;
}

bool GdbLink::send(std::string_view body) {
  const std::string framed = frame_packet(body);
  // The first write plus 16 resends make 17 tries, after which the client is dropped.
  for (int attempt = 0; attempt <= kMaxResends; ++attempt) {
    if (!write_all(framed)) return false;
    for (;;) {
      std::optional<GdbPacketReader::Event> event = next_event();
      if (!event) return false;
      if (event->kind == Kind::kAck) return true;
      if (event->kind == Kind::kNak) break;
      if (event->kind == Kind::kInterrupt) {
        interrupt_seen_ = true;
      } else {
        // The client sent on without acknowledging: it took the packet.
        events_.push_front(std::move(*event));
        return true;
      }
    }
  }
  drop_client();
  return false;
}

void GdbLink::send_last(std::string_view body) {
  if (!write_all(frame_packet(body))) return;
  while (const std::optional<GdbPacketReader::Event> event = next_event(kLastAckMs)) {
    if (event->kind == Kind::kAck || event->kind == Kind::kNak) break;
  }
  drop_client();
}

bool GdbLink::stop_requested() {
  if (client_ < 0) {
    if (listener_ < 0) return false;
    pollfd waiting{listener_, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
  }
  // Drains whatever has arrived; if that shows the client has gone, drop_client clears the flag
  // and the answer is false.
  while (std::optional<GdbPacketReader::Event> event = next_event(0)) {
    if (event->kind == Kind::kInterrupt) interrupt_seen_ = true;
  }
  // A client gone while the program ran: it runs on, listening for the next.
  const bool seen = interrupt_seen_;
  interrupt_seen_ = false;
  return seen;
}

bool GdbLink::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (client_ < 0) return false;
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, whose default
    // action ends the process. send may take only part of the bytes, so the loop goes on with the
    // rest.
    const ssize_t sent = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      drop_client();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace qx9
