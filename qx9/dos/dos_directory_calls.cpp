// The drive, its directories and searches: 0Eh and 19h (C: is the only drive),
// 1Ah and 2Fh (the disk transfer area), 36h free space, 39h, 3Ah and 3Bh
// (make, remove and change a directory), 43h attributes, 47h the current
// directory, 4Eh and 4Fh find first and next.
#include <algorithm>
#include <cstring>

#include "qx9/dos/dos_call.h"
#include "qx9/dos/dos_system.h"

namespace qx9 {
namespace {

constexpr std::uint8_t kSelectDrive = 0x0E, kCurrentDrive = 0x19, kSetTransferArea = 0x1A, kGetTransferArea = 0x2F;
constexpr std::uint8_t kFreeSpace = 0x36, kMakeDirectory = 0x39, kRemoveDirectory = 0x3A, kChangeDirectory = 0x3B;
constexpr std::uint8_t kAttributes = 0x43, kCurrentDirectory = 0x47, kFindFirst = 0x4E, kFindNext = 0x4F;
// Drive C: as 19h numbers it (0 = A:), and as 36h and 47h do (0 = current, 3 = C:).
constexpr std::uint8_t kDriveC = 2;
constexpr std::uint8_t kDriveNumberC = 3;
// What 0Eh answers: the drives there are, A: to C:.
constexpr std::uint8_t kDrives = 3;
// Searches a program keeps going at once; an older one then starts over.
constexpr std::size_t kMaxSearches = 64;
// As far as a DTA's 16-bit place in its directory reaches.
constexpr std::size_t kMaxSearchEntries = 0xFFFF;

// The disk transfer area as find first and next fill it.
#pragma pack(push, 1)
struct FoundEntry {
  // Kept for find next: the search as it stands.
  std::uint8_t drive;
  char pattern[11];
  std::uint8_t search_attributes;
  std::uint16_t next;
  std::uint16_t search;
  std::uint32_t search_id;  // a slot taken over by a newer search has another
  // The entry found.
  std::uint8_t attributes;
  std::uint16_t time, date;
  std::uint32_t size;
  char name[13];
};
#pragma pack(pop)
static_assert(sizeof(FoundEntry) == 43);
static_assert(offsetof(FoundEntry, attributes) == 21);
static_assert(offsetof(FoundEntry, name) == 30);

bool valid_drive(std::uint8_t number) { return number == 0 || number == kDriveNumberC; }

std::optional<DosName> name_at(const DosCall& call, FarAddress address, Wildcards wildcards = Wildcards::kRefused) {
  auto parsed = parse_dos_name(call.name_at(address), call.process().current, wildcards);
  if (const DosError* error = std::get_if<DosError>(&parsed)) {
    call.fail(*error);
    return std::nullopt;
  }
  return std::get<DosName>(parsed);
}

DosDirectory directory_named(const DosName& name) {
  DosDirectory directory = name.directory;
  if (!name.last.empty()) directory.push_back(name.last);
  return directory;
}

// DOS neither makes nor enters a directory longer than 47h can give.
bool too_long(const DosDirectory& directory) { return dos_directory_text(directory).size() > kMaxDirectoryTextBytes; }

// A directory DOS can name: one that is there.
DosError change_directory(const DosCall& call, const DosName& name) {
  DosDirectory directory = directory_named(name);
  if (name.is_device || too_long(directory) || !call.system().drive().is_directory(directory))
    return DosError::kPathNotFound;
  call.process().current = std::move(directory);
  return DosError::kNone;
}

bool wanted(const DosEntry& entry, std::uint8_t search_attributes) {
  // Plain files always; directories (and hidden or system files) only when asked for.
  const std::uint8_t special = entry.attributes & (dos_attribute::kDirectory | dos_attribute::kHidden | dos_attribute::kSystem);
  return (special & ~search_attributes) == 0;
}

// A new search of a directory's `entries` for the DTA: in a slot of its own while
// there are free ones, then in the oldest search's.
void start_search(DosProcess& process, std::vector<DosEntry> entries, FoundEntry& found) {
  std::vector<DosSearch>& searches = process.searches;
  auto slot = searches.end();
  if (searches.size() < kMaxSearches) {
    slot = searches.insert(searches.end(), DosSearch{});
  } else {
    slot = searches.begin() + static_cast<std::ptrdiff_t>(process.oldest_search);
    process.oldest_search = (process.oldest_search + 1) % kMaxSearches;
  }
  *slot = {std::move(entries), ++process.searches_started};
  found.search = static_cast<std::uint16_t>(slot - searches.begin());
  found.search_id = slot->id;
}

// Fills the DTA with the search's entry at `found.next`.
void find_from(const DosCall& call, FoundEntry found) {
  DosProcess& process = call.process();
  if (found.search >= process.searches.size() || process.searches[found.search].id != found.search_id)
    return call.fail(DosError::kNoMoreFiles);
  const std::vector<DosEntry>& entries = process.searches[found.search].entries;
  if (found.next >= std::min(entries.size(), kMaxSearchEntries)) return call.fail(DosError::kNoMoreFiles);
  const DosEntry& entry = entries[found.next++];
  found.attributes = entry.attributes;
  found.time = entry.stamp.time;
  found.date = entry.stamp.date;
  found.size = entry.size;
  std::memset(found.name, 0, sizeof found.name);
  std::memcpy(found.name, entry.name.data(), std::min(entry.name.size(), sizeof found.name - 1));
  call.memory().write(process.transfer_area, found, "DOS transfer area");
  call.succeed();
}

void find_first(const DosCall& call) {
  const std::optional<DosName> name = name_at(call, {call.cpu.ds, call.cpu.dx}, Wildcards::kAllowed);
  if (!name) return;
  if (name->last.empty() || name->is_device) return call.fail(DosError::kNoMoreFiles);
  std::optional<std::vector<DosEntry>> entries = call.system().drive().list(name->directory);
  if (!entries) return call.fail(DosError::kPathNotFound);
  FoundEntry found{};
  found.drive = kDriveNumberC;
  const DosPattern pattern = dos_pattern(name->last);
  std::memcpy(found.pattern, pattern.data(), pattern.size());
  found.search_attributes = static_cast<std::uint8_t>(call.cpu.cx);
  // Only what the search can find is kept for it.
  std::erase_if(*entries, [&](const DosEntry& entry) {
    return !matches(pattern, entry.name) || !wanted(entry, found.search_attributes);
  });
  start_search(call.process(), std::move(*entries), found);
  find_from(call, found);
}

void current_directory(const DosCall& call) {
  if (!valid_drive(low_byte(call.cpu.dx))) return call.fail(DosError::kInvalidDrive);
  const std::string text = dos_directory_text(call.process().current);
  std::byte* buffer =
      call.memory().bytes({call.cpu.ds, call.cpu.si}, text.size() + 1, Access::kWrite, "DOS directory buffer");
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  call.cpu.ax = 0x0100;
  call.succeed();
}

void free_space(const DosCall& call) {
  if (!valid_drive(low_byte(call.cpu.dx))) {
    call.cpu.ax = 0xFFFF;
    return;
  }
  const DosFreeSpace space = call.system().drive().free_space();
  call.cpu.ax = space.sectors_per_cluster;
  call.cpu.bx = space.free_clusters;
  call.cpu.cx = space.bytes_per_sector;
  call.cpu.dx = space.total_clusters;
}

void attributes(const DosCall& call) {
  const std::optional<DosName> name = name_at(call, {call.cpu.ds, call.cpu.dx});
  if (!name) return;
  if (call.cpu.al() > 1) return call.fail(DosError::kInvalidFunction);
  if (name->is_device || name->last.empty()) return call.fail(DosError::kFileNotFound);
  if (call.cpu.al() == 1)
    return call.answer(call.system().drive().set_attributes(*name, static_cast<std::uint8_t>(call.cpu.cx)));
  const auto found = call.system().drive().attributes(*name);
  if (const DosError* error = std::get_if<DosError>(&found)) return call.fail(*error);
  call.cpu.cx = call.cpu.ax = std::get<std::uint8_t>(found);
  call.succeed();
}

}  // namespace

bool serve_directory_call(const DosCall& call) {
  CpuState& cpu = call.cpu;
  switch (cpu.ah()) {
    case kSelectDrive: call.set_al(kDrives); return true;
    case kCurrentDrive: call.set_al(kDriveC); return true;
    case kSetTransferArea: call.process().transfer_area = {cpu.ds, cpu.dx}; return true;
    case kGetTransferArea:
      cpu.es = call.process().transfer_area.segment;
      cpu.bx = call.process().transfer_area.offset;
      return true;
    case kFreeSpace: free_space(call); return true;
    case kMakeDirectory:
    case kRemoveDirectory:
    case kChangeDirectory: {
      const std::optional<DosName> name = name_at(call, {cpu.ds, cpu.dx});
      if (!name) return true;
      if (cpu.ah() == kChangeDirectory) {
        call.answer(change_directory(call, *name));
      } else if (name->is_device || name->last.empty()) {
        call.fail(cpu.ah() == kMakeDirectory ? DosError::kAccessDenied : DosError::kPathNotFound);
      } else if (cpu.ah() == kMakeDirectory) {
        call.answer(too_long(directory_named(*name)) ? DosError::kPathNotFound
                                                      : call.system().drive().make_directory(*name));
      } else {
        const DosDirectory removed = directory_named(*name);
        const DosDirectory& current = call.process().current;
        const bool holds_current = current.size() >= removed.size() && std::equal(removed.begin(), removed.end(), current.begin());
        call.answer(holds_current ? DosError::kCurrentDirectory : call.system().drive().remove_directory(*name));
      }
      return true;
    }
    case kAttributes: attributes(call); return true;
    case kCurrentDirectory: current_directory(call); return true;
    case kFindFirst: find_first(call); return true;
    case kFindNext:
      find_from(call, call.memory().read<FoundEntry>(call.process().transfer_area, "DOS transfer area"));
      return true;
    default: return false;
  }
}

}  // namespace qx9
