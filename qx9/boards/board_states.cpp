/*
 * Works out what the glass shows from the raw LCD state, counting columns from display_shift.
 */
#include "qx9/boards/board_states.h"

namespace qx9 {

namespace {
constexpr std::uint8_t kColumnMask = 0x3F;
}  // namespace

std::array<std::string, LcdState::kRows> LcdState::visible_lines() const {
  std::array<std::string, kRows> lines{std::string(kVisibleColumns, kBlank), std::string(kVisibleColumns, kBlank)};
  if (!display_on) return lines;
  const std::size_t rows = two_lines ? kRows : 1;
  for (std::size_t row = 0; row < rows; ++row) {
    // The window wraps within its line: with shift 30, column 12 shows cell 2.
    for (std::size_t column = 0; column < kVisibleColumns; ++column)
      lines[row][column] = static_cast<char>(ddram[row * kLineLength + (display_shift + column) % kLineLength]);
  }
  return lines;
}

std::optional<GlassPosition> LcdState::cursor() const {
  if (addressing_cgram) return std::nullopt;
  const std::size_t column = address & kColumnMask;
  // Adding kLineLength first keeps the unsigned difference from wrapping: address 0x00 with shift
  // 1 gives column 39, off the visible part.
  return GlassPosition{address & kLine1Address ? 1u : 0u, (column + kLineLength - display_shift) % kLineLength};
}

}  // namespace qx9
