/*
 * Compares what the boards show now with a step's expectation and words the first mismatch, or
 * returns nothing. Optional parts of an expectation that are unset are skipped. The LCD functions
 * each work on one LcdState value, so the lines, display and cursor in a message come from the
 * same state.
 */
#include "qx9/scenario/board_checks.h"

#include <fmt/format.h>

#include "qx9/scenario/byte_excerpt.h"

namespace qx9::scenario {
namespace {

std::string cursor_text(const LcdState& state) {
  const std::optional<GlassPosition> cursor = state.cursor();
  return cursor ? fmt::format("row {} column {}", cursor->row, cursor->column) : "in CGRAM";
}

}  // namespace

std::optional<std::string> lcd_differs(const Boards& boards, const LcdExpectation& expected) {
  const LcdState state = boards.lcd().state();
  const std::array<std::string, LcdState::kRows> lines = state.visible_lines();
  // Rows beyond expected.lines go unchecked. It must not hold more than kRows entries, or
  // lines[row] would run past the array.
  for (std::size_t row = 0; row < expected.lines.size(); ++row) {
    const std::string& want = expected.lines[row];
    // A text as long as the visible row must equal it; a shorter one need only begin it. "HELLO"
    // accepts a row reading "HELLO WORLD", and an empty text accepts any row.
    const bool whole = want.size() == LcdState::kVisibleColumns;
    if (whole ? lines[row] != want : !lines[row].starts_with(want))
      return fmt::format("LCD line {}{}:\nexpected: {}\ngot:      {}", row, whole ? "" : " to begin with",
                         escaped(want), escaped(lines[row]));
  }
  if (expected.display_on && state.display_on != *expected.display_on)
    return fmt::format("LCD display: expected {}, got {}", *expected.display_on ? "on" : "off",
                       state.display_on ? "on" : "off");
  if (expected.cursor) {
    const std::optional<GlassPosition> cursor = state.cursor();
    // A cursor without a glass position fails the expectation, and testing that first keeps the
    // empty optional from being read.
    if (!cursor || cursor->row != expected.cursor->first || cursor->column != expected.cursor->second)
      return fmt::format("LCD cursor: expected row {} column {}, got {}", expected.cursor->first,
                         expected.cursor->second, cursor_text(state));
  }
  return std::nullopt;
}

std::optional<std::string> latch_differs(const Boards& boards, const LatchExpectation& expected) {
  // Latches are indexed from kFirstPort, so the port must lie in the range that
  // StepReader::latch() enforces.
  const std::uint8_t got = boards.latches().latch(expected.port - ZentaLatches::kFirstPort);
  if (got == expected.value) return std::nullopt;
  return fmt::format("latch {}: expected {}, got {}", Hex{expected.port, 3}, Hex{expected.value}, Hex{got});
}

std::optional<std::string> pins_differ(const Boards& boards, const PinsExpectation& expected) {
  const Evk7Port& evk7 = boards.evk7();
  if (expected.levels && evk7.pin_levels() != *expected.levels)
    return fmt::format("EVK7 pins: expected {}, got {}", Hex{*expected.levels}, Hex{evk7.pin_levels()});
  if (expected.latch && evk7.outputs() != *expected.latch)
    return fmt::format("EVK7 latch: expected {}, got {}", Hex{*expected.latch}, Hex{evk7.outputs()});
  return std::nullopt;
}

std::string lcd_seen(const Boards& boards) {
  const LcdState state = boards.lcd().state();
  const std::array<std::string, LcdState::kRows> lines = state.visible_lines();
  return fmt::format("last seen: LCD |{}|{}| display {}, cursor {}", lines[0], lines[1],
                     state.display_on ? "on" : "off", cursor_text(state));
}

// Only the port of the expectation is used here; its value plays no part in the text.
std::string latch_seen(const Boards& boards, const LatchExpectation& expected) {
  return fmt::format("last seen: latch {} = {}", Hex{expected.port, 3},
                     Hex{boards.latches().latch(expected.port - ZentaLatches::kFirstPort)});
}

std::string pins_seen(const Boards& boards) {
  return fmt::format("last seen: EVK7 pins {}, latch {}", Hex{boards.evk7().pin_levels()},
                     Hex{boards.evk7().outputs()});
}

}  // namespace qx9::scenario
