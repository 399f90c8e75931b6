// Each program's CGI function through the whole call path the web server takes:
// the entry found, the request's frame lent to the program, the call, the page
// copied out into the response. Also counted: heap allocations per request.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/cgi_request.h"
#include "bench/checks.h"
#include "bench/program_on_controller.h"
#include "qx9/cpu/dos_program_file.h"

namespace qx9::bench {
namespace {

struct CgiCallCase {
  const char* name;
  const char* program;
  HttpMethod method;
  const char* path;
  const char* arguments;  // the query of a GET, the body of a POST
  int status;
  // Heap allocations a request may make at most: the blocks the program asks for
  // with farmalloc, nothing of the simulator's own.
  double max_allocations;
};

const CgiCallCase kCases[] = {
    {"reqecho", "reqecho", HttpMethod::kGet, "/example1", "name=value", 200, 0},
    {"tinyecho", "tinyecho", HttpMethod::kGet, "/cgimini", "", 200, 0},
    {"deckview", "deckview", HttpMethod::kGet, "/wapcgi", "", 200, 0},
    {"formpair_process_2_items", "formpair", HttpMethod::kPost, "/processform_2", "name=Korrin&value=QX9+board",
     200, 3},
    {"latchform_4_items", "latchform", HttpMethod::kPost, "/io.cgi", "Value=2A&Format=Hex&IO=2&Confirm=on", 200, 3},
    {"pinstate", "pinstate", HttpMethod::kGet, "/evk7", "", 200, 0},
    {"tallypage", "tallypage", HttpMethod::kGet, "/tallypage", "", 200, 0},
    // reqecho's function built with a 16-bit compiler, on a CPU core: the call is
    // queued for the program's thread as the front end has it queued, its request's
    // texts copied and its answer given later (here the benchmark's, for the front
    // end's), five blocks in all.
    {"reqecho16", "reqecho16.com", HttpMethod::kGet, "/example1", "name=value", 200, 5},
};

// A program linked in, or one of the 16-bit test programs.
std::unique_ptr<ProgramOnController> program_on_controller(const std::string& program) {
  if (names_dos_program(program))
    return std::make_unique<ProgramOnController>(read_dos_program(QX9_CPU_PROGRAMS "/" + program));
  return std::make_unique<ProgramOnController>(program);
}

HttpRequest request_of(const CgiCallCase& c) { return request_to(c.method, c.path, c.arguments); }

// With the simulator's last word, which says why a call failed.
std::string unexpected_answer(const ProgramOnController& program, int status) {
  const std::vector<std::string> said = program.said();
  return "a call answered " + std::to_string(status) + (said.empty() ? "" : ": " + said.back());
}

void CgiCall(benchmark::State& state, const CgiCallCase& c) {
  const std::unique_ptr<ProgramOnController> on_controller = program_on_controller(c.program);
  ProgramOnController& program = *on_controller;
  const HttpRequest request = request_of(c);
  FrontEndMemory memory;
  // The first calls map the program's static buffers and set its board outputs:
  // nothing a request makes again. A 16-bit program's first few translate its
  // code for the core; its calls touch no port.
  const std::size_t warm_up_calls = names_dos_program(c.program) ? 16 : 4096;
  for (std::size_t i = 0; i < warm_up_calls; ++i) {
    const int status = serve(program.gateway(), request, memory);
    if (status != c.status) return fail(state, unexpected_answer(program, status));
  }
  const std::size_t said_before = program.said().size();

  const std::uint64_t allocations_before = allocations_so_far();
  int status = c.status;
  for (auto _ : state) {
    status = serve(program.gateway(), request, memory);
    if (status != c.status) break;
  }
  if (status != c.status) return fail(state, unexpected_answer(program, status));
  const std::uint64_t allocations = allocations_so_far() - allocations_before;
  state.counters["allocs/request"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  const double per_request = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  if (per_request > c.max_allocations)
    fail(state, fmt::format("{} allocations per request, at most {} expected", per_request, c.max_allocations));

  const std::vector<std::string> said = program.said();
  if (said.size() != said_before) fail(state, "the simulator said: " + said[said_before]);
}

const bool registered = [] {
  for (const CgiCallCase& c : kCases)
    benchmark::RegisterBenchmark((std::string("CgiCall/") + c.name).c_str(), CgiCall, c);
  return true;
}();

}  // namespace
}  // namespace qx9::bench
