// A 16-bit program's search of a folder of 10,000 files with find first and find
// next, 4Eh once and 4Fh for each entry after: DOS lists the folder once, at find
// first, and each find next takes the next entry from that listing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/checks.h"
#include "qx9/cpu/cpu_executable.h"
#include "qx9/cpu/guest_vectors.h"
#include "qx9/os/controller.h"
#include "qx9/os/os_services.h"

namespace qx9::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10000;
constexpr std::uint16_t kData = 0x3000;
constexpr std::uint16_t kTransferArea = 0x100;

// A drive of its own with one folder of kEntries empty files.
class BigFolder {
 public:
  BigFolder() : root_(fs::temp_directory_path() / ("qx9-bench-find-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "BIG");
    for (int i = 0; i < kEntries; ++i) std::ofstream(root_ / "BIG" / (std::to_string(100000 + i) + ".DAT"));
  }
  ~BigFolder() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void DosFind_10000_entries(benchmark::State& state) {
  const BigFolder folder;
  Controller controller(folder.root(), std::make_unique<TickClock>(), [](std::string_view) {});
  const std::byte ret{0xC3};
  ProgramTask task(controller, std::make_unique<CpuExecutable>("find.com", std::span(&ret, 1)), {}, {});
  auto& memory = static_cast<GuestMemory&>(task.memory());
  install_os_vectors(memory);
  const std::string pattern = "BIG\\*.DAT";
  std::memcpy(memory.at(std::uint32_t{kData} * 16), pattern.c_str(), pattern.size() + 1);
  const auto call = [&task](std::uint16_t ax, std::uint16_t dx = 0) {
    CpuState cpu;
    cpu.ax = ax;
    cpu.dx = dx;
    cpu.ds = kData;
    dos_service(cpu, task);
    return (cpu.flags & CpuState::kCarryFlag) == 0;
  };
  call(0x1A00, kTransferArea);
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (bool more = call(0x4E00); more; more = call(0x4F00)) ++found;
  }
  if (found != kEntries) fail(state, "found " + std::to_string(found) + " of " + std::to_string(kEntries));
  state.counters["entries"] = found;
}
BENCHMARK(DosFind_10000_entries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx9::bench
