// The debugger's protocol against a fake target: framing, checksums and resends,
// bounds, the commands and their replies, a client that goes away, a second
// client refused.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "qx9/cpu/gdb_stub.h"
#include "tests/cpu/gdb_test_client.h"

namespace qx9::testing {
namespace {

using Event = GdbPacketReader::Event;
using Kind = Event::Kind;
// The fake memory ends at address 0xFFFFF, so 0x100000 is the first address the stub has to
// refuse.
constexpr std::uint32_t kMegabyte = 0x100000;
constexpr auto kBound = GdbTestClient::kBound;

std::vector<Event> read_all(std::string_view bytes) {
  // One reader takes the whole string because its place in a packet carries over from byte to
  // byte. An event comes only from the byte that completes something, so "$g#67" gives nothing
  // until the final 7.
  GdbPacketReader reader;
  std::vector<Event> events;
  for (const char c : bytes) {
    if (auto event = reader.take(c)) events.push_back(*event);
  }
  return events;
}

TEST(GdbPacketReaderTest, FramesChecksumsAndTheStopByte) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
  };
  // The checksum is the sum of the body's bytes modulo 256, in two hex digits. For "m0,4" that is
  // 6d + 30 + 2c + 34 = fd. Noise outside a packet gives no event, while a bad checksum gives one
  // without a body.
  const Case cases[] = {
      {"a packet", "$g#67", {{Kind::kPacket, "g"}}},
      {"upper-case checksum digits", "$m0,4#FD", {{Kind::kPacket, "m0,4"}}},
      {"acknowledgements around", "+$?#3f-", {{Kind::kAck, {}}, {Kind::kPacket, "?"}, {Kind::kNak, {}}}},
      {"a wrong checksum", "$g#68", {{Kind::kBadChecksum, {}}}},
      {"a checksum that is no hex", "$g#6z", {{Kind::kBadChecksum, {}}}},
      {"the stop byte", "\x03", {{Kind::kInterrupt, {}}}},
      {"noise between packets", "xyz$c#63", {{Kind::kPacket, "c"}}},
      {"an empty packet", "$#00", {{Kind::kPacket, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.bytes), c.events);
  }
}

TEST(GdbPacketReaderTest, ABodyThatExactlyFillsTheBoundIsAPacketOneByteMoreIsTooLong) {
  const auto framed = [](std::size_t size) { return frame_packet(std::string(size, 'a')); };
  EXPECT_EQ(read_all(framed(GdbPacketReader::kMaxPacketBytes)),
            (std::vector<Event>{{Kind::kPacket, std::string(GdbPacketReader::kMaxPacketBytes, 'a')}}));
  // An overlong body still gives exactly one event, after its checksum, so the reader has to
  // follow the packet to its end rather than give up where the bound is passed.
  EXPECT_EQ(read_all(framed(GdbPacketReader::kMaxPacketBytes + 1)), (std::vector<Event>{{Kind::kTooLong, {}}}));
  std::string wrong = framed(GdbPacketReader::kMaxPacketBytes + 1);
  // Swapping the last digit between 0 and 1 makes the checksum differ whatever it was. The result
  // shows that a bad checksum is reported ahead of the excess length.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  EXPECT_EQ(read_all(wrong), (std::vector<Event>{{Kind::kBadChecksum, {}}}));
}

TEST(GdbPacketsTest, HexAndEscapes) {
  EXPECT_EQ(frame_packet("OK"), "$OK#9a");
  // The expected string needs its explicit length of 3, since its first byte is a NUL and would
  // otherwise end it at once.
  EXPECT_EQ(from_hex("00ff7A"), std::string("\x00\xff\x7a", 3));
  EXPECT_EQ(from_hex("0"), std::nullopt);
  EXPECT_EQ(from_hex("0g"), std::nullopt);
  EXPECT_EQ(parse_hex("fffff"), 0xFFFFFu);
  // Nine digits do not fit 32 bits, and the answer is no value rather than a truncated one.
  EXPECT_EQ(parse_hex("123456789"), std::nullopt);
  // A } marks the next byte as XORed with 0x20: 03 becomes 23, which is #, and ] (5d) becomes 7d,
  // which is } itself.
  EXPECT_EQ(unescape_binary("a}\x03}]b"), "a#}b");
}

// Plain arrays stand in for the machine, left public so that a test can prepare them before stop()
// and inspect them afterwards. The stub reaches them from the serving thread and there is no lock,
// so look at them only after a reply or a resume has come back.
class FakeTarget : public GdbTarget {
 public:
  // The index is the GdbRegister value, which is also the number in the p and P packets for these
  // registers: 0 is eax, 1 ecx, 8 eip, 10 cs.
  std::array<std::uint32_t, kRegisters> registers{};
  std::vector<std::byte> memory = std::vector<std::byte>(kMegabyte);
  std::vector<DebugPoint> points;

