// `qx9 ... --vcd FILE` writes a VCD that GTKWave's own tools read as written: the
// file goes through vcd2fst into GTKWave's format and back out with fst2vcd, and
// each value change must come back at its time. It follows the wires: each LCD
// access is one E pulse with RS, R/W and the data set before it. And it is
// written as the run goes: read meanwhile it holds what happened, and however the
// run ends (Ctrl-C, SIGTERM, a program's fault, even SIGKILL) it is a whole dump.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/launcher_process.h"
#include "tests/support/await.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/subprocess.h"

namespace qx9::testing {
namespace {

struct Change {
  std::uint64_t time;
  std::string wire;  // with its scopes: "qx9.zenta.lcd.db"
  unsigned value;
  bool operator==(const Change&) const = default;
};

void PrintTo(const Change& change, std::ostream* out) {
  *out << "#" << change.time << " " << change.wire << "=" << change.value;
}

// The value changes of a VCD, as a checker of this test reads them (no reader of
// the format: GTKWave's tools are that); within one time, by wire, as the order
// there carries no meaning.
std::vector<Change> changes_of(const std::string& vcd) {
  std::istringstream in(vcd);
  std::vector<std::string> scopes;
  std::map<std::string, std::string> wires;  // id to name
  std::vector<Change> changes;
  std::uint64_t time = 0;
  for (std::string word; in >> word;) {
    if (word == "$scope") {
      std::string kind, name;
      in >> kind >> name;
      scopes.push_back(name);
    } else if (word == "$upscope") {
      scopes.pop_back();
    } else if (word == "$var") {
      std::string type, width, id, name;
      in >> type >> width >> id >> name;
      std::string path;
      for (const std::string& scope : scopes) path += scope + ".";
      wires[id] = path + name;
    } else if (word == "$date" || word == "$version" || word == "$timescale" || word == "$comment") {
      while (in >> word && word != "$end") {
      }
    } else if (word.starts_with('#')) {
      time = std::stoull(word.substr(1));
    } else if (word.starts_with('b')) {
      std::string id;
      in >> id;
      changes.push_back({time, wires.at(id), static_cast<unsigned>(std::stoul(word.substr(1), nullptr, 2))});
    } else if (word[0] == '0' || word[0] == '1') {
      changes.push_back({time, wires.at(word.substr(1)), static_cast<unsigned>(word[0] - '0')});
    }
  }
  std::ranges::stable_sort(changes, {}, [](const Change& c) { return std::tie(c.time, c.wire); });
  return changes;
}

// A scratch folder, gone with the test.
class VcdFolder {
 public:
  std::string vcd() const { return folder_ / "run.vcd"; }
  std::string fst() const { return folder_ / "run.fst"; }

