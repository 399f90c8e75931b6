// The board view's port trace: the last kLength rows, in the order they came,
// each a run of identical accesses folded into one ("in8 0x102 = 0xCD x40", a busy
// poll) or an EVK7 pin held or let go from outside, by the board view's switches
// ("hold-high", "hold-low" or "release", the pin's bit as the value), which no
// port access shows.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "qx9/boards/machine_tap.h"

namespace qx9 {

class BoardTrace {
 public:
  static constexpr std::size_t kLength = 256;

  void access(BusTime time, const TappedAccess& access);
  // A row for each pin whose holding changed from `before` to `after`.
  void drives(BusTime time, const Evk7State& before, const Evk7State& after);
  // Events were missed: no row folds across them.
  void gap() { folds_ = false; }

  // The id of the first row new or grown since the last call, if any.
  std::optional<std::uint64_t> take_changed() { return std::exchange(changed_from_, std::nullopt); }
  // Each row from `from` on: {"id", "time", "last", "count", "access", "port", "value"}.
  nlohmann::json rows_json(std::uint64_t from = 0) const;
  // time,access,port,value,count
  std::string csv() const;

 private:
  struct Row {
    std::uint64_t id;
    BusTime time;
    BusTime last;
    std::uint64_t count;
    const char* access;  // "in8", "in16", "out8", "hold-high", "hold-low", "release"
    std::uint16_t port;
    std::uint16_t value;
  };
  void add(const Row& row);

  std::deque<Row> rows_;
  std::uint64_t next_id_ = 0;
  bool folds_ = false;
  std::optional<std::uint64_t> changed_from_;
};

}  // namespace qx9