  std::uint32_t read_register(GdbRegister reg) override { return registers[static_cast<std::size_t>(reg)]; }
  void write_register(GdbRegister reg, std::uint32_t value) override {
    registers[static_cast<std::size_t>(reg)] = value;
  }
  std::uint32_t memory_bytes() const override { return kMegabyte; }
  // There is no bounds check here or in write_memory: the stub must cut or refuse a range against
  // memory_bytes() before it calls.
  void read_memory(std::uint32_t address, std::span<std::byte> bytes) override {
    std::copy_n(memory.begin() + address, bytes.size(), bytes.begin());
  }
  void write_memory(std::uint32_t address, std::span<const std::byte> bytes) override {
    std::copy(bytes.begin(), bytes.end(), memory.begin() + address);
  }
  // Each call replaces the whole list, so points holds what the stub last asked for and an empty
  // list means that nothing is set.
  void set_points(const std::vector<DebugPoint>& now) override { points = now; }
};

// The debugger's end of a socket pair, talking to a stub on another thread.
class GdbStubTest : public ::testing::Test {
 protected:
  // make_pair() also fills link_ while client_ is being initialised. That works because link_ is
  // declared before client_ and so is already constructed; with the order reversed, link_'s own
  // initialisation would come after the assignment. The stub is made last, as it needs the link.
  GdbStubTest() : client_(make_pair()) { stub_ = std::make_unique<GdbStub>(*link_, target_); }
  ~GdbStubTest() override {
    // Hanging up comes first: a stub still waiting for a packet then sees the connection end and
    // returns. Waiting first would hang after a test that failed before resuming.
    client_.hang_up();
    if (serving_.valid()) serving_.wait();
  }

  // The stub serves the debugger from a stop, until it resumes.
  void stop(GdbStop why = {}) {
    // The stub blocks while it serves, so it needs a thread of its own while the test plays the
    // debugger. Call resumed() before the next stop(), since it takes the result out of serving_
    // and leaves it free for a new run.
    serving_ = std::async(std::launch::async, [this, why] { return stub_->stopped(why); });
  }
  GdbStub::Resume resumed() {
    EXPECT_EQ(serving_.wait_for(kBound), std::future_status::ready) << "the stub did not resume";
    return serving_.get();
  }

  void send_raw(std::string_view bytes) { client_.send_raw(bytes); }
  std::string next() { return client_.next(); }
  std::string ask(std::string_view body) { return client_.ask(body); }
  void resume_with(std::string_view body) { client_.resume_with(body); }
  // The stop reply sent when the stub stops with a client connected, as framed.
  std::string stop_reply() { return frame_packet(client_.reply()); }

  // Members are destroyed in reverse order, so the stub goes before the link and the target it was
  // built on. Keep target_ and link_ ahead of stub_.
  FakeTarget target_;
  std::unique_ptr<GdbLink> link_;
  std::unique_ptr<GdbStub> stub_;
  GdbTestClient client_;
  std::future<GdbStub::Resume> serving_;

 private:
  int make_pair() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    link_ = std::make_unique<GdbLink>(pair[0]);
    return pair[1];
  }
};

