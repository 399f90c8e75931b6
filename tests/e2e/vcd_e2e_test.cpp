// `qx9 ... --vcd FILE` writes a VCD that GTKWave's own tools read as written: the
// file goes through vcd2fst into GTKWave's format and back out with fst2vcd, and
// each value change must come back at its time.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/launcher_process.h"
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

TEST(VcdEndToEnd, APanelmsgRunIsAVcdThatGtkwavesToolsReadAsWritten) {
  char directory[] = "/tmp/qx9-vcd-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string vcd = std::string(directory) + "/panelmsg.vcd";
  const std::string fst = std::string(directory) + "/panelmsg.fst";
  {
    LauncherProcess qx9({"run", "--vcd", vcd, "--listen", "127.0.0.1:0", "--board", "off", "panelmsg"});
    // The entry is installed just after the start lines; a post may come before it.
    const std::string hello = "msg=Hello";
    int status = 404;
    for (int attempt = 0; attempt < 200 && status == 404; ++attempt) {
      if (attempt == 0) qx9.console("Installing CGI submit example\r\n");
      status = http_request(qx9.url() + "lcd.cgi", &hello).status;
    }
    ASSERT_EQ(status, 200);
    const std::string world = "msg=World";
    ASSERT_EQ(http_request(qx9.url() + "lcd.cgi", &world).status, 200);
    qx9.interrupt();
    EXPECT_EQ(qx9.wait(), 130);
  }
  const std::string written = file_bytes(vcd);
  ASSERT_TRUE(written.starts_with("$version qx9 board signals $end\n$timescale 1us $end\n")) << written.substr(0, 200);

  Subprocess to_fst({"vcd2fst", vcd, fst});
  EXPECT_EQ(to_fst.wait(), 0);
  EXPECT_EQ(to_fst.out() + to_fst.err(), "");
  Subprocess back({"fst2vcd", fst});
  EXPECT_EQ(back.wait(), 0);
  EXPECT_EQ(back.err(), "");

  const std::vector<Change> ours = changes_of(written);
  EXPECT_EQ(changes_of(back.out()), ours);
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
  std::remove(vcd.c_str());
  std::remove(fst.c_str());
  rmdir(directory);
}

}  // namespace
}  // namespace qx9::testing
