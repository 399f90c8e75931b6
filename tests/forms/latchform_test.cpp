/*
 * Posts form data to latchform's io.cgi and checks three results together: the answer, the request
 * record and the writes that reach the two simulated output latches. The probe in post_io fills
 * the record with recognisable values, and expect_answer tests whether they were replaced for a
 * page or left alone for a 204. Write counts and heap counters run on during a test, so the table
 * test compares them before and after each post. A further test lets each allocation fail in turn
 * and requires that no latch is written.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cgi/CGI.h"
#include "tests/forms/latchform_pages.h"
#include "tests/support/simulated_controller.h"

int latchform_main(int argc, char* argv[]);

namespace qx9 {
namespace {

using testing::visible;

using namespace testing::latchform_pages;

// What the server leaves in the record before the call; a code 6 answer keeps it.
const FarPtr<const char> kServersBuffer(0x1234, 0x0010);
constexpr std::int32_t kServersLength = 77;

class LatchformTest : public testing::SimulatedController {
 protected:
  // The data type, buffer pointer and length are given values the function must replace when it
  // answers a page and must keep when it does not.
  testing::Answer post_io(const std::string& body, rpCgi* record) {
    const testing::Probe probe{[](rpCgi& sent) {
                                    sent.fDataType = CGI_DATA_WML;
                                    sent.fResponseBufferPtr = kServersBuffer;
                                    sent.fResponseBufferLength = kServersLength;
                                    sent.fResponseState = 0x1234;
                                    sent.fObjectDate = 0xCAFEF00D;
                                  },
                                  record};
    return serve(post("/io.cgi", body), &probe);
  }
  // Pages answered with code 0, or 204 without a page when `page` is empty.
  void expect_answer(const testing::Answer& answer, const rpCgi& record, const std::optional<std::string>& page) {
    EXPECT_EQ(std::int16_t{record.fResponseState}, 0x1234);
    EXPECT_EQ(std::uint32_t{record.fObjectDate}, 0xCAFEF00Du);
    // Without a page there is no content type or body to compare, so this branch checks the
    // untouched record and returns.
    if (!page) {
      EXPECT_EQ(answer.status, 204);
      EXPECT_EQ(std::int16_t{record.fHttpResponse}, CGI_RESPONSE_NO_PAGE);
      EXPECT_EQ(record.fResponseBufferPtr, kServersBuffer) << "left as the server passed it";
      EXPECT_EQ(std::int32_t{record.fResponseBufferLength}, kServersLength) << "left as the server passed it";
      EXPECT_EQ(std::int16_t{record.fDataType}, CGI_DATA_WML) << "not written";
      return;
    }
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "text/html");
    EXPECT_EQ(visible(answer.body), visible(*page));
    EXPECT_EQ(std::int16_t{record.fHttpResponse}, CGI_RESPONSE_PAGE);
    EXPECT_EQ(std::int32_t{record.fResponseBufferLength}, static_cast<std::int32_t>(page->size()));
  }
  // Counts writes rather than values, so writing a latch twice, or writing the value it already
  // holds, is noticed.
  std::size_t writes(std::size_t latch) { return controller().boards().latches().write_count(latch); }
};

TEST_F(LatchformTest, ConsoleOfAWholeRun) {
  testing::WholeRun run = run_to_end("latchform", latchform_main);
  // The build date and time change with each build, so they are replaced by a fixed text. If the
  // line lacks the expected form it stays as it is and the comparison fails.
  run.console = with_build_line_shown(run.console);
  EXPECT_EQ(run, (testing::WholeRun{0, 300,
                                    kStartLine + kBuildLineShown + kCopyrightLine +
                                        "\r\nio.cgi removed\r\n\r\nExit program\r\n",
                                    {}}));
  // Running the program without a post must not touch the outputs.
  EXPECT_EQ(writes(0) + writes(1), 0u);
}

TEST_F(LatchformTest, EachPostWritesOneByteToTheSelectedLatch) {
  const std::string k97(97, '0'), k98(98, '0');
  struct Case {
    const char* name;
    std::string body;
    int latch;  // 0 (port 0x100), 1 (port 0x101), -1 none written
    std::uint8_t byte;
    std::optional<std::string> line;  // the confirmation line; none: code 6
  };
  // Numbers keep their low 16 bits and the latch receives the low byte of that. 65537 is 0x10001
  // and becomes 1; -32769 becomes 0x7FFF, shown as 32767 and written as 0xFF; 300 is 0x12C and
  // writes 0x2C, which is 44. Value is converted after all items are read, since a Format=Hex that
  // follows it still applies. IO 2 selects the second latch and any other number the first. A text
  // of 98 zeros and "42" loses its last character, which leaves 4.
  const Case cases[] = {
      {"255 to IO 1", "Value=255&IO=1&Confirm=on", 0, 0xFF, confirmation(255, 1)},
      {"FF Hex to IO 2", "Value=FF&Format=Hex&IO=2&Confirm=on", 1, 0xFF, confirmation(255, 2)},
      {"hex in lower case keeps decimal", "Value=10&Format=hex&IO=2&Confirm=on", 1, 10, confirmation(10, 2)},
      {"only \"Hex\" itself", "Value=10&Format=HEX&Format=Hex+&IO=2&Confirm=on", 1, 10, confirmation(10, 2)},
      {"Format after Value", "Value=1A&IO=2&Confirm=on&Format=Hex", 1, 0x1A, confirmation(26, 2)},
      {"nothing turns Hex back", "Value=10&Format=Hex&Format=Dec&IO=1&Confirm=on", 0, 0x10, confirmation(16, 1)},
      {"300 keeps its low byte", "Value=300&IO=1&Confirm=on", 0, 44, confirmation(300, 1)},
      {"-1", "Value=-1&IO=2&Confirm=on", 1, 0xFF, confirmation(-1, 2)},
      {"IO 0", "Value=1&IO=0&Confirm=on", 0, 1, confirmation(1, 0)},
      {"IO 3", "Value=3&IO=3&Confirm=on", 0, 3, confirmation(3, 3)},
      {"IO -2", "Value=4&IO=-2&Confirm=on", 0, 4, confirmation(4, -2)},
      {"two Value items: the later", "Value=1&Value=2&IO=2&Confirm=on", 1, 2, confirmation(2, 2)},
      {"a later IO converts again", "IO=2&IO=1&Value=5&Confirm=on", 0, 5, confirmation(5, 1)},
      {"no Confirm: written, no page", "Value=7&IO=2", 1, 7, std::nullopt},
      {"Confirm without a value", "Value=8&IO=1&Confirm", 0, 8, confirmation(8, 1)},
      {"Confirm empty", "Confirm=&Value=9&IO=2", 1, 9, confirmation(9, 2)},
      {"names: whole and case-sensitive",
       "value=5&Values=6&Val=7&Value=8&io=2&IO2=2&IO=1&confirm=on&Confirmed=on", 0, 8, std::nullopt},
      {"decoded before matching", "Val%75e=%46F&Form%61t=H%65x&I%4F=%32&C%6Fnfirm=on", 1, 0xFF, confirmation(255, 2)},
      {"'+' is a blank, leading blanks skipped", "Value=+++12&IO=+2&Confirm=on", 1, 12, confirmation(12, 2)},
      {"sign and 0x prefix", "Value=-0x10&Format=Hex&IO=%2B2&Confirm=on", 1, 0xF0, confirmation(-16, 2)},
      {"conversion stops at the first other character", "Value=12abc&IO=2x&Confirm=on", 1, 12, confirmation(12, 2)},
      {"no Value: 0", "IO=2&Confirm=on", 1, 0, confirmation(0, 2)},
      {"no IO: 0, port 0x100", "Value=5&Confirm=on", 0, 5, confirmation(5, 0)},
      {"unconvertible: 0", "Value=abc&IO=two&Confirm=on", 0, 0, confirmation(0, 0)},
      {"not a hex digit", "Value=G1&Format=Hex&IO=2&Confirm=on", 1, 0, confirmation(0, 2)},
      {"a later unconvertible IO is 0", "IO=2&IO=zz&Value=6&Confirm=on", 0, 6, confirmation(6, 0)},
      {"only a sign", "Value=-&IO=2&Confirm=on", 1, 0, confirmation(0, 2)},
      {"above 16 bits", "Value=65537&IO=65538&Confirm=on", 1, 1, confirmation(1, 2)},
      {"below 16 bits", "Value=-32769&IO=1&Confirm=on", 0, 0xFF, confirmation(32767, 1)},
      {"far above: 10^20-1", "Value=99999999999999999999&IO=1&Confirm=on", 0, 0xFF, confirmation(-1, 1)},
      {"hex above 16 bits", "Value=123456&Format=Hex&IO=1&Confirm=on", 0, 0x56, confirmation(0x3456, 1)},
      {"99 characters of value text fit", "Value=" + k97 + "42&IO=1&Confirm=on", 0, 42, confirmation(42, 1)},
      {"a longer text is cut to 99", "Value=" + k98 + "42&IO=1&Confirm=on", 0, 4, confirmation(4, 1)},
      {"one item", "Value=5", 0, 5, std::nullopt},
      {"one item: Confirm", "Confirm=on", 0, 0, confirmation(0, 0)},
      {"no form data", "", -1, 0, std::nullopt},
  };
  clock().at("latchform", 1, [&](ProgramTask& task) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // `taken` is a single number although it shares the declaration with the array. Both are
      // read before the post, because the counters are not reset between cases.
      const std::size_t before[] = {writes(0), writes(1)}, taken = task.heap().allocations();
      rpCgi record{};
      const testing::Answer answer = post_io(c.body, &record);
      // A case without a confirmation line expects no page at all, not a page with the line left
      // out.
      expect_answer(answer, record, c.line ? std::optional(kHead + *c.line + kTail) : std::nullopt);
      // Both latches are checked each time, so a write to the wrong one fails the case even if the
      // right one was written too.
      for (std::size_t latch = 0; latch < 2; ++latch) {
        EXPECT_EQ(writes(latch) - before[latch], c.latch == static_cast<int>(latch) ? 1u : 0u) << "latch " << latch;
      }
      // With no latch written there is no byte to compare, and -1 must not be turned into an
      // index.
      if (c.latch >= 0) {
        EXPECT_EQ(controller().boards().latches().latch(static_cast<std::size_t>(c.latch)), c.byte);
      }
      EXPECT_EQ(task.heap().allocations() - taken, c.body.empty() ? 0u : 3u) << "50, 250 and 8 bytes";
      EXPECT_EQ(task.heap().blocks_in_use(), 0u);
    }
  });
  EXPECT_EQ(run("latchform", latchform_main), 0);
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(LatchformTest, ExhaustedHeapAnswersTheFailurePageWithoutTouchingALatch) {
  clock().at("latchform", 1, [&](ProgramTask& task) {
    // The second body has no Confirm and would normally get no page; when memory runs out it must
    // still be answered with the failure page.
    for (const std::string body : {"Value=5&IO=2&Confirm=on", "Value=5&IO=2"}) {
      for (unsigned nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(body + ", allocation " + std::to_string(nth) + " fails");
        const std::size_t taken = task.heap().allocations();
        // Counts from this point: for nth = 3 two blocks are granted and the third is refused, so
        // the counter rises by 2 and both blocks must be released.
        task.heap().fail_allocation(nth);
        rpCgi record{};
        expect_answer(post_io(body, &record), record, kHead + kMemoryFailed + kTail);
        EXPECT_EQ(task.heap().allocations() - taken, nth - 1) << "no request after the failed one";
        EXPECT_EQ(task.heap().blocks_in_use(), 0u);
        // Absolute counts work here because no post has succeeded yet in this test. The successful
        // post therefore has to stay after the loops.
        EXPECT_EQ(writes(0) + writes(1), 0u);
      }
    }
    rpCgi record{};
    // The same body now goes through, which shows that the earlier failures left nothing behind
    // that blocks a later write.
    expect_answer(post_io("Value=5&IO=2&Confirm=on", &record), record, kHead + confirmation(5, 2) + kTail);
    EXPECT_EQ(controller().boards().latches().latch(1), 5);
  });
  EXPECT_EQ(run("latchform", latchform_main), 0);
  EXPECT_TRUE(diagnostics().empty());
}

}  // namespace
}  // namespace qx9
