// The debugger's stub on whatever a client sends: the input is the client's bytes,
// packets, acknowledgements, stop bytes and noise alike, sent at once before the
// client hangs up. The stub answers against a megabyte of its own, resuming as
// told, until the client has gone; what it sends back is drained and dropped.
// Checked: every access stays inside the megabyte (AddressSanitizer sees one that
// does not), the breakpoint and watchpoint tables stay within their limits, and
// the stub lets the client go with its points when it hangs up.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "qx9/cpu/gdb_stub.h"
#include "tests/fuzz/fuzz_check.h"

namespace qx9::fuzz {
namespace {

constexpr std::uint32_t kMegabyte = 0x100000;

class Megabyte : public GdbTarget {
 public:
  std::uint32_t read_register(GdbRegister reg) override { return registers_[static_cast<std::size_t>(reg)]; }
  void write_register(GdbRegister reg, std::uint32_t value) override {
    registers_[static_cast<std::size_t>(reg)] = value;
  }
  std::uint32_t memory_bytes() const override { return kMegabyte; }
  void read_memory(std::uint32_t address, std::span<std::byte> bytes) override {
    check(address + bytes.size() <= kMegabyte, "read of {} bytes at {:x}", bytes.size(), address);
    std::copy_n(memory_.begin() + address, bytes.size(), bytes.begin());
  }
  void write_memory(std::uint32_t address, std::span<const std::byte> bytes) override {
    check(address + bytes.size() <= kMegabyte, "write of {} bytes at {:x}", bytes.size(), address);
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + address);
  }
  void set_points(const std::vector<DebugPoint>& points) override {
    const auto breaks = std::count_if(points.begin(), points.end(),
                                      [](const DebugPoint& p) { return p.kind == DebugPoint::Kind::kBreak; });
    check(static_cast<std::size_t>(breaks) <= GdbStub::kMaxBreakpoints, "{} breakpoints", breaks);
    check(points.size() - static_cast<std::size_t>(breaks) <= GdbStub::kMaxWatchpoints, "{} watchpoints",
          points.size() - static_cast<std::size_t>(breaks));
    for (const DebugPoint& point : points)
      check(point.length > 0 && point.address + point.length <= kMegabyte, "a point at {:x}", point.address);
    points_ = points.size();
  }
  std::size_t points() const { return points_; }

 private:
  std::array<std::uint32_t, kRegisters> registers_{};
  std::vector<std::byte> memory_ = std::vector<std::byte>(kMegabyte);
  std::size_t points_ = 0;
};

}  // namespace
}  // namespace qx9::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx9;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fuzz::fail("no socket pair");
  const int client = pair[1];
  // The client's side: everything at once, then reading whatever comes until the stub closes.
  std::thread talk([client, data, size] {
    for (std::size_t sent = 0; sent < size;) {
      const ssize_t n = send(client, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(client, SHUT_WR);
    char drained[4096];
    while (recv(client, drained, sizeof drained, 0) > 0) {
    }
    close(client);
  });
  fuzz::Megabyte target;
  GdbLink link(pair[0]);
  GdbStub stub(link, target);
  // Each resume is taken as a run that stops again at once; a kill ends the session.
  while (stub.attached() && stub.stopped({}) != GdbStub::Resume::kKill) {
  }
  fuzz::check(!stub.attached() && target.points() == 0, "the client has gone, its points with it");
  talk.join();
  return 0;
}
