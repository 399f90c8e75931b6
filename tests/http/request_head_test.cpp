#include "qx9/http/request_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qx9 {
namespace {

// The verdict once the bytes have arrived `piece` at a time, as a slow client
// sends them.
HeadVerdict in_pieces(std::string_view bytes, std::size_t piece) {
  HeadCheck check;
  HeadVerdict verdict;
  for (std::size_t received = 0; verdict.kind == HeadVerdict::Kind::kIncomplete && received < bytes.size();) {
    received = std::min(bytes.size(), received + piece);
    verdict = check.check(bytes.substr(0, received));
  }
  return verdict;
}

// Header lines of exactly `bytes` bytes in all, each counted with its CR LF.
std::string headers_of(std::size_t bytes) {
  const std::string host = "Host: c\r\n";
  return host + "X-Fill: " + std::string(bytes - host.size() - 10, 'f') + "\r\n";
}

struct CutCase {
  std::string name;
  std::string bytes;
  HeadVerdict::Kind kind;
  int status;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class HeadCheckTest : public ::testing::TestWithParam<CutCase> {};

// However the bytes were cut, byte by byte or at once, the verdict is the same.
TEST_P(HeadCheckTest, GivesOneVerdictHoweverTheBytesArrive) {
  const CutCase& c = GetParam();
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
    SCOPED_TRACE(piece);
    const HeadVerdict verdict = in_pieces(c.bytes, piece);
    EXPECT_EQ(verdict.kind, c.kind) << verdict.reason;
    EXPECT_EQ(verdict.status, c.status) << verdict.reason;
  }
}

const std::string kLongTarget(kMaxRequestLineBytes, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cuts, HeadCheckTest,
    ::testing::Values(
        CutCase{"HeadersFillingTheLimit", "GET / HTTP/1.1\r\n" + headers_of(kMaxHeaderBytes) + "\r\n",
                HeadVerdict::Kind::kComplete, 0},
        CutCase{"HeadersOneByteOverTheLimit", "GET / HTTP/1.1\r\n" + headers_of(kMaxHeaderBytes + 1) + "\r\n",
                HeadVerdict::Kind::kRefused, 431},
        CutCase{"OverlongHeaderEndedByLfAlone", "GET / HTTP/1.1\r\nHost: c\r\nX: " + kLongTarget + kLongTarget + "\n",
                HeadVerdict::Kind::kRefused, 431},
        CutCase{"OverlongRequestLineEndedByLfAlone", "GET /" + kLongTarget + " HTTP/1.1\n",
                HeadVerdict::Kind::kRefused, 414},
        CutCase{"RequestLineFillingTheLimit",
                "GET /" + kLongTarget.substr(0, kMaxRequestLineBytes - 14) + " HTTP/1.1\r\nHost: c\r\n\r\n",
                HeadVerdict::Kind::kComplete, 0},
        CutCase{"ShortLineEndedByLfAlone", "GET / HTTP/1.1\n", HeadVerdict::Kind::kRefused, 400}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace qx9