 private:
  ScratchFolder folder_{"qx9-vcd"};
};

// Through GTKWave's format and back: every change must come back at its time.
void expect_round_trip(const VcdFolder& folder) {
  Subprocess to_fst({"vcd2fst", folder.vcd(), folder.fst()});
  EXPECT_EQ(to_fst.wait(), 0);
  EXPECT_EQ(to_fst.out() + to_fst.err(), "");
  Subprocess back({"fst2vcd", folder.fst()});
  EXPECT_EQ(back.wait(), 0);
  EXPECT_EQ(back.err(), "");
  EXPECT_EQ(changes_of(back.out()), changes_of(file_bytes(folder.vcd())));
}

// panelmsg serving, its LCD.HTM posted with each message in turn.
std::unique_ptr<LauncherProcess> panelmsg_posting(const VcdFolder& folder, const std::vector<std::string>& messages,
                                                  bool trace = false) {
  std::vector<std::string> arguments{"run", "--vcd", folder.vcd(), "--listen", "127.0.0.1:0", "--board", "off"};
  if (trace) arguments.push_back("--trace");
  arguments.push_back("panelmsg");
  auto qx9 = std::make_unique<LauncherProcess>(arguments);
  qx9->console("Installing CGI submit example\r\n");
  for (const std::string& message : messages) {
    const std::string form = "msg=" + message;
    // The entry is installed just after the start line; a post may come before it.
    int status = 404;
    for (int attempt = 0; attempt < 200 && status == 404; ++attempt)
      status = http_request(qx9->url() + "lcd.cgi", &form).status;
    EXPECT_EQ(status, 200) << message;
  }
  return qx9;
}

TEST(VcdEndToEnd, APanelmsgRunIsAVcdThatGtkwavesToolsReadAsWritten) {
  const VcdFolder folder;
  {
    const auto qx9 = panelmsg_posting(folder, {"Hello", "World"});
    qx9->interrupt();
    EXPECT_EQ(qx9->wait(), 130);
  }
  const std::string written = file_bytes(folder.vcd());
  ASSERT_TRUE(written.starts_with("$version qx9 board signals $end\n$timescale 100ns $end\n")) << written.substr(0, 200);
  expect_round_trip(folder);

  const std::vector<Change> ours = changes_of(written);
  // The run wrote "World" to the top line: its 'W' went over the data lines with RS high.
  bool w_written = false;
  for (std::size_t i = 0; i + 1 < ours.size(); ++i) {
    if (ours[i].wire == "qx9.zenta.lcd.db" && ours[i].value == 'W' && ours[i].time > 0) w_written = true;
  }
  EXPECT_TRUE(w_written);
  std::istringstream lines(written);
  std::uint64_t last = 0;
  bool first = true;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with('#')) continue;
    const std::uint64_t time = std::stoull(line.substr(1));
    EXPECT_TRUE(first || time > last) << "#" << time << " after #" << last;
    first = false;
    last = time;
  }
}

// An access to the LCD's ports, as --trace tells it: "qx9: trace: 812 us out8 0x103 0x48".
struct LcdAccess {
  std::uint64_t time;
  bool rs, rw;
  unsigned db;
};

std::vector<LcdAccess> lcd_accesses(const std::string& said) {
  std::vector<LcdAccess> all;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string qx9, trace, us, kind, port, value;
    std::uint64_t time = 0;
    if (!(words >> qx9 >> trace >> time >> us >> kind >> port >> value) || trace != "trace:") continue;
    if (port != "0x102" && port != "0x103") continue;
    all.push_back({time, port == "0x103", kind != "out8", static_cast<unsigned>(std::stoul(value, nullptr, 16) & 0xFF)});
  }
  return all;
}

TEST(VcdEndToEnd, EachLcdAccessIsOneEPulseWithRsRwAndTheDataSetBeforeItRises) {
  const VcdFolder folder;
  std::string said;
  {
    const auto qx9 = panelmsg_posting(folder, {"Hello"}, /*trace=*/true);
    qx9->interrupt();
    EXPECT_EQ(qx9->wait(), 130);
    said = qx9->said_before() + qx9->diagnostics();
  }
  const std::vector<LcdAccess> accesses = lcd_accesses(said);
  ASSERT_GT(accesses.size(), 100u) << "the start's and the post's writes, each with its busy polls";

  // The lines as the dump leaves them at each E pulse, and when each last changed.
  struct Line {
    unsigned value = 0;
    std::uint64_t since = 0;
  };
  std::map<std::string, Line> lines;
  struct Pulse {
    std::uint64_t rise, fall;
    bool rs, rw;
    unsigned db;
    std::uint64_t lines_since;
  };
  std::vector<Pulse> pulses;
  for (const Change& change : changes_of(file_bytes(folder.vcd()))) {
    const std::string name = change.wire.substr(change.wire.rfind('.') + 1);
    if (change.wire.starts_with("qx9.zenta.lcd.") && name == "e") {
      if (change.value == 1) {
        pulses.push_back({change.time, 0, lines["rs"].value == 1, lines["rw"].value == 1, lines["db"].value,
                          std::max({lines["rs"].since, lines["rw"].since, lines["db"].since})});
      } else if (!pulses.empty()) {
        pulses.back().fall = change.time;
      }
    } else if (change.wire.starts_with("qx9.zenta.lcd.")) {
      lines[name] = {change.value, change.time};
    }
  }
  ASSERT_EQ(pulses.size(), accesses.size()) << "one E pulse for each access";
  for (std::size_t i = 0; i < accesses.size(); ++i) {
    SCOPED_TRACE("the access at " + std::to_string(accesses[i].time) + " us");
    EXPECT_EQ(pulses[i].rise, accesses[i].time * 10 + 1) << "100 ns into its microsecond";
    EXPECT_EQ(pulses[i].fall, accesses[i].time * 10 + 6);
    EXPECT_EQ(pulses[i].rs, accesses[i].rs);
    EXPECT_EQ(pulses[i].rw, accesses[i].rw);
    EXPECT_EQ(pulses[i].db, accesses[i].db);
    EXPECT_LT(pulses[i].lines_since, pulses[i].rise) << "RS, R/W and the data are set before E rises";
  }
  // Hello's "ll": two data writes of one byte, only busy polls between, are two pulses.
  std::vector<std::size_t> data_writes;
  for (std::size_t i = 0; i < accesses.size(); ++i) {
    if (accesses[i].rs && !accesses[i].rw) data_writes.push_back(i);
  }
  bool doubled = false;
  for (std::size_t k = 0; k + 1 < data_writes.size(); ++k) {
    if (accesses[data_writes[k]].db == 'l' && accesses[data_writes[k + 1]].db == 'l') doubled = true;
  }
  EXPECT_TRUE(doubled);
}

