/*
 * Formats board signals as VCD text. write() holds one sample back in pending_ so that others at
 * the same time can merge with it; flush() then compares it with written_ and puts out a time
 * stamp and the changed values, followed by the E pulses. The start values are held until
 * dump_start(), and finish() must come last to bring out the held sample.
 */
#include "qx9/board_view/vcd_writer.h"

#include <bitset>
#include <string>

namespace qx9 {
namespace {

// One identifier character each; none is '$' or '#', which start keywords and times.
struct Wire {
  const char* name;
  int width;
  char id;
};
constexpr Wire kLatch100{"latch_100", 8, 'a'};
constexpr Wire kLatch101{"latch_101", 8, 'b'};
constexpr Wire kLcdRs{"rs", 1, 'c'};
constexpr Wire kLcdRw{"rw", 1, 'd'};
constexpr Wire kLcdE{"e", 1, 'e'};
constexpr Wire kLcdDb{"db", 8, 'f'};
constexpr Wire kEvk7Latch{"latch", 8, 'g'};
constexpr Wire kEvk7Pins{"pins", 8, 'h'};
constexpr Wire kEvk7Driven{"driven", 8, 'i'};

void declare(std::ostream& out, const Wire& wire) {
  out << "$var wire " << wire.width << ' ' << wire.id << ' ' << wire.name;
  if (wire.width > 1) out << " [" << wire.width - 1 << ":0]";
  out << " $end\n";
}

// A latch_100 of 5 becomes "b00000101 a", while a one-bit wire has no blank before its identifier:
// "1c" is rs high.
void value(std::ostream& out, const Wire& wire, unsigned bits) {
  if (wire.width == 1) {
    out << (bits ? '1' : '0') << wire.id << '\n';
  } else {
    out << 'b' << std::bitset<8>(bits).to_string() << ' ' << wire.id << '\n';
  }
}

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, SignalTime start, const BoardSignals& initial)
    : out_(out), written_time_(start), written_(initial) {
  out_ << "$version qx9 board signals $end\n"
          "$timescale 100ns $end\n"
          "$scope module qx9 $end\n"
          "$scope module zenta $end\n";
  declare(out_, kLatch100);
  declare(out_, kLatch101);
  out_ << "$scope module lcd $end\n";
  for (const Wire& wire : {kLcdRs, kLcdRw, kLcdE, kLcdDb}) declare(out_, wire);
  // The first two upscopes close lcd and zenta, so evk7 becomes a sibling of zenta inside qx9.
  out_ << "$upscope $end\n$upscope $end\n$scope module evk7 $end\n";
  for (const Wire& wire : {kEvk7Latch, kEvk7Pins, kEvk7Driven}) declare(out_, wire);
  out_ << "$upscope $end\n$upscope $end\n$enddefinitions $end\n";
}

void VcdWriter::write(const SignalSample& sample) {
  if (pending_ && pending_->time != sample.time) flush();
  const std::uint32_t strobes = pending_ ? pending_->strobes : 0;
  pending_ = sample;
  // If a sample with one strobe is followed at the same time by one with none, the later signals
  // are kept and the one pulse too. A later count other than zero replaces the earlier one.
  if (pending_->strobes == 0) pending_->strobes = strobes;  // a change at a cycle's start keeps its pulse
}

void VcdWriter::finish(SignalTime end) {
  flush();
  dump_start();
  // An end equal to the last stamp would repeat it, and an earlier one would run time backwards,
  // so neither is written.
  if (end > written_time_) out_ << '#' << end << '\n';
  out_.flush();
}

// The values at the start, once what happened at the start itself is known.
void VcdWriter::dump_start() {
  if (started_) return;
  started_ = true;
  out_ << '#' << written_time_ << "\n$dumpvars\n";
  values(written_, nullptr);
  // BoardSignals values do not include E here; it starts low and only strobes() moves it.
  value(out_, kLcdE, 0);
  out_ << "$end\n";
}

void VcdWriter::flush() {
  if (!pending_) return;
  const SignalSample sample = *pending_;
  pending_.reset();
  if (!started_ && sample.time <= written_time_) {
    written_ = sample.signals;  // the values at the start
    // With strobes the start can wait no longer: the dump goes out with these signals, and only
    // the pulses follow.
    if (sample.strobes == 0) return;
  }
  dump_start();
  if (sample.signals != written_) {
    // Samples come in time order, one for each time: each is later than the last.
    written_time_ = sample.time;
    out_ << '#' << written_time_ << '\n';
    values(sample.signals, &written_);
    written_ = sample.signals;
  }
  strobes(sample.time, sample.strobes);
}

// Cycles follow each other a microsecond apart: with ten ticks to each, a first of 500 and a count
// of 3 start at 500, 510 and 520. written_time_ ends at the last fall, which finish() compares
// with its end.
void VcdWriter::strobes(SignalTime first, std::uint32_t count) {
  for (std::uint32_t cycle = 0; cycle < count; ++cycle) {
    const SignalTime start = first + cycle * kTicksPerMicrosecond;
    out_ << '#' << start + kStrobeRise << '\n';
    value(out_, kLcdE, 1);
    out_ << '#' << start + kStrobeFall << '\n';
    value(out_, kLcdE, 0);
    written_time_ = start + kStrobeFall;
  }
}

void VcdWriter::values(const BoardSignals& now, const BoardSignals* before) {
  // Without a before, as in the opening dump, every field counts as changed. The latches compare
  // as one array, so a change in either writes both.
  auto changed = [&](auto field) { return before == nullptr || now.*field != before->*field; };
  if (changed(&BoardSignals::latches)) {
    value(out_, kLatch100, now.latches[0]);
    value(out_, kLatch101, now.latches[1]);
  }
  if (changed(&BoardSignals::lcd_rs)) value(out_, kLcdRs, now.lcd_rs);
  if (changed(&BoardSignals::lcd_rw)) value(out_, kLcdRw, now.lcd_rw);
  if (changed(&BoardSignals::lcd_db)) value(out_, kLcdDb, now.lcd_db);
  if (changed(&BoardSignals::evk7_latch)) value(out_, kEvk7Latch, now.evk7_latch);
  if (changed(&BoardSignals::evk7_pins)) value(out_, kEvk7Pins, now.evk7_pins);
  if (changed(&BoardSignals::evk7_driven)) value(out_, kEvk7Driven, now.evk7_driven);
}

}  // namespace qx9
