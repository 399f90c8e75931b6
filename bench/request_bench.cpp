// How fast the simulated controller answers: a far access, and a whole CGI call of
// reqecho through the web server's gateway (record, segments, call, page copy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "qx9/gateway/cgi_gateway.h"
#include "qx9/machine/far_ptr.h"
#include "qx9/os/controller.h"
#include "qx9/runtime/program_registry.h"

namespace qx9 {
namespace {

void FarAccess(benchmark::State& state) {
  static char buffer[1024];
  const FarPtr<char> address = far_address_of(buffer);
  SegmentTable table;
  const SegmentTable::Scope scope(&table);
  std::size_t i = 0;
  for (auto _ : state) {
    address[static_cast<std::ptrdiff_t>(i++ & 1023)] = 'x';
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FarAccess);

void ReqechoCall(benchmark::State& state) {
  Controller controller(QX9_SOURCE_DIR "/drive", std::make_unique<TickClock>(TickClock::kMaxTick));
  const ProgramEntry* reqecho = find_program("reqecho");
  controller.start(reqecho->name, reqecho->main, {}, [](std::string_view) {});
  while (controller.cgi().installed_count() == 0) std::this_thread::yield();
  const CgiGateway gateway(controller);
  HttpRequest request;
  request.path = "/example1";
  request.host = "127.0.0.1:8080";
  request.query = "name=value";
  request.client_ipv4 = 0x7F000001;
  for (auto _ : state) {
    HttpResponse response;
    benchmark::DoNotOptimize(gateway.serve(request, response));
  }
  controller.stop_all();
}
BENCHMARK(ReqechoCall);

}  // namespace
}  // namespace qx9

BENCHMARK_MAIN();
