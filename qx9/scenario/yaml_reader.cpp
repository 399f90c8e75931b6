/*
 * Turns the nodes of a YAML document into checked values and reports what does not fit with the
 * file and the place in it. load() bounds the document before building its tree. Fields then
 * flattens a map and the maps it merges into one table of known keys, which take() and need() look
 * up. The value readers work on the scalar as written, so the rules for numbers, flags and
 * durations are set here and not by yaml-cpp's conversions.
 */
#include "qx9/scenario/yaml_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "qx9/os/duration_text.h"
#include "qx9/scenario/byte_excerpt.h"
#include "qx9/scenario/yaml_first_pass.h"

namespace qx9::scenario {
namespace {

constexpr std::string_view kMergeKey = "<<";
constexpr std::string_view kWritersPrefix = "x-";

}  // namespace

std::string shown_text(const std::string& text) { return escaped(text, 60); }

std::string one_of(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// Must not return: load(), flag() and need() rely on the throw and have no result to give after
// it.
void YamlReader::fail(const YAML::Mark& mark, const std::string& what) const {
  std::ostringstream said;
  said << file_.string();
  // yaml-cpp counts lines and columns from 0, people from 1. A null mark has no place to show, so
  // only the file is named.
  if (!mark.is_null()) said << ":" << mark.line + 1 << ":" << mark.column + 1;
  said << ": " << what;
  throw ScenarioError(said.str());
}

YAML::Node YamlReader::load(std::string_view text, const std::optional<ListBound>& top_list) const {
  try {
    // Has to come before YAML::Load, which would otherwise build the whole tree before a bound is
    // noticed.
    first_pass(*this, text, top_list);
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& error) {
    fail(error.mark, "not YAML: " + error.msg);
  }
}

YamlReader::Fields::Fields(const YamlReader& reader, const YAML::Node& map, std::string what,
                           std::vector<std::string> known)
    : reader_(reader), map_(map), what_(std::move(what)), known_(std::move(known)) {
  // The message uses what_ and known_, since the parameters have been moved from by now.
  if (!map.IsMap()) reader.fail(map, "expected a map for " + what_ + " (keys " + one_of(known_) + ")");
  add(map, false);
}

// The map's own keys first, then what it merges, each merged key only where no
// key given before it has that name.
void YamlReader::Fields::add(const YAML::Node& map, bool merged) {
  // Merges wait until the map's own keys are in fields_, as << may be written before them. {<<:
  // {a: 1, b: 2}, a: 3} gives a 3 and b 2.
  std::vector<YAML::Node> merges;
  std::map<std::string, YAML::Node> own;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const std::string key = reader_.text(it->first, "a key");
    const YAML::Node value = it->second;
    if (key == kMergeKey) {
      if (value.IsSequence()) {
        for (const YAML::Node& each : reader_.items(value, "<<")) merges.push_back(each);
      } else {
        merges.push_back(value);
      }
      continue;
    }
    // Skipped ahead of the check for unknown keys, so such a key may have any name after the
    // prefix and any value.
    if (key.starts_with(kWritersPrefix)) continue;
    // Holds for merged maps too: they may contain only keys that the map merging them knows.
    if (std::find(known_.begin(), known_.end(), key) == known_.end())
      reader_.fail(it->first, "unknown key \"" + key + "\" in " + what_ + "; expected one of: " + one_of(known_));
    // Looks in `own`, not in fields_: a name repeated within one map is an error, but one that a
    // merged map shares with an earlier map is not.
    if (own.contains(key)) reader_.fail(it->first, "key \"" + key + "\" given twice in " + what_);
    own.emplace(key, value);
  }
  for (auto& [key, value] : own) {
    if (!merged || !fields_.contains(key)) fields_.emplace(key, value);
  }
  // Of two merged maps the earlier one wins, together with what it merges itself. The recursion
  // ends for a document from load(), because first_pass() refuses an alias inside its own anchor's
  // node.
  for (const YAML::Node& each : merges) {
    if (!each.IsMap()) reader_.fail(each, "expected a map (or a list of maps) to merge after <<");
    add(each, true);
  }
}

// Empty only when the key is absent. A key written without a value gives a null node, which need()
// accepts as well.
std::optional<YAML::Node> YamlReader::Fields::take(const std::string& key) const {
  const auto found = fields_.find(key);
  if (found == fields_.end()) return std::nullopt;
  return found->second;
}

YAML::Node YamlReader::Fields::need(const std::string& key) const {
  const auto found = take(key);
  // A missing key has no place of its own, so the error points at the map.
  if (!found) reader_.fail(map_, what_ + " needs \"" + key + "\"");
  return *found;
}

// A null node is no scalar and is refused, while a quoted empty text passes. Numbers and words
// such as true pass as they are written. `most` counts bytes, not characters.
std::string YamlReader::text(const YAML::Node& node, const std::string& what, std::size_t most) const {
  if (!node.IsScalar()) fail(node, "expected a text for " + what);
  if (node.Scalar().size() > most)
    fail(node, fmt::format("{} has at most {} bytes, not {}", what, most, node.Scalar().size()));
  return node.Scalar();
}

long long YamlReader::number(const YAML::Node& node, const std::string& what, long long low, long long high) const {
  // What fits a long long: more is past every bound a scenario has.
  constexpr std::size_t kMostDigits = 18, kMostHexDigits = 15;
  const std::string written = node.IsScalar() ? node.Scalar() : "";
  // A bare "0x" is too short to count as hexadecimal and fails below on its x.
  const bool hex = written.size() > 2 && written[0] == '0' && (written[1] == 'x' || written[1] == 'X');
  const std::string digits = hex ? written.substr(2) : written;
  // Checked here because std::stoll would take a sign, leading blanks and trailing letters. A
  // negative number is therefore refused as no number, whatever `low` is.
  const bool valid = !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (!node.IsScalar() || !valid)
    fail(node, "expected a number (decimal, or hexadecimal after 0x) for " + what + ", got " +
                   (node.IsScalar() ? shown_text(written) : std::string("no text")));
  // Leading zeros do not count towards the digit limit and do not mean octal: "010" is ten, and
  // "000" becomes "0".
  const std::size_t first = digits.find_first_not_of('0');
  const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
  // 18 decimal digits stay below 10^18 and 15 hexadecimal ones take 60 bits, so std::stoll cannot
  // overflow. Longer numbers become empty and get the same range message as other values out of
  // bounds.
  const std::optional<long long> value =
      significant.size() > (hex ? kMostHexDigits : kMostDigits)
          ? std::nullopt
          : std::optional<long long>(std::stoll(significant, nullptr, hex ? 16 : 10));
  if (!value || *value < low || *value > high) fail(node, fmt::format("{} is {} to {}, not {}", what, low, high, written));
  return *value;
}

bool YamlReader::flag(const YAML::Node& node, const std::string& what) const {
  // Anything but a scalar becomes an empty text, which matches no word below and so fails. The
  // words are compared exactly: "On" and "yes" are refused.
  const std::string written = node.IsScalar() ? node.Scalar() : "";
  if (written == "1" || written == "true" || written == "on" || written == "high") return true;
  if (written == "0" || written == "false" || written == "off" || written == "low") return false;
  fail(node, "expected on/off (true/false, 1/0, high/low) for " + what + ", got " + shown_text(written));
}

std::chrono::nanoseconds YamlReader::duration(const YAML::Node& node, const std::string& what,
                                              std::chrono::nanoseconds most) const {
  const std::string written = node.IsScalar() ? node.Scalar() : "";
  const auto parsed = parse_duration_text(written);
  if (!parsed) fail(node, "expected a duration such as 200ms, 5s or 50us for " + what + ", got " + shown_text(written));
  if (*parsed > most)
    fail(node, fmt::format("{} is at most {} s, not {}", what,
                           std::chrono::duration_cast<std::chrono::seconds>(most).count(), written));
  return *parsed;
}

// Unlike Fields, this neither merges << nor refuses a repeated key; a << with a map under it fails
// as no text.
std::vector<std::pair<std::string, std::string>> YamlReader::pairs(const YAML::Node& node,
                                                                   const std::string& what) const {
  if (!node.IsMap()) fail(node, "expected a map of texts for " + what);
  std::vector<std::pair<std::string, std::string>> all;
  for (auto it = node.begin(); it != node.end(); ++it) all.emplace_back(text(it->first, what), text(it->second, what));
  return all;
}

// An empty list gives no items, but a key left without a value is null and fails.
std::vector<YAML::Node> YamlReader::items(const YAML::Node& node, const std::string& what) const {
  if (!node.IsSequence()) fail(node, "expected a list for " + what);
  return {node.begin(), node.end()};
}

}  // namespace qx9::scenario