TEST_F(GdbStubTest, AStopIsReportedWithItsSignalThreadAndCause) {
  stop();
  EXPECT_EQ(stop_reply(), frame_packet("T05thread:1;"));
  EXPECT_EQ(ask("?"), "T05thread:1;");
  resume_with("c");
  EXPECT_EQ(resumed(), GdbStub::Resume::kContinue);
  // The second field marks a breakpoint's stop, reported as swbreak.
  stop({GdbSignal::kTrap, true, std::nullopt, 0});
  EXPECT_EQ(stop_reply(), frame_packet("T05swbreak:;thread:1;"));
  resume_with("s");
  EXPECT_EQ(resumed(), GdbStub::Resume::kStep);
  // The watchpoint covers 15046 and 15047. The reply names the last field, the address that was
  // touched, not the start of the watched range.
  stop({GdbSignal::kTrap, false, DebugPoint{DebugPoint::Kind::kWrite, 0x15046, 2}, 0x15047});
  EXPECT_EQ(stop_reply(), frame_packet("T05watch:15047;thread:1;"));
  resume_with("vCont;c");
  EXPECT_EQ(resumed(), GdbStub::Resume::kContinue);
  stop({GdbSignal::kIllegal, false, std::nullopt, 0});
  EXPECT_EQ(stop_reply(), frame_packet("T04thread:1;"));
  // The step is for thread 1 and the bare c for the remaining threads. Thread 1 is the one
  // reported in the stop replies, so the step wins.
  resume_with("vCont;s:1;c");
  EXPECT_EQ(resumed(), GdbStub::Resume::kStep);
}

TEST_F(GdbStubTest, AWrongChecksumIsRefusedAndTheResentPacketAnswered) {
  stop();
  stop_reply();
  // The right checksum for qC is 71 + 43 = b4, so 00 is refused with a minus and no reply follows.
  send_raw("$qC#00");
  EXPECT_EQ(next(), "-");
  EXPECT_EQ(ask("qC"), "QC1");
  // A refused reply is sent again.
  send_raw(frame_packet("qAttached"));
  // The answers are read by hand because ask() would acknowledge the reply, and here it has to be
  // refused first.
  EXPECT_EQ(next(), "+");
  EXPECT_EQ(next(), frame_packet("1"));
  send_raw("-");
  EXPECT_EQ(next(), frame_packet("1"));
  send_raw("+");
  resume_with("c");
  EXPECT_EQ(resumed(), GdbStub::Resume::kContinue);
}

TEST_F(GdbStubTest, AMegabytePacketIsTakenToItsEndAndAnsweredWithAnError) {
  stop();
  stop_reply();
  // The 0x100000 digits stand for 0x80000 bytes, a write that would fit in memory: it is the
  // packet's length that is refused, not its range.
  const std::string huge = frame_packet("M0,80000:" + std::string(0x100000, '0'));
  // So large a send can block until the stub has read most of it. On its own thread it leaves the
  // test free to wait in next(), which has a time limit.
  std::future<void> sending = std::async(std::launch::async, [&] { send_raw(huge); });
  // The plus matters: a minus would ask for the same oversized packet again. The length is
  // reported as a command error instead.
  EXPECT_EQ(next(), "+");
  EXPECT_EQ(next(), frame_packet("E01"));
  send_raw("+");
  sending.wait();
  EXPECT_EQ(target_.memory, std::vector<std::byte>(kMegabyte)) << "nothing written";
  EXPECT_EQ(ask("m0,2"), "0000") << "the next packet is read as usual";
  resume_with("c");
  resumed();
}

