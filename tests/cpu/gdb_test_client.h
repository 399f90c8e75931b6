// The debugger's end of a connection to the stub, spoken by hand: every packet
// framed and acknowledged as gdb does, every wait bounded.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "qx9/cpu/gdb_packets.h"

namespace qx9::testing {

class GdbTestClient {
 public:
  static constexpr std::chrono::milliseconds kBound{10000};

  explicit GdbTestClient(int fd) : fd_(fd) {}
  ~GdbTestClient() { hang_up(); }
  GdbTestClient(const GdbTestClient&) = delete;
  GdbTestClient& operator=(const GdbTestClient&) = delete;

  void hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void send_raw(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // The next byte or packet from the stub: "+", "-", or a packet as framed.
  std::string next() {
    std::string got;
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(kBound.count())) != 1) return got + "<timeout>";
      char c;
      if (recv(fd_, &c, 1, 0) != 1) return got + "<closed>";
      got += c;
      if (got == "+" || got == "-") return got;
      if (got.size() >= 3 && got[got.size() - 3] == '#') return got;
    }
  }
  // One command, acknowledged, and its reply's body, acknowledged.
  std::string ask(std::string_view body) {
    send_raw(frame_packet(body));
    const std::string ack = next();
    if (ack != "+") return "no ack: " + ack;
    return reply();
  }
  // A command that resumes: acknowledged, no reply.
  void resume_with(std::string_view body) {
    send_raw(frame_packet(body));
    EXPECT_EQ(next(), "+");
  }
  // The body of the next packet the stub sends, acknowledged: a stop reply.
  std::string reply() {
    const std::string framed = next();
    send_raw("+");
    if (framed.size() < 4 || framed[0] != '$') return "bad reply: " + framed;
    return framed.substr(1, framed.size() - 4);
  }

 private:
  int fd_;
};

}  // namespace qx9::testing
