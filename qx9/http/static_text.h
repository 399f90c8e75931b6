// Text that lives as long as the program: a string literal, or a view the caller
// vouches for with StaticText::of (an entry of a static table, an embedded file).
// An answer keeps only a view of its content type and of a static body, so it
// takes nothing else; bytes that do not live that long are copied into the answer.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx9 {

class StaticText {
 public:
  constexpr StaticText() = default;
  // Only a constant: a literal, or a constant array of static storage.
  template <std::size_t N>
  consteval StaticText(const char (&literal)[N]) : text_(literal, N - 1) {}
  // The caller vouches that `text` lives as long as the program.
  static constexpr StaticText of(std::string_view text) { return StaticText(text, Vouched{}); }

  constexpr std::string_view view() const { return text_; }
  constexpr operator std::string_view() const { return text_; }
  constexpr const char* data() const { return text_.data(); }
  constexpr std::size_t size() const { return text_.size(); }
  constexpr bool empty() const { return text_.empty(); }
  friend constexpr bool operator==(StaticText a, std::string_view b) { return a.text_ == b; }

 private:
  struct Vouched {};
  constexpr StaticText(std::string_view text, Vouched) : text_(text) {}
  std::string_view text_;
};

}  // namespace qx9
