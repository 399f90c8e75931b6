// A DOS for one task that is never started, its program's memory and a drive of
// the test's own: the DOS services' tests call its functions as a program's INT
// would, and read back what they answered.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qx9/cpu/cpu_executable.h"
#include "qx9/cpu/guest_bios.h"
#include "qx9/cpu/guest_vectors.h"
#include "qx9/os/controller.h"
#include "qx9/os/os_services.h"
#include "tests/cpu/cpu_test_files.h"
#include "tests/support/await.h"
#include "tests/support/captured_diagnostics.h"

namespace qx9::testing {

inline constexpr std::uint16_t kCarry = CpuState::kCarryFlag;
inline constexpr std::uint16_t kZero = 0x0040;
// Where the tests put names and buffers: segment 3000h.
inline constexpr std::uint16_t kData = 0x3000;
inline constexpr std::uint32_t kDataLinear = 0x30000;

inline CpuState registers(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
  CpuState cpu;
  cpu.ax = ax;
  cpu.bx = bx;
  cpu.cx = cx;
  cpu.dx = dx;
  cpu.ds = cpu.es = kData;
  return cpu;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A drive folder of its own, with what a hostile host side may hold: links out of
// it, a FIFO, a name too long for 8.3.
class TestDrive {
 public:
  explicit TestDrive(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / ("qx9-dos-" + name + "-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "SUB");
    std::filesystem::create_directories(outside());
    write_file(root_ / "HELLO.TXT", "Hello\r\n");
    write_file(root_ / "LongHostName.txt", "long\r\n");
    write_file(outside() / "SECRET.TXT", "secret\r\n");
    std::filesystem::create_symlink(outside() / "SECRET.TXT", root_ / "LINK.TXT");
    std::filesystem::create_directory_symlink(outside(), root_ / "LINKDIR");
    ::mkfifo((root_ / "FIFO").c_str(), 0644);
  }
  ~TestDrive() {
    std::filesystem::remove_all(root_);
    std::filesystem::remove_all(outside());
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path outside() const { return root_.string() + "-outside"; }

 private:
  std::filesystem::path root_;
};

class DosServicesFixture : public ::testing::Test {
 protected:
  DosServicesFixture() { install_os_vectors(memory()); }

  std::unique_ptr<ProgramTask> unstarted_task(const char* name) {
    const std::byte ret{0xC3};
    return std::make_unique<ProgramTask>(controller_, std::make_unique<CpuExecutable>(name, std::span(&ret, 1)),
                                         std::vector<std::string>{},
                                         [this](std::string_view bytes) { console_ += bytes; });
  }
  // A fresh task that reads `input`.
  void give_input(const std::string& input) {
    controller_.dos().set_console_input(ConsoleInput::from_text(input));
    task_ = unstarted_task("prog.com");
    install_os_vectors(memory());
  }
  GuestMemory& memory() { return static_cast<GuestMemory&>(task_->memory()); }

  // A fresh task that reads a terminal: what type() types at it, a line at a time.
  void at_a_terminal() {
    ASSERT_EQ(::openpty(&terminal_.typing, &terminal_.reading, nullptr, nullptr, nullptr), 0);
    controller_.dos().set_console_input(ConsoleInput::from_descriptor(terminal_.reading));
    task_ = unstarted_task("prog.com");
    install_os_vectors(memory());
  }
  void type(std::string_view keys) {
    ASSERT_EQ(::write(terminal_.typing, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Until what was typed has come through the terminal.
  void await_input() {
    await_that([this] { return task_->dos().input->peek().has_value(); }, "input waits");
  }
  // The line 0Ah left at 3000:0000, with its CR.
  std::string line_read() {
    const char* buffer = reinterpret_cast<const char*>(memory().at(kDataLinear));
    return std::string(buffer + 2, std::size_t{static_cast<std::uint8_t>(buffer[1])} + 1);
  }

  // The text at 3000:offset of the task's memory, NUL-terminated.
  std::uint16_t put(std::uint16_t offset, std::string_view text, ProgramTask* task = nullptr) {
    auto& memory = static_cast<GuestMemory&>((task != nullptr ? *task : *task_).memory());
    std::memcpy(memory.at(kDataLinear + offset), text.data(), text.size());
    *memory.at(kDataLinear + offset + static_cast<std::uint32_t>(text.size())) = std::byte{0};
    return offset;
  }
  CpuState dos(CpuState cpu, ProgramTask* task = nullptr) {
    dos_service(cpu, task != nullptr ? *task : *task_);
    return cpu;
  }
  CpuState bios(int number, CpuState cpu) {
    bios_.serve(number, cpu, *task_);
    return cpu;
  }
  // The handle 3Dh gives for the name, opened with `mode`; fails the test when none.
  std::uint16_t open(std::string_view name, std::uint8_t mode = 0) {
    const CpuState opened = dos(registers(0x3D00 | mode, 0, 0, put(0, name)));
    EXPECT_EQ(opened.flags & kCarry, 0) << name;
    return opened.ax;
  }
  // What AX and the carry say: "ok" or "error N".
  static std::string answer(const CpuState& cpu) {
    return cpu.flags & kCarry ? "error " + std::to_string(cpu.ax) : "ok";
  }

  struct Terminal {
    int typing = -1, reading = -1;
    ~Terminal() {
      if (typing >= 0) ::close(typing);
      if (reading >= 0) ::close(reading);
    }
  };
  Terminal terminal_;
  TestDrive drive_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::string console_;
  CapturedDiagnostics said_;
  Controller controller_{drive_.root(), std::make_unique<TickClock>(), said_.sink()};
  std::unique_ptr<ProgramTask> task_ = unstarted_task("prog.com");
  GuestBios bios_;
};

}  // namespace qx9::testing