TEST_F(GdbStubTest, RegistersAreI386sWithTheFpuZeroAndTheirWritesReachTheTarget) {
  target_.registers = {0x1111, 0x2222, 0x3333, 0x4444, 0xFFFE, 0x0910, 0x0081, 0x0000,
                       0x15140, 0x0202, 0x1504, 0x1504, 0x1504, 0x1504, 0, 0};
  stop();
  stop_reply();
  // Each register is four bytes, lowest first, in the order of the array: eip 0x15140 becomes
  // 40510100. Sixteen registers make 128 digits.
  const std::string general =
      "11110000222200003333000044440000feff0000100900008100000000000000"
      "4051010002020000041500000415000004150000041500000000000000000000";
  // The 224 zeros are 112 bytes: eight x87 registers of 10 bytes and eight control registers of 4.
  EXPECT_EQ(ask("g"), general + std::string(224, '0'));
  // Register numbers in p and P are hex, so p10 is register 16 and p1f register 31.
  EXPECT_EQ(ask("p8"), "40510100");
  EXPECT_EQ(ask("p10"), std::string(20, '0')) << "st0";
  EXPECT_EQ(ask("p1f"), "00000000") << "fop";
  EXPECT_EQ(ask("p32"), "E01") << "past ip";
  EXPECT_EQ(ask("P0=34120000"), "OK");
  EXPECT_EQ(target_.registers[0], 0x1234u);
  EXPECT_EQ(ask("P10=00000000"), "E01") << "no FPU to write";
  // Two bytes for a four-byte register are refused, not widened.
  EXPECT_EQ(ask("P0=3412"), "E01");
  std::string changed = general;
  changed.replace(0, 8, "aaaa0000");
  // The sixteen general registers are enough for a G; the FPU part that g returns may be left off.
  EXPECT_EQ(ask("G" + changed), "OK");
  EXPECT_EQ(target_.registers[0], 0xAAAAu);
  EXPECT_EQ(ask("Gzz"), "E01");
  resume_with("c");
  resumed();
}

// gdb's own ax..di and al..bh are signed: these, named the same and found first,
// are real mode's unsigned view of eax..edi, and IP is eip less CS * 16.
TEST_F(GdbStubTest, RealModeRegistersAreUnsignedViewsThatWriteThroughToTheirWholes) {
  // The values have their high bits set where sign matters: 0x80D3 gives ax, ah and al each a top
  // bit, and 0xFFF4 does so for dx and bp.
  target_.registers = {0x80D3, 0x2222, 0xFFF4, 0x4444, 0xFFFE, 0xFFF4, 0x0081, 0x0000,
                       0x15140, 0x0202, 0x1504, 0x1504, 0x1504, 0x1504, 0, 0};
  stop();
  stop_reply();
  struct Case {
    const char* ask;
    const char* reply;
  };
  const Case reads[] = {
      {"p20", "d380"}, {"p22", "f4ff"}, {"p25", "f4ff"}, {"p27", "0000"},  // ax dx bp di
      {"p28", "d3"},   {"p2c", "80"},   {"p2a", "f4"},   {"p2f", "44"},    // al ah dl bh
      {"p30", "0001"},                                                      // ip: 15140 - 15040
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.ask);
    EXPECT_EQ(ask(c.ask), c.reply);
  }
  EXPECT_EQ(ask("P2c=12"), "OK") << "ah";
  // Only bits 8 to 15 change: 80D3 becomes 12D3, and the write to al then makes it 12AB.
  EXPECT_EQ(target_.registers[0], 0x12D3u);
  EXPECT_EQ(ask("P28=ab"), "OK") << "al";
  EXPECT_EQ(target_.registers[0], 0x12ABu);
  EXPECT_EQ(ask("P21=3412"), "OK") << "cx";
  EXPECT_EQ(target_.registers[1], 0x1234u);
  EXPECT_EQ(ask("P30=4401"), "OK") << "ip";
  // The written bytes 44 01 are ip 0x0144, and CS * 16 is 0x15040, which together make 0x15184.
  EXPECT_EQ(target_.registers[static_cast<int>(GdbRegister::kEip)], 0x15184u);
  EXPECT_EQ(ask("P28=abcd"), "E01") << "a byte register takes one byte";
  EXPECT_EQ(ask("P20=ab"), "E01") << "a word register two";
  resume_with("c");
  resumed();
}

