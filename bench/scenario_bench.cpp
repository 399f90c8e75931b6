// The host time of a scenario on virtual time: tallypage's, whose 120 passes of a
// second each would take two minutes on host-time ticks.
#include <benchmark/benchmark.h>

#include "bench/checks.h"
#include "qx9/runtime/program_registry.h"
#include "qx9/scenario/scenario_reader.h"
#include "qx9/scenario/scenario_runner.h"

namespace qx9::bench {
namespace {

// The programs linked into the benchmark, by name.
scenario::ProgramStarter linked_program(const std::string& name) {
  const ProgramEntry* entry = find_program(name);
  if (entry == nullptr) throw std::invalid_argument("unknown program " + name);
  return [entry](Controller& controller, const std::vector<std::string>& arguments, ConsoleSink console) -> ProgramTask& {
    return controller.start(entry->name, entry->main, arguments, std::move(console));
  };
}

void Scenario_tallypage_120_passes(benchmark::State& state) {
  const scenario::Scenario tallypage = scenario::read_scenario(QX9_SOURCE_DIR "/tests/scenarios/tallypage.yaml");
  for (auto _ : state) {
    const scenario::ScenarioOutcome outcome =
        scenario::run_scenario(tallypage, linked_program, QX9_SOURCE_DIR "/drive", [](const scenario::StepOutcome&) {});
    if (!outcome.passed()) return fail(state, "tallypage's scenario failed");
  }
}
BENCHMARK(Scenario_tallypage_120_passes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx9::bench
