#include "qx9/scenario/common_stretch.h"

#include <cstdint>
#include <unordered_map>

namespace qx9::scenario {
namespace {

constexpr std::uint64_t kBase = 1'000'003;

// Rolling hashes of every window of `length` bytes, window by window.
class Windows {
 public:
  Windows(std::string_view text, std::size_t length) : text_(text), length_(length) {
    for (std::size_t i = 0; i < length; ++i) {
      hash_ = hash_ * kBase + static_cast<unsigned char>(text[i]);
      if (i > 0) top_ *= kBase;
    }
  }
  std::uint64_t hash() const { return hash_; }
  bool next() {
    if (at_ + length_ >= text_.size()) return false;
    hash_ = (hash_ - top_ * static_cast<unsigned char>(text_[at_])) * kBase +
            static_cast<unsigned char>(text_[at_ + length_]);
    ++at_;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  std::string_view text_;
  std::size_t length_;
  std::uint64_t hash_ = 0, top_ = 1;
  std::size_t at_ = 0;
};

// A stretch of `length` bytes both texts have, the first in `text`; none: length 0.
CommonStretch shared_of_length(std::string_view wanted, std::string_view text, std::size_t length) {
  std::unordered_multimap<std::uint64_t, std::size_t> starts;
  Windows in_wanted(wanted, length);
  do {
    starts.emplace(in_wanted.hash(), in_wanted.at());
  } while (in_wanted.next());
  Windows in_text(text, length);
  do {
    const auto [first, last] = starts.equal_range(in_text.hash());
    for (auto it = first; it != last; ++it) {
      if (wanted.substr(it->second, length) == text.substr(in_text.at(), length))
        return {it->second, in_text.at(), length};
    }
  } while (in_text.next());
  return {};
}

}  // namespace

CommonStretch longest_common_stretch(std::string_view wanted, std::string_view text) {
  // A stretch of n shared bytes holds one of every shorter length: search the length.
  CommonStretch best;
  std::size_t low = 1, high = std::min(wanted.size(), text.size());
  while (low <= high) {
    const std::size_t length = low + (high - low) / 2;
    const CommonStretch found = shared_of_length(wanted, text, length);
    if (found.length == 0) {
      high = length - 1;
    } else {
      best = found;
      low = length + 1;
    }
  }
  return best;
}

}  // namespace qx9::scenario
