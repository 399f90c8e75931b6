// The host time of a scenario on virtual time: tallypage's, whose 120 passes of a
// second each would take two minutes on host-time ticks. And the refusal of a
// file of too many steps, made in the first pass over its text, before yaml-cpp
// builds a tree of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/allocation_count.h"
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

std::string scenario_of_steps(std::size_t steps) {
  std::string text = "programs: [tinyecho]\nsteps:\n";
  for (std::size_t i = 0; i < steps; ++i) text += "  - advance: 1\n";
  return text;
}

// The file of one step too many against the file of kMaxSteps, read whole, in
// each round: `x_read` is the refusal's time against the read's, `allocs_x_read`
// its allocations against the read's, which must stay under a quarter (a tree
// of the whole file would make more than the read).
void ScenarioRefusal_100001_steps(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string refused = scenario_of_steps(scenario::kMaxSteps + 1), read = scenario_of_steps(scenario::kMaxSteps);
  double refusing = 0, reading = 0;
  std::uint64_t refusal_allocations = 0, read_allocations = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::uint64_t before = allocations_so_far();
    try {
      scenario::read_scenario_text(refused, "steps.yaml");
      return fail(state, "100,001 steps read");
    } catch (const scenario::ScenarioError& error) {
      if (std::string(error.what()) != "steps.yaml:100003:5: a scenario has at most 100000 steps")
        return fail(state, error.what());
    }
    const std::uint64_t between = allocations_so_far();
    const Clock::time_point refused_at = Clock::now();
    if (scenario::read_scenario_text(read, "steps.yaml").steps.size() != scenario::kMaxSteps)
      return fail(state, "100,000 steps not read");
    refusal_allocations += between - before;
    read_allocations += allocations_so_far() - between;
    refusing += std::chrono::duration<double>(refused_at - start).count();
    reading += std::chrono::duration<double>(Clock::now() - refused_at).count();
    state.SetIterationTime(std::chrono::duration<double>(refused_at - start).count());
  }
  const double allocations = static_cast<double>(refusal_allocations) / static_cast<double>(read_allocations);
  if (allocations > 0.25)
    fail(state, "the refusal made " + std::to_string(refusal_allocations) + " allocations, the read " +
                    std::to_string(read_allocations));
  state.counters["x_read"] = refusing / reading;
  state.counters["allocs_x_read"] = allocations;
}
BENCHMARK(ScenarioRefusal_100001_steps)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace qx9::bench
