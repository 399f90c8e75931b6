// The memory a connection lends its answers: blocks kept from one answer to the
// next, so a page of the size served before costs no allocation. What an answer
// was given stays put until the next answer begins.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qx9 {

class AnswerMemory {
 public:
  char* allocate(std::size_t size);
  // The next answer begins: everything lent before is free again; only the
  // largest block is kept.
  void reset();
  // Gives everything back (a connection that only streams from now on).
  void release();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::size_t used_ = 0;  // of the last block
};

}  // namespace qx9
