// An open file of the drive: reads and writes at its position, the drive's room
// counted as the file grows and shrinks, and the date DOS gives it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "qx9/dos/dos_drive.h"

namespace qx9 {

DosStamp dos_stamp(std::int64_t unix_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  // The packed year has seven bits counted from 1980, so 2107 is the last that fits. Only the year
  // is clamped; month, day and time stay as they are.
  const int year = std::clamp(parts.tm_year + 1900, 1980, 2107);
  // Seconds are kept in steps of two: 13:45:31 packs to 13 << 11 | 45 << 5 | 15 = 0x6DAF and reads
  // back as 13:45:30.
  return {static_cast<std::uint16_t>(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2),
          static_cast<std::uint16_t>((year - 1980) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday)};
}

DosFile::DosFile(DosDrive& drive, Descriptor fd, dev_t device, ino_t inode, int access, bool written)
    : drive_(drive), fd_(std::move(fd)), device_(device), inode_(inode), access_(access), written_(written) {
  // Counts the file as held open under its device and inode. The destructor's closed() must match
  // it, or the drive would go on taking the file for open.
  drive_.opened(device_, inode_);
}

DosFile::~DosFile() {
  // Runs when the last handle sharing the file lets go. The access time is left alone by
  // UTIME_OMIT, and fd_ is still open here because members are destroyed after this body.
  if (written_ && !stamped_) {
    const auto since_epoch = drive_.clock_.time_point().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds.count()), 0}};
    ::futimens(fd_.get(), times);
  }
  drive_.closed(device_, inode_);
}

std::variant<std::size_t, DosError> DosFile::read(std::span<std::byte> into) {
  if (!may_read()) return DosError::kAccessDenied;
  std::size_t done = 0;
  while (done < into.size()) {
    // Reads at an explicit offset, so the descriptor's own position plays no part. position_ moves
    // only after the loop, and an error midway leaves it where it was.
    const ssize_t got = ::pread(fd_.get(), into.data() + done, into.size() - done, static_cast<off_t>(position_ + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return DosError::kAccessDenied;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  position_ += static_cast<std::uint32_t>(done);
  return done;
}

std::variant<std::size_t, DosError> DosFile::write(std::span<const std::byte> bytes) {
  if (!may_write()) return DosError::kAccessDenied;
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) return DosError::kAccessDenied;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  DriveSpace& space = drive_.space_;
  if (bytes.empty()) {
    // Cut to the position, or grown to it when the drive has the room.
    const std::uint64_t reach = space.grow(size, position_);
    if (reach < position_) {
      space.resized(reach, size);
      return std::size_t{0};
    }
    // What the drive has on its books after grow(): the larger of the two sizes. Cutting a file of
    // 1000 bytes at position 200 stays counted as 1000 until ftruncate succeeds, then goes from
    // 1000 to 200.
    const std::uint64_t counted = std::max<std::uint64_t>(size, position_);
    if (::ftruncate(fd_.get(), position_) != 0) {
      space.resized(counted, size);
      return DosError::kAccessDenied;
    }
    space.resized(counted, position_);
    written_ = true;
    return std::size_t{0};
  }
  // No file grows past what FAT holds, nor past the clusters the drive has left.
  const std::uint64_t end = std::uint64_t{position_} + std::min<std::uint64_t>(bytes.size(), kMaxDosFileBytes - position_);
  const std::uint64_t reach = space.grow(size, end);
  // Not one byte fits, perhaps because the gap up to the position already takes the room. What
  // grow() counted is given back, and the answer is zero bytes, not an error.
  if (reach <= position_) {
    space.resized(reach, size);
    return std::size_t{0};
  }
  const auto wanted = static_cast<std::size_t>(reach - position_);
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t put = ::pwrite(fd_.get(), bytes.data() + done, wanted - done, static_cast<off_t>(position_ + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;  // the host's disk is full
    done += static_cast<std::size_t>(put);
  }
  // Gives back the room counted but not filled. With size and position 100 and 50 bytes wanted, 20
  // written means going from 150 to 120; with none written the file never grew, so its old size
  // stands.
  if (done < wanted) space.resized(reach, std::max(size, done == 0 ? size : position_ + done));
  position_ += static_cast<std::uint32_t>(done);
  written_ = true;
  return done;
}

// Moves only position_. A target past the end is accepted, and the file itself does not change
// until a write.
std::variant<std::uint32_t, DosError> DosFile::seek(int origin, std::int32_t offset) {
  std::int64_t base = 0;
  if (origin == 1) {
    base = position_;
  } else if (origin == 2) {
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) return DosError::kAccessDenied;
    base = status.st_size;
  } else if (origin != 0) {
    return DosError::kInvalidFunction;
  }
  // From the start the offset is unsigned: CX:DX FFFF:FFFF is 4 GiB less one.
  const std::int64_t target = origin == 0 ? static_cast<std::int64_t>(static_cast<std::uint32_t>(offset)) : base + offset;
  // Before the start: the position stays where it was, and that is the answer.
  if (target >= 0) position_ = static_cast<std::uint32_t>(target);
  return position_;
}

bool DosFile::at_end() const {
  struct stat status {};
  // A file whose size cannot be had counts as ended, so input status answers not ready for it.
  return ::fstat(fd_.get(), &status) != 0 || position_ >= static_cast<std::uint64_t>(status.st_size);
}

DosStamp DosFile::stamp() const {
  struct stat status {};
  ::fstat(fd_.get(), &status);
  return dos_stamp(status.st_mtime);
}

DosError DosFile::set_stamp(DosStamp stamp) {
  std::tm parts{};
  // DOS counts years from 1980 and tm_year from 1900, hence 80. Date 0x5A21 gives 45 + 80 = 125,
  // month 1 - 1 = 0 and day 1: 1 January 2025.
  parts.tm_year = (stamp.date >> 9) + 80;
  parts.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  parts.tm_mday = stamp.date & 0x1F;
  parts.tm_hour = stamp.time >> 11;
  parts.tm_min = (stamp.time >> 5) & 0x3F;
  parts.tm_sec = (stamp.time & 0x1F) * 2;
  // Lets mktime decide on daylight saving, so that the local time set here is the one dos_stamp
  // gives back.
  parts.tm_isdst = -1;
  const timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&parts), 0}};
  if (::futimens(fd_.get(), times) != 0) return DosError::kAccessDenied;
  // Keeps the destructor from putting the clock's time over the date the program chose.
  stamped_ = true;
  return DosError::kNone;
}

DosError DosFile::commit() { return ::fsync(fd_.get()) == 0 ? DosError::kNone : DosError::kAccessDenied; }

}  // namespace qx9