TEST_F(GdbStubTest, MemoryIsTheMegabyteAndAReadPastItIsAnError) {
  target_.memory[0xFFFFE] = std::byte{0xAB};
  target_.memory[0xFFFFF] = std::byte{0xCD};
  stop();
  stop_reply();
  struct Case {
    const char* ask;
    const char* reply;
  };
  // A read that starts inside memory is cut at its end, so 16 bytes from ffffe give two, but a
  // write that crosses the end is refused whole. For ffffffff,4 the sum would wrap to 3 in 32
  // bits, so the bound must hold without relying on it. The X count is of bytes after unescaping.
  // Order matters, as some reads check the write before them.
  const Case cases[] = {
      {"mffffe,2", "abcd"},          {"mffffe,10", "abcd"},       {"m100000,1", "E01"},
      {"mffffffff,4", "E01"},        {"m0", "E01"},               {"M10,2:beef", "OK"},
      {"m10,2", "beef"},             {"Mfffff,2:0102", "E01"},    {"M10,2:be", "E01"},
      {"X20,0:", "OK"},              {"X20,3:a}\x03}]", "OK"},    {"m20,3", "61237d"},
      {"X100000,1:a", "E01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask);
    EXPECT_EQ(ask(c.ask), c.reply);
  }
  // Four bytes of the bound go to the $, the # and the two checksum digits, and each memory byte
  // takes two digits, rounded down to whole bytes. A bound of 0x4000 would give 8190 bytes, or
  // 16380 digits.
  EXPECT_EQ(ask("m0,ffff").size(), 2 * ((GdbPacketReader::kMaxPacketBytes - 4) / 2)) << "a long read is cut";
  resume_with("c");
  resumed();
}

TEST_F(GdbStubTest, BreakpointsAndWatchpointsFillTheirTablesToTheLimitThenAnError) {
  stop();
  stop_reply();
  for (std::size_t i = 0; i < GdbStub::kMaxBreakpoints; ++i)
    ASSERT_EQ(ask(fmt::format("Z0,{:x},1", 0x15000 + i)), "OK") << i;
  EXPECT_EQ(ask("Z0,20000,1"), "E01");
  // Setting a point that is already there succeeds even in a full table and takes no second place:
  // the single removal below is enough to clear it and make room.
  EXPECT_EQ(ask("Z0,15000,1"), "OK") << "the same one again";
  EXPECT_EQ(ask("z0,15000,1"), "OK");
  // Z1 takes the place freed by a z0, so both kinds of breakpoint count against one limit.
  EXPECT_EQ(ask("Z1,20000,1"), "OK") << "room for one";
  for (std::size_t i = 0; i < GdbStub::kMaxWatchpoints; ++i)
    ASSERT_EQ(ask(fmt::format("Z2,{:x},2", 0x30000 + 2 * i)), "OK") << i;
  EXPECT_EQ(ask("Z3,40000,1"), "E01");
  EXPECT_EQ(ask("Z2,fffff,2"), "E01") << "past the megabyte";
  EXPECT_EQ(ask("Z2,10,0"), "E01");
  // An empty reply is how the protocol says a command is not supported, as distinct from an E
  // reply for one that failed.
  EXPECT_EQ(ask("Z5,10,1"), "") << "no such kind";
  EXPECT_EQ(target_.points.size(), GdbStub::kMaxBreakpoints + GdbStub::kMaxWatchpoints);
  // Watchpoints come after breakpoints in the list given to the target. The last one is 0x30000 +
  // 2 * 15 = 0x3001e.
  EXPECT_EQ(target_.points.back(), (DebugPoint{DebugPoint::Kind::kWrite, 0x3001e, 2}));
  resume_with("c");
  resumed();
}

TEST_F(GdbStubTest, TheTargetDescriptionIsReadInPartsAndNamesI8086) {
  stop();
  stop_reply();
  EXPECT_EQ(ask("qSupported:multiprocess+;swbreak+"),
            "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;vContSupported+");
  std::string xml;
  // The offset moves by as much as each request asks for, so the parts join without gaps only if
  // every part but the last is full. The first letter tells whether more follows (m) or this is
  // the end (l).
  for (std::size_t offset = 0;; offset += 0x100) {
    const std::string part = ask(fmt::format("qXfer:features:read:target.xml:{:x},100", offset));
    ASSERT_FALSE(part.empty());
    xml += part.substr(1);
    if (part[0] == 'l') break;
    ASSERT_EQ(part[0], 'm');
  }
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target "
                              "version=\"1.0\">\n<architecture>i8086</architecture>\n<osabi>none</osabi>\n"
                              "<feature name=\"org.gnu.gdb.i386.core\">\n"))
      << xml;
  EXPECT_NE(xml.find("<reg name=\"fop\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n</feature>\n"
                     "<feature name=\"org.qx9.i8086.real-mode\">\n"
                     "<reg name=\"ax\" bitsize=\"16\" type=\"uint16\" regnum=\"32\" group=\"real-mode\"/>\n"),
            std::string::npos);
  EXPECT_TRUE(xml.ends_with("<reg name=\"ip\" bitsize=\"16\" type=\"uint16\" group=\"real-mode\"/>\n</feature>\n"
                            "</target>\n"));
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,100"), "E00");
  // An offset past the end is no error: it gives an l with nothing after it.
  EXPECT_EQ(ask("qXfer:features:read:target.xml:ffff,100"), "l");
  EXPECT_EQ(ask("qfThreadInfo"), "m1");
  EXPECT_EQ(ask("qsThreadInfo"), "l");
  EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
  EXPECT_EQ(ask("Hg0"), "OK");
  EXPECT_EQ(ask("vMustReplyEmpty"), "");
  resume_with("c");
  resumed();
}

