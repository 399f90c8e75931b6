#include "qx9/machine/segment_table.h"

#include <cstring>
#include <stdexcept>

#include "qx9/machine/protection_fault.h"

namespace qx9 {

SegmentTable& SegmentTable::instance() {
  static SegmentTable table;
  return table;
}

SegmentTable::SegmentTable() {
  for (std::uint16_t selector = 1; selector < kFirstCodeSelector; ++selector) free_.push_back(selector);
}

std::pair<std::uintptr_t, std::uint32_t> SegmentTable::read_slot(std::uint16_t selector) const {
  if (selector >= kFirstCodeSelector) return {0, 0};
  const std::uint64_t word = slots_[selector].load(std::memory_order_acquire);
  return {static_cast<std::uintptr_t>(word >> kSizeBits),
          static_cast<std::uint32_t>(word & ((std::uint64_t{1} << kSizeBits) - 1))};
}

void SegmentTable::write_slot(std::uint16_t selector, std::uintptr_t base, std::uint32_t size) {
  slots_[selector].store(std::uint64_t{base} << kSizeBits | size, std::memory_order_release);
}

std::uint16_t SegmentTable::map(void* base, std::size_t size, std::string label) {
  if (size > kMaxSegmentBytes)
    throw std::length_error(label + ": " + std::to_string(size) + " bytes do not fit one segment");
  if (reinterpret_cast<std::uintptr_t>(base) >> (64 - kSizeBits) != 0)
    throw std::invalid_argument(label + ": host address beyond the packed slot's reach");
  std::lock_guard lock(mutex_);
  if (free_.empty()) throw std::runtime_error(label + ": no free segment left");
  const std::uint16_t selector = free_.front();
  free_.pop_front();
  write_slot(selector, reinterpret_cast<std::uintptr_t>(base), static_cast<std::uint32_t>(size));
  labels_[selector] = std::move(label);
  return selector;
}

std::uint16_t SegmentTable::map_static(void* base, std::size_t size, const char* label) {
  {
    std::lock_guard lock(mutex_);
    auto found = statics_.find({base, size});
    if (found != statics_.end()) return found->second;
  }
  const std::uint16_t selector = map(base, size, label);
  std::lock_guard lock(mutex_);
  auto [it, inserted] = statics_.emplace(std::make_pair(static_cast<const void*>(base), size), selector);
  if (!inserted) {  // another thread mapped it meanwhile
    write_slot(selector, 0, 0);
    labels_.erase(selector);
    free_.push_back(selector);
  }
  return it->second;
}

void SegmentTable::unmap(std::uint16_t selector) {
  std::lock_guard lock(mutex_);
  if (selector == 0 || selector >= kFirstCodeSelector || read_slot(selector).first == 0) return;
  write_slot(selector, 0, 0);
  labels_.erase(selector);
  free_.push_back(selector);
}

void SegmentTable::fault(std::uint16_t selector, std::uint16_t offset, const std::string& what) const {
  throw GeneralProtectionFault(selector, offset, what);
}

void* SegmentTable::resolve(std::uint16_t selector, std::uint16_t offset, std::size_t length,
                            const char* what) const {
  const auto [base, size] = read_slot(selector);
  if (base == 0) fault(selector, offset, std::string(what) + ": segment not mapped");
  if (std::size_t{offset} + length > size)
    fault(selector, offset, std::string(what) + ": past the end of " + label(selector) + " (" +
                                std::to_string(size) + " bytes)");
  return reinterpret_cast<void*>(base + offset);
}

std::size_t SegmentTable::bytes_from(std::uint16_t selector, std::uint16_t offset) const {
  const auto [base, size] = read_slot(selector);
  return base == 0 || offset >= size ? 0 : size - offset;
}

const char* SegmentTable::resolve_text(std::uint16_t selector, std::uint16_t offset,
                                       const char* what) const {
  const auto [base, size] = read_slot(selector);
  if (base == 0) fault(selector, offset, std::string(what) + ": segment not mapped");
  const std::size_t room = offset < size ? size - offset : 0;
  const char* text = reinterpret_cast<const char*>(base + offset);
  if (room == 0 || std::memchr(text, 0, room) == nullptr)
    fault(selector, offset, std::string(what) + ": text without NUL inside " + label(selector));
  return text;
}

std::string SegmentTable::label(std::uint16_t selector) const {
  std::lock_guard lock(mutex_);
  auto found = labels_.find(selector);
  return found == labels_.end() ? "segment " + format_far_address(selector, 0).substr(0, 4)
                                : found->second;
}

std::size_t SegmentTable::mapped_count() const {
  std::lock_guard lock(mutex_);
  return labels_.size();
}

}  // namespace qx9
