// The listening sockets of a server, one per worker on one address, so the
// kernel spreads new connections over the workers (SO_REUSEPORT).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx9 {

struct ListenSockets {
  std::vector<int> fds;
  std::string host;  // numeric
  std::uint16_t port = 0;
};

// Throws std::runtime_error naming HOST:PORT if the address is not a numeric IPv4
// address (or "localhost") or is taken: a port another socket holds is refused
// even if that one shares it, so two servers never split one port's clients.
ListenSockets listen_on(const std::string& host, std::uint16_t port, unsigned count);

void close_all(ListenSockets& sockets);

}  // namespace qx9