// The dump so far, once it holds the post of "Hello": its 'o' and that write's pulse.
std::string written_so_far_through_hello(const VcdFolder& folder) {
  std::string written;
  await_that(
      [&] {
        written = file_bytes(folder.vcd());
        const std::size_t o = written.find("b01101111 f\n");
        return o != std::string::npos && written.find("1e\n", o) != std::string::npos;
      },
      "the file holds the post");
  return written;
}

TEST(VcdEndToEnd, ReadWhileTheRunGoesTheFileHoldsWhatHappenedAndEveryEndLeavesAWholeDump) {
  const struct {
    int signal;
    int exit_value;
    bool finished;  // with the last values and a last time stamp
  } ends[] = {{SIGINT, 130, true}, {SIGTERM, 130, true}, {SIGKILL, 128 + SIGKILL, false}};
  for (const auto& end : ends) {
    SCOPED_TRACE("signal " + std::to_string(end.signal));
    const VcdFolder folder;
    std::string while_running;
    {
      const auto qx9 = panelmsg_posting(folder, {"Hello"});
      while_running = written_so_far_through_hello(folder);
      qx9->signal(end.signal);
      EXPECT_EQ(qx9->wait(), end.exit_value);
    }
    const std::string written = file_bytes(folder.vcd());
    EXPECT_TRUE(written.starts_with(while_running)) << "what was written stays";
    ASSERT_TRUE(written.ends_with("\n")) << "whole records only";
    expect_round_trip(folder);
    if (!end.finished) continue;
    const std::size_t last_line = written.rfind('\n', written.size() - 2) + 1;
    ASSERT_EQ(written[last_line], '#') << "a last time stamp: " << written.substr(last_line);
    EXPECT_GE(std::stoull(written.substr(last_line + 1)), changes_of(written).back().time);
  }
}

TEST(VcdEndToEnd, AProgramsFaultLeavesAWholeDump) {
  const VcdFolder folder;
  LauncherProcess qx9({"run", "--vcd", folder.vcd(), QX9_CPU_PROGRAMS "/faults.com", "invalid"}, /*serves=*/false);
  EXPECT_EQ(qx9.wait(), 255);
  const std::string written = file_bytes(folder.vcd());
  EXPECT_TRUE(written.ends_with("\n$dumpvars\nb00000000 a\nb00000000 b\n0c\n0d\nb00000000 f\nb00000000 g\n"
                                "b00000000 h\nb00000000 i\n0e\n$end\n"))
      << written;
  expect_round_trip(folder);
}

}  // namespace
}  // namespace qx9::testing
