// The longest stretch of bytes two texts share, which tells where in a long text
// the part a check looked for came nearest.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx9::scenario {

struct CommonStretch {
  std::size_t in_wanted = 0;  // where it begins in each text
  std::size_t in_text = 0;
  std::size_t length = 0;  // 0: the texts share no byte
};

// The longest, the first in `text` of those as long; O((|wanted| + |text|) log |wanted|).
CommonStretch longest_common_stretch(std::string_view wanted, std::string_view text);

}  // namespace qx9::scenario
