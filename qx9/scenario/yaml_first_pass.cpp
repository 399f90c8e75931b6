/*
 * Adds up what a document would take once its aliases are expanded, without expanding them. Each
 * node is first counted in its parent by child(), then its bytes are added; open_ holds the lists
 * and maps not yet closed. When an anchored node ends, its total goes into sizes_, and a later
 * alias adds that total in one step. The first bound passed throws, which ends the parse.
 */
#include "qx9/scenario/yaml_first_pass.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qx9::scenario {
namespace {

class FirstPass : public YAML::EventHandler {
 public:
  FirstPass(const YamlReader& reader, const std::optional<ListBound>& top_list) : reader_(reader), top_list_(top_list) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    child(mark, "");
    leaf(mark, anchor, 0);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    child(mark, value);
    leaf(mark, anchor, value.size());
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // True only when top_list_ holds a value, so it can be dereferenced here. The aliased list was
    // written elsewhere, where its items were not held to this bound, so its recorded length is
    // checked instead.
    if (child(mark, "")) {
      const auto length = lengths_.find(anchor);
      if (length != lengths_.end() && length->second > top_list_->most) reader_.fail(mark, top_list_->refusal);
    }
    // A node still open has no total in sizes_ yet, so this has to come before the lookup.
    if (std::any_of(open_.begin(), open_.end(), [anchor](const Open& open) { return open.anchor == anchor; }))
      reader_.fail(mark, "an alias inside the node its anchor names: it would never end");
    const auto size = sizes_.find(anchor);
    // Totals include the aliases inside them: if `a` comes to N bytes, a list `b` of ten aliases
    // to it records 10N plus its own node, and ten aliases to `b` add over 100N.
    add(mark, size == sizes_.end() ? kNodeBytes : size->second);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    // child() runs before open() pushes the list, so it still finds the parent on top of open_.
    open(mark, anchor, false, child(mark, ""));
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    child(mark, "");
    open(mark, anchor, true, false);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    YAML::anchor_t anchor;
    std::size_t start;  // bytes counted before it
    bool map;
    bool bounded;       // the list top_list_ bounds
    std::size_t children = 0;
    std::string key;    // a map's last key
  };

  // A node begins in the innermost open one: `text` is its own for a scalar.
  // Whether it is the value top_list_ names.
  bool child(const YAML::Mark& mark, const std::string& text) {
    if (open_.empty()) return false;
    Open& parent = open_.back();
    // In a map, keys and values both count as children: even indexes are keys, odd ones the value
    // of the key before.
    const std::size_t index = parent.children++;
    if (parent.bounded && parent.children > top_list_->most) reader_.fail(mark, top_list_->refusal);
    // Only the outermost map is looked at; the same key deeper down has no bound.
    if (!top_list_ || !parent.map || open_.size() != 1) return false;
    if (index % 2 == 0) {
      parent.key = text;
      return false;
    }
    return parent.key == top_list_->key;
  }
  void add(const YAML::Mark& mark, std::size_t bytes) {
    expanded_ += bytes;
    if (expanded_ > kMaxExpandedBytes)
      reader_.fail(mark, fmt::format("a scenario comes to at most {} MB with its aliases expanded; this goes past it",
                                     kMaxExpandedBytes / (1024 * 1024)));
  }
  void leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t bytes) {
    const std::size_t before = expanded_;
    add(mark, kNodeBytes + bytes);
    if (anchor != YAML::NullAnchor) sizes_[anchor] = expanded_ - before;
  }
  void open(const YAML::Mark& mark, YAML::anchor_t anchor, bool map, bool bounded) {
    if (open_.size() >= kMaxDepth) reader_.fail(mark, fmt::format("nested deeper than {} levels", kMaxDepth));
    add(mark, kNodeBytes);
    // add() has already counted this node, so its start is set back by kNodeBytes and the total
    // taken in close() includes the node itself.
    open_.push_back({anchor, expanded_ - kNodeBytes, map, bounded, 0, {}});
  }
  void close() {
    // A reference into open_, so it must not be used after pop_back().
    const Open& done = open_.back();
    if (done.anchor != YAML::NullAnchor) {
      sizes_[done.anchor] = expanded_ - done.start;
      if (!done.map) lengths_[done.anchor] = done.children;
    }
    open_.pop_back();
  }

  const YamlReader& reader_;
  const std::optional<ListBound>& top_list_;
  std::size_t expanded_ = 0;
  std::map<YAML::anchor_t, std::size_t> sizes_, lengths_;  // of anchored nodes, lengths of lists
  std::vector<Open> open_;
};

}  // namespace

void first_pass(const YamlReader& reader, std::string_view text, const std::optional<ListBound>& top_list) {
  std::istringstream in{std::string(text)};
  YAML::Parser parser(in);
  FirstPass pass(reader, top_list);
  parser.HandleNextDocument(pass);
}

}  // namespace qx9::scenario
