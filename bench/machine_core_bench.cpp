// What the machine's core costs a program, with what `qx9 boot` hangs on it: the
// board lines always, the board view when it is on, a VCD when asked for.
//
// - MachineCore_port_access/...: one port access from a thread of the bench's own,
//   a status read of the LCD (a busy poll, the commonest access there is) or a
//   latch write that changes the latch (a board change each time).
// - MachineCore_panelmsg_page/...: one POST of lcd.cgi through the gateway, as the
//   web server makes it: panelmsg writes a blank line, the message and its greeting
//   to the LCD, each byte followed by its busy wait, some 2,000 accesses a page.
//
// Readers of the machine's events run on threads of their own; pinned to one CPU
// (`taskset -c 3 build/bin/qx9_bench --benchmark_filter=MachineCore`) their work
// counts against the program's, as on a small host. Compare the watchers by the
// ratios of one interleaved run (--benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "bench/cgi_request.h"
#include "bench/checks.h"
#include "bench/program_on_controller.h"
#include "qx9/board_view/board_lines.h"
#include "qx9/board_view/board_view.h"
#include "qx9/board_view/vcd_recorder.h"

namespace qx9::bench {
namespace {

enum class Watchers { kLines, kBoardView, kBoardViewAndVcd };

class Watching {
 public:
  Watching(Controller& controller, Watchers watchers) : lines_(controller.boards(), controller.diagnostics()) {
    if (watchers == Watchers::kLines) return;
    HttpServerOptions http;
    http.port = 0;
    view_.emplace(controller, http);
    if (watchers == Watchers::kBoardViewAndVcd)
      vcd_.emplace("/dev/null", controller.boards(), controller.diagnostics());
  }

 private:
  BoardLines lines_;
  std::optional<BoardView> view_;
  std::optional<VcdRecorder> vcd_;
};

void PortAccess_lcd_status(benchmark::State& state, Watchers watchers) {
  Controller controller(QX9_SOURCE_DIR "/drive");
  const Watching watching(controller, watchers);
  PortBus& bus = controller.bus();
  for (auto _ : state) benchmark::DoNotOptimize(bus.in8(Hd44780::kInstructionPort));
  state.SetItemsProcessed(state.iterations());
}

void PortAccess_latch_write(benchmark::State& state, Watchers watchers) {
  Controller controller(QX9_SOURCE_DIR "/drive");
  const Watching watching(controller, watchers);
  PortBus& bus = controller.bus();
  std::uint8_t value = 0;
  for (auto _ : state) bus.out8(ZentaLatches::kFirstPort, ++value);
  state.SetItemsProcessed(state.iterations());
}

constexpr char kMessage[] = "Message=Hello+from+bench";

void PanelmsgPage(benchmark::State& state, Watchers watchers) {
  ProgramOnController program("panelmsg");
  const Watching watching(program.controller(), watchers);
  const HttpRequest request = request_to(HttpMethod::kPost, "/lcd.cgi", kMessage);
  FrontEndMemory memory;
  for (auto _ : state) {
    if (serve(program.gateway(), request, memory) != 200) return fail(state, "lcd.cgi did not answer 200");
  }
  state.SetItemsProcessed(state.iterations());
  if (program.controller().boards().lcd().visible_lines()[0] != "Hello from bench")
    fail(state, "the LCD does not show the message");
}

const bool registered = [] {
  const struct {
    const char* name;
    Watchers watchers;
  } kWatchers[] = {{"board_view_off", Watchers::kLines},
                   {"board_view_on", Watchers::kBoardView},
                   {"board_view_and_vcd", Watchers::kBoardViewAndVcd}};
  for (const auto& w : kWatchers) {
    const std::string name = w.name;
    benchmark::RegisterBenchmark(("MachineCore_port_access/lcd_status/" + name).c_str(), PortAccess_lcd_status,
                                 w.watchers)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("MachineCore_port_access/latch_write/" + name).c_str(), PortAccess_latch_write,
                                 w.watchers)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("MachineCore_panelmsg_page/" + name).c_str(), PanelmsgPage, w.watchers)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace qx9::bench
