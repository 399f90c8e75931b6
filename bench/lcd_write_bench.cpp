// The LCD driver writing a full line of 16 characters to the ZENTA board's module,
// from a program's main routine through the run time's port I/O: one address
// command and one data write per character, each followed by the busy wait the
// module's timing asks for. The port writes of each call are counted from the machine's tap.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/checks.h"
#include "boardio/lcd.h"
#include "qx9/os/controller.h"

namespace qx9::bench {
namespace {

constexpr char kLine[] = "ZENTA KOLVANT 16";
static_assert(sizeof kLine - 1 == Hd44780::kVisibleColumns);
constexpr std::size_t kWritesPerCall = sizeof kLine - 1 + 1;

std::size_t port_writes(MachineTap& tap) {
  std::size_t writes = 0;
  for (const PortAccess& access : tap.accesses()) writes += access.kind == PortAccessKind::kOut8;
  return writes;
}

// The state of the benchmark the program's main routine runs: a main routine is a
// plain function.
benchmark::State* running = nullptr;

int lcd_write_main(int, char*[]) {
  benchmark::State& state = *running;
  MachineTap& tap = ProgramTask::current()->controller().boards().tap();
  lcd_init();
  tap.forget_accesses();
  std::size_t writes = 0;
  for (auto _ : state) {
    lcd_write(0, 0, kLine);
    state.PauseTiming();
    const std::size_t call_writes = port_writes(tap);
    tap.forget_accesses();
    state.ResumeTiming();
    if (call_writes != kWritesPerCall) {
      fail(state, "a call made " + std::to_string(call_writes) + " port writes");
      break;
    }
    writes += call_writes;
  }
  state.counters["port_writes/call"] =
      benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
  return 0;
}

void LcdWrite_16_characters(benchmark::State& state) {
  std::mutex said_mutex;
  std::vector<std::string> said;
  Controller controller(QX9_SOURCE_DIR "/drive", std::make_unique<TickClock>(), [&](std::string_view line) {
    std::lock_guard lock(said_mutex);
    said.emplace_back(line);
  });
  running = &state;
  const int exit_value = controller.start("lcdwrite", lcd_write_main, {}, [](std::string_view) {}).join();
  running = nullptr;
  if (exit_value != 0) return fail(state, "the program ended with " + std::to_string(exit_value));
  const std::array<std::string, 2> shown = controller.boards().lcd().visible_lines();
  if (shown[0] != kLine) return fail(state, "the module shows |" + shown[0] + "|");
  if (controller.boards().lcd().protocol_violations() != 0) return fail(state, "the module lost writes");
  std::lock_guard lock(said_mutex);
  if (!said.empty()) fail(state, "the simulator said: " + said.front());
}
BENCHMARK(LcdWrite_16_characters);

}  // namespace
}  // namespace qx9::bench
