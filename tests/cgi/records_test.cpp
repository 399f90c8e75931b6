/*
 * Pins the byte layout of the CGI records by filling their fields with known values and comparing
 * the raw memory. Mostly the values are chosen so that the bytes count upwards in memory, which
 * makes a swapped, shifted or padded field visible at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cgi/CGI.h"

namespace {

// Copies the object's memory as it stands, so padding between fields would show up as extra bytes.
template <class Record>
std::vector<unsigned char> bytes_of(const Record& record) {
  std::vector<unsigned char> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// The server reads the records at fixed offsets, little-endian, far addresses as
// offset word then segment word.
TEST(Records, RequestRecordBytesSitWhereTheServerReadsThem) {
  rpCgi record{};
  record.fConnectionId = 0x11;
  record.fHttpRequest = 0x0203;
  // FarPtr takes the segment first but stores the offset first: segment 0x0504 and offset 0x0706
  // become 06 07 04 05.
  record.fPathPtr = FarPtr<const char>(0x0504, 0x0706);
  record.fArgumentBufferLength = 0x0C0B0A09;
  record.fRemoteIPPtr = FarPtr<const std::int32_t>(0x1413, 0x1211);
  record.fHttpResponse = 0x1615;
  record.fDataType = 0x1817;
  record.fResponseBufferPtr = FarPtr<const char>(0x1C1B, 0x1A19);
  record.fResponseBufferLength = 0x201F1E1D;
  record.fHostIndex = 0x2221;
  const std::vector<unsigned char> bytes = bytes_of(record);
  // Must stop the test on failure: the last slice below ends at 65 + 2 = 67, past the end of a
  // shorter record.
  ASSERT_EQ(bytes.size(), 67u);
  const std::vector<std::pair<std::size_t, std::vector<unsigned char>>> expected = {
      {0, {0x11}},
      {1, {0x03, 0x02}},
      {3, {0x06, 0x07, 0x04, 0x05}},
      {31, {0x09, 0x0A, 0x0B, 0x0C}},
      {43, {0x11, 0x12, 0x13, 0x14}},
      {49, {0x15, 0x16}},
      {51, {0x17, 0x18}},
      {53, {0x19, 0x1A, 0x1B, 0x1C}},
      {57, {0x1D, 0x1E, 0x1F, 0x20}},
      {65, {0x21, 0x22}},
  };
  for (const auto& [offset, want] : expected) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(offset + want.size())),
              want);
  }
}

TEST(Records, EntryAndFormItemBytes) {
  // Four bytes of path, two of method and four of function address, ten in all with no gap.
  CGI_Entry entry{FarPtr<const char>(0x0403, 0x0201), 0x0605, FarCode(0x0A09, 0x0807)};
  EXPECT_EQ(bytes_of(entry),
            (std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}));
  FormItem item{FarPtr<char>(0x0403, 0x0201), FarPtr<char>(0x0807, 0x0605)};
  EXPECT_EQ(bytes_of(item), (std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
}

}  // namespace
