/*
 * Lends and returns groups of blocks one at a time through lend() and give_back().
 */
#include "qx9/machine/memory.h"

namespace qx9 {

void Memory::lend_all(std::span<const Lending> blocks, std::span<FarAddress> into) {
  std::size_t lent = 0;
  try {
    for (; lent < blocks.size(); ++lent)
      into[lent] = lend(blocks[lent].host, blocks[lent].size, blocks[lent].access, blocks[lent].label);
  } catch (...) {
    // `lent` counts completed loans, so a failure at index 2 gives back 1, then 0.
    give_back_all(into.first(lent));
    throw;
  }
}

void Memory::give_back_all(std::span<const FarAddress> addresses) {
  for (std::size_t i = addresses.size(); i-- > 0;) give_back(addresses[i]);
}

}  // namespace qx9
