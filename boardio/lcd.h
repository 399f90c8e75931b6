// Driver of the ZENTA board's character LCD, a module with an HD44780-compatible
// controller: command and status register at port 0x102, data register at 0x103.
// It keeps no state of its own; every byte it writes is followed by a busy wait.
#pragma once

#include <cstdint>

// The longest busy time of the module is the 1.52 ms of a clear; one status read
// takes at least a microsecond, so a module still busy after this many reads is
// taken for dead (or absent: an unanswered port reads 0xFF, "busy").
constexpr unsigned long kMaxBusyPolls = 100000;

// Sets 8-bit interface, two lines, 5x8 dots; display on, cursor and blink off;
// increment without display shift; then clears the display.
void lcd_init();
// Returns when the busy flag (bit 7 of the status byte) reads 0, or after
// kMaxBusyPolls reads that all saw it set.
void lcd_wait();
// Writes the text from column x (0-31) of line y (0-1); higher values wrap. The
// text is written in full: the module's address counter moves on after each
// character. A wait that runs out ends the write: the module would lose the rest.
void lcd_write(std::uint8_t x, std::uint8_t y, const char* text);
