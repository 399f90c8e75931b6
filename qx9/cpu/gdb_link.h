// One debugger at a time on a TCP address: the listening socket, the client's
// connection and the packets on it. A second client is accepted and closed at
// once; a client that goes away leaves the link listening for the next.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qx9/cpu/gdb_packets.h"

namespace qx9 {

class GdbLink {
 public:
  // Listens on HOST:PORT, loopback unless told otherwise; port 0 takes a free one.
  // Throws std::runtime_error naming the address when it cannot.
  GdbLink(const std::string& host, std::uint16_t port);
  // A link over an already connected socket, with no listener (a socket pair).
  explicit GdbLink(int connected);
  ~GdbLink();
  GdbLink(const GdbLink&) = delete;
  GdbLink& operator=(const GdbLink&) = delete;

  // While the link blocks, waiting for a client or for its next packet, it asks
  // `abandon` now and then: once it holds, the client is let go at once and the
  // waits end as if it had gone (a program told to stop must not wait on gdb).
  void abandon_when(std::function<bool()> abandon) { abandon_ = std::move(abandon); }

  // "127.0.0.1:1234", the port the listener got.
  std::string address() const;
  bool connected() const { return client_ >= 0; }

  // Blocks until a client connects (at once when one is), or the link is abandoned.
  void accept_client();
  // The next packet's body, acknowledged, blocking; a packet that fails its checksum
  // is refused for the client to send again, one too long is answered with an
  // error. Nothing when the client has gone.
  std::optional<std::string> receive();
  // Sends one packet and waits for its acknowledgement, sending it again when
  // refused; false when the client has gone.
  bool send(std::string_view body);
  // The last packet to a client about to be let go: its acknowledgement is waited
  // for a moment only, so a client that stopped reading cannot hold the program's end.
  void send_last(std::string_view body);
  // Without blocking, while the program runs: whether the client sent its stop
  // byte, or, with none connected, a new one has come. Packets sent meanwhile
  // are dropped: a debugger waits for the stop before it sends any.
  bool stop_requested();
  void drop_client();

 private:
  // The next event from the client; nothing when it has gone, or when none came
  // within `wait_ms` (-1: no bound).
  std::optional<GdbPacketReader::Event> next_event(int wait_ms = -1);
  bool read_some(int wait_ms);
  void refuse_waiting_clients();
  bool write_all(std::string_view bytes);

  int listener_ = -1;
  int client_ = -1;
  std::string host_;
  std::uint16_t port_ = 0;
  GdbPacketReader reader_;
  std::deque<GdbPacketReader::Event> events_;
  bool interrupt_seen_ = false;
  std::function<bool()> abandon_;
};

}  // namespace qx9