TEST_F(GdbStubTest, ResumingAtAnAddressSetsThePcFirst) {
  stop();
  stop_reply();
  // The address is linear and goes to eip as it stands, without CS added.
  resume_with("c15200");
  EXPECT_EQ(resumed(), GdbStub::Resume::kContinue);
  EXPECT_EQ(target_.registers[static_cast<int>(GdbRegister::kEip)], 0x15200u);
}

TEST_F(GdbStubTest, DetachAndKillLetTheClientGoWithItsBreakpoints) {
  stop();
  stop_reply();
  EXPECT_EQ(ask("Z0,15000,1"), "OK");
  send_raw(frame_packet("D"));
  EXPECT_EQ(next(), "+");
  EXPECT_EQ(next(), frame_packet("OK"));
  send_raw("+");
  EXPECT_EQ(resumed(), GdbStub::Resume::kContinue);
  EXPECT_EQ(target_.points, std::vector<DebugPoint>{});
  EXPECT_FALSE(stub_->attached());
  EXPECT_EQ(next(), "<closed>");
  // This call runs on the test's own thread, since with no client it must return at once instead
  // of waiting for a packet.
  EXPECT_EQ(stub_->stopped({}), GdbStub::Resume::kContinue) << "no client: the program goes on";
}

TEST_F(GdbStubTest, KillEndsTheProgram) {
  stop();
  stop_reply();
  // A kill gets an acknowledgement but no reply, unlike the detach above, which is answered with
  // OK before the connection closes.
  resume_with("k");
  EXPECT_EQ(resumed(), GdbStub::Resume::kKill);
  EXPECT_FALSE(stub_->attached());
}

TEST_F(GdbStubTest, AClientVanishingMidPacketLetsTheProgramRunOn) {
  stop();
  stop_reply();
  EXPECT_EQ(ask("Z0,15000,1"), "OK");
  // The packet has no # yet, so the stub is left waiting inside a body when the connection ends.
  send_raw("$m150");
  client_.hang_up();
  EXPECT_EQ(resumed(), GdbStub::Resume::kContinue);
  EXPECT_EQ(target_.points, std::vector<DebugPoint>{});
  EXPECT_FALSE(stub_->attached());
}

