// What the boards show against what a step expects: the first difference, or
// nothing when they agree. A wait asks again as time passes and, when the state
// never comes, shows the last it saw.
#pragma once

#include <optional>
#include <string>

#include "qx9/boards/boards.h"
#include "qx9/scenario/scenario.h"

namespace qx9::scenario {

std::optional<std::string> lcd_differs(const Boards& boards, const LcdExpectation& expected);
std::optional<std::string> latch_differs(const Boards& boards, const LatchExpectation& expected);
std::optional<std::string> pins_differ(const Boards& boards, const PinsExpectation& expected);

// The whole state each shows now, for a wait that ended without it.
std::string lcd_seen(const Boards& boards);
std::string latch_seen(const Boards& boards, const LatchExpectation& expected);
std::string pins_seen(const Boards& boards);

}  // namespace qx9::scenario
