// What the simulator says, one line each ("qx9: ..."), in tiers as device models
// in the field do: a program's mistakes, what the model does not do, changes on the
// boards, the web server's refusals, a trace of every port access, and one of
// every DOS and BIOS call. Each
// controller has its own; stderr by default, a capture in tests. Saying something
// never stops a program.
#pragma once

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace qx9 {

enum class DiagnosticTier : std::uint8_t {
  kGuestError,     // what a program did wrong
  kUnimplemented,  // what the model does not do
  kBoard,          // a change on a board
  kServer,         // what the web server refused or could not do
  kTrace,          // every port access; off unless asked for
  kDosCalls,       // every DOS and BIOS call, said only while they are traced (qx9/dos/dos_call_lines.h)
};
inline constexpr std::size_t kDiagnosticTiers = 6;

class Diagnostics {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Every tier but the trace, to `sink` (lines without their line end), or to
  // stderr when it is empty.
  explicit Diagnostics(Sink sink = {});
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  void enable(DiagnosticTier tier, bool on);
  bool enabled(DiagnosticTier tier) const {
    return enabled_[static_cast<std::size_t>(tier)].load(std::memory_order_relaxed);
  }

  template <class... Args>
  void say(DiagnosticTier tier, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(tier)) emit(fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void guest_error(fmt::format_string<Args...> format, Args&&... args) {
    say(DiagnosticTier::kGuestError, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void unimplemented(fmt::format_string<Args...> format, Args&&... args) {
    say(DiagnosticTier::kUnimplemented, format, std::forward<Args>(args)...);
  }
  // The same, once for each `key` (an interrupt and function number, say).
  template <class... Args>
  void unimplemented_once(std::uint32_t key, fmt::format_string<Args...> format, Args&&... args) {
    if (first_time(key)) unimplemented(format, std::forward<Args>(args)...);
  }

 private:
  void emit(std::string_view text);
  bool first_time(std::uint32_t key);

  std::mutex mutex_;
  std::set<std::uint32_t> said_once_;
  Sink sink_;
  std::array<std::atomic<bool>, kDiagnosticTiers> enabled_;
};

// A hexadecimal number as the chip's documents write it: Hex{0x1F, 3} is "0x01F".
struct Hex {
  unsigned value;
  int digits = 2;
};

// Whatever a client or a program put into a text, shown on one line: control bytes
// and bytes above 0x7E as '.'.
std::string printable(std::string_view text);

}  // namespace qx9

template <>
struct fmt::formatter<qx9::Hex> : fmt::formatter<std::string_view> {
  auto format(qx9::Hex hex, fmt::format_context& context) const {
    return fmt::format_to(context.out(), "0x{:0{}X}", hex.value, hex.digits);
  }
};
