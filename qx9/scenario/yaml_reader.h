// The reading of a scenario's YAML, node by node: every mistake is one
// ScenarioError naming the file, the line and column, and what was expected there.
// Maps take each key once; "<<" merges a map (or a list of maps) whose keys the map
// does not give itself, and keys that begin with "x-" are left to the writer, so an
// anchor can hold what several steps share.
#pragma once

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx9::scenario {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most bytes a document may come to once every alias is expanded, counting 64
// for each node beside its text: so a file of a few aliased texts cannot take the
// memory or the time of gigabytes.
inline constexpr std::size_t kMaxExpandedBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kNodeBytes = 64;
// The deepest maps and lists nest, the top map counting as one: a scenario needs
// a handful.
inline constexpr std::size_t kMaxDepth = 64;

// A bound on the items of the list a key of the top map gives, refused with
// `refusal` at the first item past it (or at an alias of a longer list).
struct ListBound {
  std::string key;
  std::size_t most = 0;
  std::string refusal;
};

class YamlReader {
 public:
  explicit YamlReader(std::filesystem::path file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const YAML::Mark& mark, const std::string& what) const;
  [[noreturn]] void fail(const YAML::Node& at, const std::string& what) const { fail(at.Mark(), what); }

  // The document of `text`, refused before its tree is built past kMaxExpandedBytes
  // at the alias (or the text) that goes past it, past kMaxDepth at the map or list
  // too deep, and past `top_list` (yaml_first_pass.h).
  YAML::Node load(std::string_view text, const std::optional<ListBound>& top_list = std::nullopt) const;

  // A map's keys, each to be taken once.
  class Fields {
   public:
    Fields(const YamlReader& reader, const YAML::Node& map, std::string what, std::vector<std::string> known);
    std::optional<YAML::Node> take(const std::string& key) const;
    YAML::Node need(const std::string& key) const;
    const YAML::Node& node() const { return map_; }

   private:
    void add(const YAML::Node& map, bool merged);

    const YamlReader& reader_;
    YAML::Node map_;
    std::string what_;
    std::vector<std::string> known_;
    std::map<std::string, YAML::Node> fields_;
  };

  std::string text(const YAML::Node& node, const std::string& what, std::size_t most = kMaxTextBytes) const;
  // Decimal, or hexadecimal after 0x, within [low, high].
  long long number(const YAML::Node& node, const std::string& what, long long low, long long high) const;
  bool flag(const YAML::Node& node, const std::string& what) const;
  // Digits and a unit (us, ms, s), at most `most`.
  std::chrono::nanoseconds duration(const YAML::Node& node, const std::string& what,
                                    std::chrono::nanoseconds most) const;
  std::vector<std::pair<std::string, std::string>> pairs(const YAML::Node& node, const std::string& what) const;
  std::vector<YAML::Node> items(const YAML::Node& node, const std::string& what) const;

  const std::filesystem::path& file() const { return file_; }

  // The longest text a scenario gives: a body, a file's contents, a part to find.
  static constexpr std::size_t kMaxTextBytes = 4 * 1024 * 1024;

 private:
  std::filesystem::path file_;
};

// A text shown in a message: quoted, escaped, cut.
std::string shown_text(const std::string& text);
// A joined list of names, for "expected one of".
std::string one_of(const std::vector<std::string>& names);

}  // namespace qx9::scenario
