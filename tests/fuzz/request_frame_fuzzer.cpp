// The road from a request to the record a CGI function sees, and from the record's
// answer to the response: arbitrary method, path, headers and body, and an
// arbitrary answer. Each text must be lent as a read-only segment of exactly its
// bytes and its NUL, the lengths must be right, nothing may outlive the call, and
// the response must be what the answer asks for, or 500.
//
// A program on the controller installs one function at "probe" for GET and for
// POST. Each case builds the record directly for the request, then serves it
// through the gateway; the function checks the record from the program's side.
//
// Input: method (mod 3), client address (4 bytes), answer code, data type (2 bytes
// each), page length (4 bytes), page placement (mod 4: page buffer, null, the
// argument text, page buffer from an offset), page offset, path choice (bit 0:
// "/probe", else the path given); then path, host, referer, agent and language,
// each a length byte and its bytes, the query as a length word and its bytes; the
// rest is the body.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cgi/CGIAPI.h"
#include "qx9/gateway/cgi_gateway.h"
#include "qx9/gateway/request_frame.h"
#include "qx9/machine/protection_fault.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace qx9::fuzz {
namespace {

constexpr std::string_view kFailed = "500 Internal Server Error: the CGI function failed\n";
constexpr std::size_t kPageBytes = 256;

// What the function answers with, set for each case.
struct Answer {
  std::int16_t code = 0;
  std::int16_t type = 0;
  std::int32_t length = 0;
  std::uint8_t placement = 0;
  std::uint8_t offset = 0;
};

struct Case {
  // The request's texts, each NUL-terminated where it lies, as the front end keeps them.
  std::string path, host, referer, user_agent, accept_language, query, body;
  HttpRequest request;
  Answer answer;
  FarAddress record;  // where the function found its record
  bool called = false;
};
Case* current = nullptr;

char page[kPageBytes];

bool faults(Memory& memory, FarAddress address, std::size_t length, Access access) {
  try {
    memory.bytes(address, length, access, "fuzz probe");
    return false;
  } catch (const GeneralProtectionFault&) {
    return true;
  }
}

// `text` lent at `address`: its bytes and a NUL, read-only, in a segment of exactly
// that size.
void check_text(Memory& memory, FarAddress address, std::string_view text, const char* field) {
  check(address.offset == 0, "{}: lent at offset {}", field, address.offset);
  check(!faults(memory, address, text.size() + 1, Access::kRead), "{}: its {} bytes and NUL do not read", field,
        text.size());
  const auto* lent = reinterpret_cast<const char*>(memory.bytes(address, text.size() + 1, Access::kRead, field));
  check(std::string_view(lent, text.size()) == text && lent[text.size()] == '\0', "{}: the lent bytes differ",
        field);
  check(faults(memory, address, text.size() + 2, Access::kRead), "{}: segment larger than the text", field);
  check(memory.writable_bytes(address) == 0, "{}: writable", field);
  // What a program's string functions see: up to the first NUL.
  check(memory.text(address, field) == text.substr(0, text.find('\0')), "{}: text differs", field);
}

// The record at `address` as the server filled it for `request`.
void check_record(Memory& memory, FarAddress address, const HttpRequest& request) {
  check(memory.writable_bytes(address) == sizeof(rpCgi), "record: not a writable segment of its size");
  const rpCgi record = memory.read<rpCgi>(address, "record");
  const bool post = request.method == HttpMethod::kPost;
  const std::string_view arguments = post ? request.body : request.query;
  check(record.fHttpRequest == (post ? CGI_METHOD_POST : CGI_METHOD_GET), "record: method {}",
        std::int16_t{record.fHttpRequest});
  check_text(memory, record.fPathPtr.address(), request.path, "path");
  check_text(memory, record.fHostPtr.address(), request.host, "host");
  check_text(memory, record.fRefererPtr.address(), request.referer, "referer");
  check_text(memory, record.fAgentPtr.address(), request.user_agent, "agent");
  check_text(memory, record.fLanguagePtr.address(), request.accept_language, "language");
  check_text(memory, record.fArgumentBufferPtr.address(), arguments, "arguments");
  check(record.fArgumentBufferLength == static_cast<std::int32_t>(arguments.size()), "arguments: length {} of {}",
        std::int32_t{record.fArgumentBufferLength}, arguments.size());
  check_text(memory, record.fUserNamePtr.address(), "", "user name");
  check_text(memory, record.fPasswordPtr.address(), "", "password");
  const FarAddress remote = record.fRemoteIPPtr.address();
  check(!faults(memory, remote, 4, Access::kRead) && faults(memory, remote, 5, Access::kRead) &&
            memory.writable_bytes(remote) == 0,
        "remote address: not a read-only segment of 4 bytes");
  check(memory.read<std::int32_t>(remote, "remote") == static_cast<std::int32_t>(request.client_ipv4),
        "remote address differs");
  check(record.fDataType == CGI_DATA_HTML, "data type not preset to HTML");
}

void answer_request(rpCgiPtr request) {
  Case& c = *current;
  Memory& memory = *SegmentTable::current();
  c.called = true;
  c.record = request.address();
  check_record(memory, c.record, c.request);
  const Answer& answer = c.answer;
  request->fHttpResponse = answer.code;
  request->fDataType = answer.type;
  request->fResponseBufferLength = answer.length;
  switch (answer.placement % 4) {
    case 0: request->fResponseBufferPtr = MK_FP(page); break;
    case 1: request->fResponseBufferPtr = nullptr; break;
    case 2: request->fResponseBufferPtr = request->fArgumentBufferPtr; break;
    default: request->fResponseBufferPtr = MK_FP(page) + answer.offset; break;
  }
}

int probe_main(int, char*[]) {
  static CGI_Entry get_entry, post_entry;
  get_entry = {MK_FP("probe"), CGI_METHOD_GET, FP_CODE(answer_request)};
  post_entry = {MK_FP("probe"), CGI_METHOD_POST, FP_CODE(answer_request)};
  if (CGI_Install(MK_FP(get_entry)) != 0 || CGI_Install(MK_FP(post_entry)) != 0) return 1;
  REGS regs{};
  regs.h.ah = TASK_WAIT;
  regs.x.bx = 1000;
  for (;;) int86(TASK_SERVICE_INT, &regs, &regs);
}

struct Server {
  std::atomic<std::size_t> said{0};
  Controller controller{".", std::make_unique<TickClock>(), [this](std::string_view) { ++said; }};
  CgiGateway gateway{controller};

