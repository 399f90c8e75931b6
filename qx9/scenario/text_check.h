// One check of a text (a body, a console, a diagnostic line): the whole text, a
// part it holds or must not hold, or a regular expression (RE2's syntax, searched
// anywhere in the text). A failure says what was expected and shows the stretch of
// the text nearest to it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace qx9::scenario {

struct TextCheck {
  enum class Kind { kWhole, kContains, kNotContains, kMatches };
  Kind kind = Kind::kWhole;
  std::string text;                        // the text, or the expression as written
  std::shared_ptr<const re2::RE2> pattern;  // kMatches only

  static TextCheck whole(std::string text) { return {Kind::kWhole, std::move(text), nullptr}; }
  static TextCheck containing(std::string text) { return {Kind::kContains, std::move(text), nullptr}; }
  static TextCheck not_containing(std::string text) { return {Kind::kNotContains, std::move(text), nullptr}; }
  // Throws std::invalid_argument with the reason when `expression` is none.
  static TextCheck matching(std::string expression);

  bool holds(std::string_view got) const;
  // Why `got` fails it, with `what` ("body", "console") in front; lines after the first
  // say what was expected and show the stretch of `got` nearest to it.
  std::string failure(const std::string& what, std::string_view got) const;
  // What a report line says of it: is "..." / has "..." / lacks "..." / matches /.../.
  std::string summary() const;
};

}  // namespace qx9::scenario
