// The controller's flash drive as DOS sees it: the host directory given with
// --drive, every name resolved below its descriptor (drive_paths.h), so links,
// devices and anything outside the drive stay out of reach. Only regular files
// and directories whose names fit 8.3 are there for a program.
//
// A file that some program holds open cannot be deleted or renamed (error 5), as
// DOS with file sharing answers; the files stay as the host keeps them (mtime for
// their date and time, the owner's write permission for the read-only attribute).
// A file written is dated by the controller's clock when it is closed, as DOS
// dates it, unless the program set its date meanwhile. The drive has the size it
// is given (drive_space.h): a write past it gets what DOS gives on a full disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qx9/dos/dos_clock.h"
#include "qx9/dos/dos_errors.h"
#include "qx9/dos/dos_names.h"
#include "qx9/dos/drive_paths.h"
#include "qx9/dos/drive_space.h"
#include "qx9/dos/folder_names.h"

namespace qx9 {

namespace dos_attribute {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolume = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
}  // namespace dos_attribute

// The largest file FAT holds.
inline constexpr std::uint64_t kMaxDosFileBytes = 0xFFFFFFFF;

// A date and time as DOS packs them into two words.
struct DosStamp {
  std::uint16_t time = 0, date = 0;
};

class DosDrive;

// One open file, shared by the handles a duplicate made: one position for all.
class DosFile {
 public:
  DosFile(DosDrive& drive, Descriptor fd, dev_t device, ino_t inode, int access, bool written = false);
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  bool may_read() const { return access_ != kWriteOnly; }
  bool may_write() const { return access_ != kReadOnly; }
  // Bytes read at the position, which moves past them.
  std::variant<std::size_t, DosError> read(std::span<std::byte> into);
  // Bytes written; fewer, down to none, when the drive is full. Writing none sets
  // the file's size to the position, as DOS does (nothing changes when the drive
  // has no room for the file to grow that far).
  std::variant<std::size_t, DosError> write(std::span<const std::byte> bytes);
  // 0 from the start, 1 from the position, 2 from the end; the new position.
  std::variant<std::uint32_t, DosError> seek(int origin, std::int32_t offset);
  // Whether the position is at the end of the file or past it.
  bool at_end() const;
  DosStamp stamp() const;
  DosError set_stamp(DosStamp stamp);
  DosError commit();

  static constexpr int kReadOnly = 0, kWriteOnly = 1;

 private:
  DosDrive& drive_;
  Descriptor fd_;
  dev_t device_;
  ino_t inode_;
  int access_;
  std::uint32_t position_ = 0;
  bool written_, stamped_ = false;
};

struct DosEntry {
  std::string name;  // DOS form
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  DosStamp stamp;
};

class DosDrive {
 public:
  // Throws std::runtime_error naming `root` if it is not a directory. Files
  // written are dated by `clock`. The drive has DriveSpace::kDefaultBytes until
  // it is given a size.
  DosDrive(const std::filesystem::path& root, const DosClock& clock);
  // Within DriveSpace::kMinBytes and kMaxBytes.
  void set_size(std::uint64_t bytes) { space_.set_size(bytes); }

  using Opened = std::variant<std::shared_ptr<DosFile>, DosError>;
  // `access` 0 read, 1 write, 2 both.
  Opened open(const DosName& name, int access);
  // Truncates one that exists, unless `only_new`.
  Opened create(const DosName& name, std::uint8_t attributes, bool only_new);
  DosError remove(const DosName& name);
  DosError rename(const DosName& from, const DosName& to);
  DosError make_directory(const DosName& name);
  DosError remove_directory(const DosName& name);
  bool is_directory(const DosDirectory& directory);
  std::variant<std::uint8_t, DosError> attributes(const DosName& name);
  DosError set_attributes(const DosName& name, std::uint8_t attributes);
  // The entries of `directory` in name order, "." and ".." first below the root;
  // nothing when it is no directory.
  std::optional<std::vector<DosEntry>> list(const DosDirectory& directory);
  DosFreeSpace free_space() { return space_.free_space(); }

 private:
  friend class DosFile;
  struct Found;
  std::variant<Found, DosError> find(const DosName& name);
  bool held_open(dev_t device, ino_t inode);
  void opened(dev_t device, ino_t inode);
  void closed(dev_t device, ino_t inode);

  Descriptor root_;
  FolderNames names_;
  DriveSpace space_;
  const DosClock& clock_;
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, int> open_files_;
};

DosStamp dos_stamp(std::int64_t unix_seconds);

}  // namespace qx9
