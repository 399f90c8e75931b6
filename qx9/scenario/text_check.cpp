#include "qx9/scenario/text_check.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <stdexcept>

#include "qx9/scenario/byte_excerpt.h"
#include "qx9/scenario/common_stretch.h"

namespace qx9::scenario {
namespace {

// Bytes shown on each side of the stretch that came nearest.
constexpr std::size_t kAround = 30;
// A part longer than this is looked for by its beginning: the stretch search keeps
// a hash of each window of it.
constexpr std::size_t kSearchedBytes = 4096;
// A text this short is shown whole: the eye finds the place in it.
constexpr std::size_t kShownWhole = 200;
// Shared by chance, not near: shorter stretches are not shown as the nearest.
constexpr std::size_t kNearBytes = 3;

// The stretch of `got` around [from, from + length), with where it stands.
std::string region(std::string_view got, std::size_t from, std::size_t length) {
  const std::size_t begin = from > kAround ? from - kAround : 0;
  const std::size_t end = std::min(got.size(), from + length + kAround);
  return fmt::format("{}{}{} at byte {} of {}", begin > 0 ? "..." : "", escaped(got.substr(begin, end - begin), 400),
                     end < got.size() ? "..." : "", from, got.size());
}

std::string nearest(std::string_view wanted, std::string_view got) {
  if (got.size() <= kShownWhole) return "got:      " + escaped(got, kShownWhole);
  const CommonStretch stretch = longest_common_stretch(wanted.substr(0, kSearchedBytes), got);
  if (stretch.length < std::min(kNearBytes, wanted.size())) return "got:      " + escaped(got, kShownWhole);
  // Lined up so the shared stretch stands where it stands in the part looked for.
  const std::size_t from = stretch.in_text > stretch.in_wanted ? stretch.in_text - stretch.in_wanted : 0;
  const std::size_t length = std::min(wanted.size(), kSearchedBytes);
  return "nearest:  " + region(got, from, std::min(length, got.size() - from));
}

// An expression as written, its control bytes as C writes them (its backslashes
// are its own).
std::string expression_shown(std::string_view expression) {
  std::string shown;
  for (const char c : expression) shown += c == '\\' ? std::string(1, c) : escaped_bytes(std::string_view(&c, 1));
  return shown;
}

}  // namespace

TextCheck TextCheck::matching(std::string expression) {
  RE2::Options options;
  options.set_log_errors(false);
  auto pattern = std::make_shared<const RE2>(expression, options);
  if (!pattern->ok()) throw std::invalid_argument(pattern->error());
  return {Kind::kMatches, std::move(expression), std::move(pattern)};
}

bool TextCheck::holds(std::string_view got) const {
  switch (kind) {
    case Kind::kWhole: return got == text;
    case Kind::kContains: return got.find(text) != std::string_view::npos;
    case Kind::kNotContains: return got.find(text) == std::string_view::npos;
    case Kind::kMatches: return RE2::PartialMatch(re2::StringPiece(got.data(), got.size()), *pattern);
  }
  return false;
}

std::string TextCheck::failure(const std::string& what, std::string_view got) const {
  switch (kind) {
    case Kind::kWhole: return what + " " + difference(text, got);
    case Kind::kContains: return what + ": expected it to contain " + escaped(text) + "\n" + nearest(text, got);
    case Kind::kNotContains:
      return what + ": expected it not to contain " + escaped(text) + "\nfound:    " +
             region(got, got.find(text), text.size());
    case Kind::kMatches:
      return what + ": expected it to match /" + expression_shown(text) + "/\ngot:      " + escaped(got, kShownWhole);
  }
  return what;
}

std::string TextCheck::summary() const {
  switch (kind) {
    case Kind::kWhole: return "is " + escaped(text, 60);
    case Kind::kContains: return "has " + escaped(text, 60);
    case Kind::kNotContains: return "lacks " + escaped(text, 60);
    case Kind::kMatches: return "matches /" + expression_shown(text.substr(0, 60)) + (text.size() > 60 ? "/..." : "/");
  }
  return {};
}

}  // namespace qx9::scenario