// A client that goes away while the program runs (gdb killed) is a stop: there
// its breakpoints and watchpoints go, and the program runs on, not to stop at
// them for nobody.
TEST_F(GdbStubTest, AClientVanishingWhileTheProgramRunsTakesItsPointsAtTheStopItAsks) {
  stop();
  stop_reply();
  EXPECT_EQ(ask("Z0,15000,1"), "OK");
  EXPECT_EQ(ask("Z2,30000,2"), "OK");
  resume_with("c");
  EXPECT_EQ(resumed(), GdbStub::Resume::kContinue);
  EXPECT_FALSE(stub_->stop_requested()) << "still there";
  client_.hang_up();
  // The end of the connection may take its time through the socket.
  const auto until = std::chrono::steady_clock::now() + kBound;
  bool asked = false;
  while (!asked && std::chrono::steady_clock::now() < until) asked = stub_->stop_requested();
  EXPECT_TRUE(asked);
  // Seeing the client gone only asks for a stop; the points stay set until stopped() runs and
  // clears them.
  EXPECT_EQ(target_.points.size(), 2u) << "not from the stop poll, inside the core's run";
  EXPECT_EQ(stub_->stopped({GdbSignal::kInterrupt, false, std::nullopt, 0}), GdbStub::Resume::kContinue);
  EXPECT_EQ(target_.points, std::vector<DebugPoint>{});
  EXPECT_EQ(stub_->stopped({GdbSignal::kTrap, true, std::nullopt, 0}), GdbStub::Resume::kContinue)
      << "a breakpoint's stop with nobody there goes on";
}

TEST_F(GdbStubTest, TheStopByteWhileRunningAsksForAStopAndPacketsMeanwhileAreDropped) {
  EXPECT_FALSE(stub_->stop_requested());
  send_raw(frame_packet("qC"));
  EXPECT_FALSE(stub_->stop_requested());
  send_raw("\x03");
  // The byte may take its time through the socket: ask until it is seen.
  const auto until = std::chrono::steady_clock::now() + kBound;
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < until) seen = stub_->stop_requested();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(stub_->stop_requested()) << "once";
  stop({GdbSignal::kInterrupt, false, std::nullopt, 0});
  // This also shows that the qC sent while running was dropped: a plus or a reply to it would be
  // read here ahead of the stop reply.
  EXPECT_EQ(stop_reply(), frame_packet("T02thread:1;"));
  resume_with("c");
  resumed();
}

TEST_F(GdbStubTest, AnExitIsReportedWithItsValue) {
  // exited() runs beside the test so that its packet can be read and acknowledged here. Only the
  // low byte of the value is sent: 0x107 becomes 07.
  std::future<void> told = std::async(std::launch::async, [this] { stub_->exited(0x107); });
  EXPECT_EQ(next(), frame_packet("W07"));
  send_raw("+");
  EXPECT_EQ(told.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(stub_->attached());
}

// A real listener: the first client is served, a second is closed at once.
TEST(GdbLinkTest, ASecondClientIsRefusedAndTheFirstServed) {
  GdbLink link("127.0.0.1", 0);
  const std::string address = link.address();
  ASSERT_TRUE(address.starts_with("127.0.0.1:")) << address;
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(10)));
  const auto dial = [port] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  };
  const int first = dial();
  link.accept_client();
  ASSERT_TRUE(link.connected());
  // The connect succeeds even for a client that will be refused, because the system completes it
  // for the listening socket. The refusal shows only as an end of stream on the first read.
  const int second = dial();
  std::future<std::optional<std::string>> received = std::async(std::launch::async, [&] { return link.receive(); });
  char byte;
  // Wait for this before the first client sends: its packet would let receive() return, perhaps
  // before the second client had been turned away.
  EXPECT_EQ(recv(second, &byte, 1, 0), 0) << "closed without a word";
  const std::string packet = frame_packet("qC");
  ASSERT_EQ(send(first, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
  EXPECT_EQ(received.get(), "qC");
  close(second);
  close(first);
}

}  // namespace
}  // namespace qx9::testing
