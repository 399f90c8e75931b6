// A 16-bit program's work in a folder of 10,000 files, as its INT 21h calls make it:
// - a search with find first and find next, 4Eh once and 4Fh for each entry after:
//   DOS lists the folder once, at find first, and each find next takes the next
//   entry from that listing;
// - 10,000 creates (3Ch, then 3Eh) into an empty folder: each new name is looked
//   up in any case, as on a FAT drive, at the cost of a look-up, not of a listing.
//   Each round also makes as many files on the host directly, and the counter
//   `x_host` is what a create through DOS costs against one on the host.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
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

std::string entry_name(int i) { return std::to_string(100000 + i) + ".DAT"; }

// A drive of its own with a folder BIG of `entries` empty files.
class BigFolder {
 public:
  explicit BigFolder(int entries) : root_(fs::temp_directory_path() / ("qx9-bench-folder-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "BIG");
    for (int i = 0; i < entries; ++i) std::ofstream(root_ / "BIG" / entry_name(i));
  }
  ~BigFolder() { fs::remove_all(root_); }
  BigFolder(const BigFolder&) = delete;
  BigFolder& operator=(const BigFolder&) = delete;
  const fs::path& root() const { return root_; }
  fs::path big() const { return root_ / "BIG"; }

 private:
  fs::path root_;
};

// A task of a controller on the drive whose INT 21h functions the benchmark calls
// with DS at kData.
class DosCaller {
 public:
  explicit DosCaller(const fs::path& drive)
      : controller_(drive, std::make_unique<TickClock>(), [](std::string_view) {}),
        task_(controller_, std::make_unique<CpuExecutable>("bench.com", std::span(&kReturn, 1)), {}, {}),
        memory_(static_cast<GuestMemory&>(task_.memory())) {
    install_os_vectors(memory_);
  }
  void put(const std::string& text) { std::memcpy(memory_.at(std::uint32_t{kData} * 16), text.c_str(), text.size() + 1); }
  // Whether the call succeeded; its AX in `ax`.
  bool call(std::uint16_t ax, std::uint16_t dx = 0, std::uint16_t bx = 0) {
    CpuState cpu;
    cpu.ax = ax;
    cpu.bx = bx;
    cpu.dx = dx;
    cpu.ds = kData;
    dos_service(cpu, task_);
    ax_ = cpu.ax;
    return (cpu.flags & CpuState::kCarryFlag) == 0;
  }
  std::uint16_t ax() const { return ax_; }

 private:
  static constexpr std::byte kReturn{0xC3};
  Controller controller_;
  ProgramTask task_;
  GuestMemory& memory_;
  std::uint16_t ax_ = 0;
};

void DosFind_10000_entries(benchmark::State& state) {
  const BigFolder folder(kEntries);
  DosCaller dos(folder.root());
  dos.put("BIG\\*.DAT");
  dos.call(0x1A00, kTransferArea);
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (bool more = dos.call(0x4E00); more; more = dos.call(0x4F00)) ++found;
  }
  if (found != kEntries) fail(state, "found " + std::to_string(found) + " of " + std::to_string(kEntries));
  state.counters["entries"] = found;
}
BENCHMARK(DosFind_10000_entries)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

void DosCreate_10000_files(benchmark::State& state) {
  const BigFolder folder(0);
  DosCaller dos(folder.root());
  const fs::path peer = folder.root() / "HOST";
  int made = 0;
  double dos_seconds = 0, host_seconds = 0;
  for (auto _ : state) {
    fs::remove_all(folder.big());
    fs::remove_all(peer);
    fs::create_directory(folder.big());
    fs::create_directory(peer);
    made = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kEntries; ++i) {
      dos.put("BIG\\" + entry_name(i));
      if (!dos.call(0x3C00) || !dos.call(0x3E00, 0, dos.ax())) break;
      ++made;
    }
    const Clock::time_point between = Clock::now();
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = (peer / entry_name(i)).string();
      ::close(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    const Clock::time_point end = Clock::now();
    dos_seconds += std::chrono::duration<double>(between - start).count();
    host_seconds += std::chrono::duration<double>(end - between).count();
    state.SetIterationTime(std::chrono::duration<double>(between - start).count());
  }
  if (made != kEntries) fail(state, "made " + std::to_string(made) + " of " + std::to_string(kEntries));
  state.counters["files"] = made;
  state.counters["x_host"] = host_seconds > 0 ? dos_seconds / host_seconds : 0;
}
BENCHMARK(DosCreate_10000_files)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace qx9::bench