  Server() {
    for (std::size_t i = 0; i < kPageBytes; ++i) page[i] = static_cast<char>(i);
    controller.start("probe", probe_main, {}, [](std::string_view) {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (controller.cgi().installed_count() < 2) {
      check(std::chrono::steady_clock::now() < deadline, "the probe program did not install its entries");
      std::this_thread::yield();
    }
  }
};

Server& server() {
  static Server server;
  return server;
}

// The page the answer asks for, or nothing when it asks for something the
// program may not send.
std::optional<std::string> page_of(const Case& c) {
  const Answer& answer = c.answer;
  if (answer.length < 0) return std::nullopt;
  const auto length = static_cast<std::size_t>(answer.length);
  if (length == 0) return "";
  const std::string_view arguments = c.request.method == HttpMethod::kPost ? c.request.body : c.request.query;
  switch (answer.placement % 4) {
    case 0: return length <= kPageBytes ? std::optional(std::string(page, length)) : std::nullopt;
    case 1: return std::nullopt;
    case 2: return length <= arguments.size() + 1 ? std::optional(std::string(arguments.data(), length))
                                                  : std::nullopt;
    default:
      return length <= kPageBytes - answer.offset ? std::optional(std::string(page + answer.offset, length))
                                                  : std::nullopt;
  }
}

// The answer the gateway must give: status, content type and body.
struct Response {
  int status = 0;
  std::string_view content_type;
  std::string body;
  bool operator==(const Response&) const = default;
};

Response response_to(const Case& c) {
  const Answer& answer = c.answer;
  if (answer.code == CGI_RESPONSE_NO_PAGE) return {204, "", ""};
  const char* type = answer.type == CGI_DATA_HTML  ? CgiGateway::kHtml
                     : answer.type == CGI_DATA_WML ? CgiGateway::kWml
                                                   : nullptr;
  const std::optional<std::string> body = page_of(c);
  if (answer.code != CGI_RESPONSE_PAGE || type == nullptr || !body) return {500, "text/plain", std::string(kFailed)};
  return {200, type, *body};
}

std::string shown(const Response& response) {
  return fmt::format("{} \"{}\" \"{}\"", response.status, response.content_type, printable(response.body));
}

// The frame alone, on any path: lent while it lives, all given back after.
void check_frame(const HttpRequest& request) {
  SegmentTable& segments = server().controller.segments();
  const std::size_t mapped = segments.mapped_count();
  FarAddress address;
  {
    const RequestFrame frame(segments, request);
    address = frame.address();
    check_record(segments, address, request);
  }
  check(segments.mapped_count() == mapped, "frame: {} segments left mapped", segments.mapped_count() - mapped);
  check(faults(segments, address, 1, Access::kRead), "frame: record still reachable");
}

// Whether the gateway served it.
bool check_served(Case& c) {
  Server& s = server();
  SegmentTable& segments = s.controller.segments();
  const std::size_t mapped = segments.mapped_count();
  const std::size_t said = s.said;
  HttpResponse response;
  current = &c;
  const bool served = s.gateway.serve(c.request, response);
  current = nullptr;

  std::string_view entry = c.request.path;
  if (entry.starts_with('/')) entry.remove_prefix(1);
  if (served != (entry == "probe")) fail(fmt::format("served {} for path \"{}\"", served, printable(c.request.path)));
  check(served == c.called, "served {}, function called {}", served, c.called);
  check(segments.mapped_count() == mapped, "call: {} segments left mapped", segments.mapped_count() - mapped);
  if (!served) return false;
  check(faults(segments, c.record, 1, Access::kRead), "call: record still reachable after the call");
  const Response want = response_to(c);
  const Response got{response.status, response.content_type, std::string(response.body)};
  if (got != want) fail(fmt::format("response {}, want {}", shown(got), shown(want)));
  check(s.said - said == (want.status == 500 ? 1u : 0u), "{} lines said for status {}", s.said - said, want.status);
  return true;
}

}  // namespace
}  // namespace qx9::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx9;
  using namespace qx9::fuzz;
  server();
  FuzzInput input(data, size);
  Case c;
  constexpr HttpMethod kMethods[] = {HttpMethod::kGet, HttpMethod::kHead, HttpMethod::kPost};
  c.request.method = kMethods[input.byte() % 3];
  c.request.client_ipv4 = input.dword();
  c.answer.code = static_cast<std::int16_t>(input.word());
  c.answer.type = static_cast<std::int16_t>(input.word());
  c.answer.length = static_cast<std::int32_t>(input.dword());
  c.answer.placement = input.byte();
  c.answer.offset = input.byte();
  const bool probe_path = input.byte() & 1;
  c.path = input.counted();
  if (probe_path) c.path = "/probe";
  c.host = input.counted();
  c.referer = input.counted();
  c.user_agent = input.counted();
  c.accept_language = input.counted();
  c.query = input.long_counted();
  c.body = input.bytes(kMaxSegmentBytes - 1);
  c.request.path = c.path;
  c.request.host = c.host;
  c.request.referer = c.referer;
  c.request.user_agent = c.user_agent;
  c.request.accept_language = c.accept_language;
  c.request.query = c.query;
  c.request.body = c.body;

  // A case the gateway serves has its record checked by the function.
  if (!check_served(c)) check_frame(c.request);
  return 0;
}
