/*
 * Checks that each far heap block is a segment of its own, that a byte limit or a chosen failure
 * turns an allocation into null, and that bad frees and leaks are reported. The first fixture
 * builds heaps directly on its own segment table. The second runs farmalloc and farfree inside a
 * simulated program and reads the diagnostics once it has ended.
 */
#include "qx9/os/far_heap.h"

#include <gtest/gtest.h>

#include "cgi/CGI.h"
#include "qx9/machine/protection_fault.h"
#include "tests/support/simulated_controller.h"

namespace qx9 {
namespace {

class FarHeapTest : public ::testing::Test {
 protected:
  SegmentTable segments;
  const SegmentTable::Scope scope{&segments};
  testing::Said said;
};

TEST_F(FarHeapTest, EachBlockIsItsOwnSegment) {
  FarHeap heap("test", segments, said.diagnostics);
  const auto block = far_cast<char>(heap.allocate(10));
  block[9] = 'x';
  EXPECT_THROW(block[10], GeneralProtectionFault);
  heap.free(block);
  EXPECT_THROW(block[0], GeneralProtectionFault) << "a freed block faults";
  EXPECT_EQ(heap.blocks_in_use(), 0u);
}

TEST_F(FarHeapTest, LimitAndChosenFailure) {
  FarHeap heap("test", segments, said.diagnostics, 100);
  EXPECT_TRUE(heap.allocate(0).is_null());
  EXPECT_TRUE(heap.allocate(101).is_null());
  EXPECT_FALSE(heap.allocate(100).is_null());
  EXPECT_TRUE(heap.allocate(1).is_null()) << "the limit is reached";
  heap.set_limit(1000);
  // The count starts at this call: the next allocation succeeds, the second returns null and the
  // third succeeds again.
  heap.fail_allocation(2);
  EXPECT_FALSE(heap.allocate(1).is_null());
  EXPECT_TRUE(heap.allocate(1).is_null());
  EXPECT_FALSE(heap.allocate(1).is_null()) << "only the chosen one fails";
  // The blocks held are of 100, 1 and 1 bytes, so three blocks and 102 bytes; the refused requests
  // add nothing.
  EXPECT_EQ(heap.release_all(), (std::pair<std::size_t, std::size_t>{3, 102}));
}

class FarHeapProgramTest : public testing::SimulatedController {};

TEST_F(FarHeapProgramTest, LeaksAreReportedAtProgramEnd) {
  within_program([] {
    farmalloc(50);
    farfree(farmalloc(8));
    // An address that is no heap block is reported at the call and the program goes on; the
    // 50-byte block is reported only at the end.
    farfree(MK_FP(0x0EEE, 0));
  }, "leaky");
  EXPECT_EQ(diagnostics(), (std::vector<std::string>{
                               "qx9: leaky: farfree of 0EEE:0000, which is not a heap block of this program",
                               "qx9: leaky: 1 heap block(s) of 50 bytes not freed at program end"}));
}

}  // namespace
}  // namespace qx9
