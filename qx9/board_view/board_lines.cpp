/*
 * Compares what the tap tells with what was last said of each board, and writes a diagnostic line
 * for each difference. The reader's thread and the destructor both read under reading_, and the
 * remembered states are touched only from those reads and the destructor's last line, so that one
 * lock covers them.
 */
#include "qx9/board_view/board_lines.h"

namespace qx9 {

BoardLines::BoardLines(Boards& boards, Diagnostics& diagnostics) : diagnostics_(diagnostics), reader_(boards) {
  // Following starts in the body because the callback uses reading_ and the remembered states,
  // which are declared after reader_ and exist only by now.
  reader_.follow({kPace}, [this] {
    std::lock_guard lock(reading_);
    reader_.read(*this);
  });
}

BoardLines::~BoardLines() {
  // The thread must be stopped before the members it uses go away. The read after it picks up what
  // came since its last look, and say_lcd stays silent if that glass was already said.
  reader_.stop();
  std::lock_guard lock(reading_);
  reader_.read(*this);
  say_lcd(lcd_at_end_);
}

void BoardLines::restart(const MachineMark& mark, std::uint64_t missed) {
  if (missed > 0)
    diagnostics_.say(DiagnosticTier::kBoard, "board: {} events came faster than stderr took them: not said", missed);
  latches_ = mark.latches;
  lcd_lines_ = mark.lcd.visible_lines();
  pins_ = mark.evk7.levels;
}

void BoardLines::caught_up(const MachineMark& mark) { lcd_at_end_ = mark.lcd.visible_lines(); }

void BoardLines::event(const MachineEvent& event) {
  if (const auto* access = std::get_if<TappedAccess>(&event.what)) {
    if (diagnostics_.enabled(DiagnosticTier::kTrace)) say_trace(event, *access);
  } else if (const auto* latches = std::get_if<LatchesState>(&event.what)) {
    for (std::size_t i = 0; i < LatchesState::kLatchCount; ++i) {
      // The event carries all the latches, so each is compared to find those that really changed.
      if (latches->values[i] != latches_.values[i])
        diagnostics_.say(DiagnosticTier::kBoard, "board: ZENTA latch {} = {}",
                         Hex{static_cast<unsigned>(ZentaLatches::kFirstPort + i), 3}, Hex{latches->values[i], 2});
    }
    latches_ = *latches;
  } else if (const auto* evk7 = std::get_if<Evk7State>(&event.what)) {
    if (evk7->levels != pins_) diagnostics_.say(DiagnosticTier::kBoard, "board: EVK7 pins = {}", Hex{evk7->levels, 2});
    pins_ = evk7->levels;
  } else if (const auto* shown = std::get_if<LcdShown>(&event.what)) {
    say_lcd(shown->lines());
  }
}

void BoardLines::say_lcd(const std::array<std::string, LcdState::kRows>& lines) {
  if (lines == lcd_lines_) return;
  diagnostics_.say(DiagnosticTier::kBoard, "board: LCD |{}|{}|", printable(lines[0]), printable(lines[1]));
  lcd_lines_ = lines;
}

void BoardLines::say_trace(const MachineEvent& event, const TappedAccess& access) {
  const int digits = access.kind == PortAccessKind::kIn16 ? 4 : 2;
  // Repeats arrive folded into one access and are unfolded here: 3 repeats at time 12 give lines
  // at 12, 13 and 14.
  for (std::uint32_t repeat = 0; repeat < access.repeats; ++repeat)
    diagnostics_.say(DiagnosticTier::kTrace, "trace: {} us {} {} {}", event.time + repeat, access_name(access.kind),
                     Hex{access.port, 3}, Hex{access.value, digits});
}

}  // namespace qx9
