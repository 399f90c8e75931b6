#include "qx9/http/listen_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qx9 {
namespace {

[[noreturn]] void refuse(const std::string& host, std::uint16_t port, const std::string& why) {
  throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
}

// Bound, and ready to share the port with the sockets bound after it. The first
// is bound before it may share: so it finds the port free or taken, whoever holds
// it (a socket that shares would be let in beside another process's), and picks
// the free port when 0 is asked; it shares from then on.
int bound_socket(const sockaddr_in& address, bool first) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (!first) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (first && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

}  // namespace

ListenSockets listen_on(const std::string& host, std::uint16_t port, unsigned count) {
  ListenSockets sockets;
  // Numeric only: resolving a name could wait on the network.
  sockets.host = host == "localhost" ? "127.0.0.1" : host;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, sockets.host.c_str(), &address.sin_addr) != 1)
    refuse(host, port, "not a numeric IPv4 address");

  // Each socket is bound once; the first one's port is everyone's.
  address.sin_port = htons(port);
  for (unsigned i = 0; i < count; ++i) {
    const int fd = bound_socket(address, i == 0);
    if (fd < 0 || ::listen(fd, SOMAXCONN) != 0) {
      const std::string why = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      close_all(sockets);
      refuse(host, port, why);
    }
    if (i == 0) {
      sockets.port = bound_port(fd);
      address.sin_port = htons(sockets.port);
    }
    sockets.fds.push_back(fd);
  }
  return sockets;
}

void close_all(ListenSockets& sockets) {
  for (int fd : sockets.fds) ::close(fd);
  sockets.fds.clear();
}

}  // namespace qx9
