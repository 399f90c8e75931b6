// How long a CGI call of a 16-bit program waits for its main routine: the call is
// queued for the program's own thread, which takes it at the main routine's next
// service call. Measured from the queueing to the start of the work, with the
// main routine waiting in its task wait (as a resident program is), and with it
// running its service loop without a pause (tick 0), so that the wait is the time
// between two of its service calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/checks.h"
#include "bench/program_on_controller.h"
#include "qx9/cpu/dos_program_file.h"
#include "tests/support/queued_call.h"

namespace qx9::bench {
namespace {

using Clock = std::chrono::steady_clock;

void wait_of_one_call(benchmark::State& state, ProgramTask& task) {
  for (auto _ : state) {
    const Clock::time_point queued = Clock::now();
    Clock::time_point started;
    testing::run_call_and_wait(task, [&] { started = Clock::now(); });
    state.SetIterationTime(std::chrono::duration<double>(started - queued).count());
  }
}

void QueuedCallWait_main_routine_in_task_wait(benchmark::State& state) {
  ProgramOnController program(read_dos_program(QX9_CPU_PROGRAMS "/tinyecho16.com"));
  wait_of_one_call(state, program.task());
}
BENCHMARK(QueuedCallWait_main_routine_in_task_wait)->UseManualTime();

void QueuedCallWait_main_routine_looping(benchmark::State& state) {
  Controller controller(QX9_SOURCE_DIR "/drive", std::make_unique<TickClock>(std::chrono::nanoseconds(0)),
                        [](std::string_view) {});
  ProgramTask& task =
      controller.start(read_dos_program(QX9_CPU_PROGRAMS "/tinyecho16.com"), {}, [](std::string_view) {});
  const Clock::time_point bound = Clock::now() + std::chrono::seconds(30);
  while (controller.cgi().installed_count() == 0 && Clock::now() < bound) std::this_thread::yield();
  if (controller.cgi().installed_count() == 0) return fail(state, "tinyecho16.com did not install its entry");
  wait_of_one_call(state, task);
  controller.stop_all();
}
BENCHMARK(QueuedCallWait_main_routine_looping)->UseManualTime();

}  // namespace
}  // namespace qx9::bench
