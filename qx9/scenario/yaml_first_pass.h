// One pass over a document's parse events before yaml-cpp builds its tree, which
// takes far more than the text (about a kilobyte a node): the first place past a
// bound is refused there, so a file too large in what it expands to, too deep or
// with too long a list is told quickly and in little memory.
#pragma once

#include <optional>
#include <string_view>

#include "qx9/scenario/yaml_reader.h"

namespace qx9::scenario {

// Throws the reader's ScenarioError at the first node past kMaxExpandedBytes,
// past kMaxDepth, an alias inside its own anchor's node, or the first item past
// `top_list`; YAML::Exception for what is no YAML.
void first_pass(const YamlReader& reader, std::string_view text, const std::optional<ListBound>& top_list);

}  // namespace qx9::scenario
