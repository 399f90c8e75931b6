/*
 * Turns port accesses and pin changes into numbered rows, folding an access into the last row when
 * kind, port and value match. Row ids only rise, and changed_from_ holds the lowest id touched
 * since it was last taken, so a reader can ask rows_json() for just what is new or grown. folds_
 * is the switch that ends a run without adding a row.
 */
#include "qx9/board_view/board_trace.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "qx9/boards/evk7_port.h"
#include "qx9/machine/diagnostics.h"

namespace qx9 {

void BoardTrace::access(BusTime time, const TappedAccess& access) {
  const char* name = access_name(access.kind);
  // One microsecond an access, both ends counted: 40 repeats from 100 end at 139.
  const BusTime last = time + access.repeats - 1;
  if (folds_ && !rows_.empty()) {
    Row& row = rows_.back();
    if (std::string_view(row.access) == name && row.port == access.port && row.value == access.value) {
      row.count += access.repeats;
      row.last = last;
      // An older row may still wait to be taken, so the lower id stays.
      changed_from_ = std::min(changed_from_.value_or(row.id), row.id);
      return;
    }
  }
  folds_ = true;
  add({next_id_, time, last, access.repeats, name, access.port, access.value});
}

void BoardTrace::drives(BusTime time, const Evk7State& before, const Evk7State& after) {
  // A level counts just while the pin is held afterwards. With driven going from 0x01 to 0x03 and
  // the levels staying 0x01, changed is 0x02: one hold-low row for bit 1.
  const auto changed = static_cast<std::uint8_t>((before.driven ^ after.driven) |
                                                 ((before.driven_levels ^ after.driven_levels) & after.driven));
  for (unsigned bit = 0; bit < 8; ++bit) {
    const auto pin = static_cast<std::uint8_t>(1u << bit);
    if (!(changed & pin)) continue;
    const char* name = !(after.driven & pin) ? "release" : (after.driven_levels & pin) ? "hold-high" : "hold-low";
    add({next_id_, time, time, 1, name, Evk7Port::kPort, pin});
    folds_ = false;  // the accesses after are another run
  }
}

void BoardTrace::add(const Row& row) {
  rows_.push_back(row);
  changed_from_ = std::min(changed_from_.value_or(next_id_), next_id_);
  ++next_id_;
  // Ids are not reused: after 257 rows the deque holds ids 1 to 256, and asking from 0 simply
  // starts at 1.
  if (rows_.size() > kLength) rows_.pop_front();
}

nlohmann::json BoardTrace::rows_json(std::uint64_t from) const {
  nlohmann::json all = nlohmann::json::array();
  for (const Row& row : rows_) {
    if (row.id < from) continue;
    all.push_back({{"id", row.id}, {"time", row.time}, {"last", row.last}, {"count", row.count},
                   {"access", row.access}, {"port", row.port}, {"value", row.value}});
  }
  return all;
}

std::string BoardTrace::csv() const {
  std::string csv = "time,access,port,value,count\n";
  for (const Row& row : rows_) {
    const int digits = std::string_view(row.access) == "in16" ? 4 : 2;
    csv += fmt::format("{},{},{},{},{}\n", row.time, row.access, Hex{row.port, 3}, Hex{row.value, digits}, row.count);
  }
  return csv;
}

}  // namespace qx9
