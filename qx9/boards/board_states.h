// What each board shows a viewer: the state a board tells the machine's tap
// after every change (the LCD's whole state in a mark of the tap). A viewer keeps
// the latest of each; nothing here is needed to run the boards themselves (busy
// times, entry mode and access counts stay inside).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qx9 {

// The ZENTA board's two output latches, 0x100 first.
struct LatchesState {
  static constexpr std::size_t kLatchCount = 2;
  std::array<std::uint8_t, kLatchCount> values{};
  bool operator==(const LatchesState&) const = default;
};

// The EVK7 port: its output latch, the pins held from outside and at which
// level, and what each pin carries as a result.
struct Evk7State {
  std::uint8_t latch = 0;
  std::uint8_t driven = 0;
  std::uint8_t driven_levels = 0;  // only the driven pins' bits are set
  std::uint8_t levels = 0;
  bool operator==(const Evk7State&) const = default;
};

// A place on the LCD's glass: the row, and the column from its left edge (past
// the last visible column when the display is shifted away from it).
struct GlassPosition {
  std::size_t row = 0;
  std::size_t column = 0;
  bool operator==(const GlassPosition&) const = default;
};

// The HD44780 module's RAM and the settings that decide what its glass shows.
struct LcdState {
  static constexpr std::size_t kLineLength = 40;  // DDRAM cells per line
  static constexpr std::size_t kDdramSize = 2 * kLineLength;
  static constexpr std::size_t kCgramSize = 64;
  static constexpr std::size_t kVisibleColumns = 16;
  static constexpr std::size_t kRows = 2;
  static constexpr std::uint8_t kLine1Address = 0x40;
  static constexpr std::uint8_t kBlank = 0x20;

  // [0..39] is line 0 (0x00-0x27), [40..79] line 1 (0x40-0x67). The internal
  // reset at power-on ends with a clear display.
  std::array<std::uint8_t, kDdramSize> ddram = blank_ddram();
  std::array<std::uint8_t, kCgramSize> cgram{};  // undefined at power-on; zero here
  std::uint8_t address = 0;                       // the address counter
  bool addressing_cgram = false;
  std::size_t display_shift = 0;  // DDRAM column shown in the leftmost position
  bool display_on = false;
  bool cursor_on = false;
  bool blink_on = false;
  bool two_lines = false;  // N of the last function set
  std::size_t violations = 0;
  bool operator==(const LcdState&) const = default;

  // Both rows as the glass shows them: after display shift, blanks when dark; in
  // one-line mode only the top row is driven.
  std::array<std::string, kRows> visible_lines() const;
  // Where the cursor stands; nothing while the counter addresses CGRAM.
  std::optional<GlassPosition> cursor() const;

 private:
  static constexpr std::array<std::uint8_t, kDdramSize> blank_ddram() {
    std::array<std::uint8_t, kDdramSize> cells{};
    cells.fill(kBlank);
    return cells;
  }
};

}  // namespace qx9
