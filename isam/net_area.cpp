// Layout arithmetic of the coordination area and the net lock regions; the
// format is described in net_area.h.
#include "isam/net_area.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/little_endian.h"

namespace isam {

// Each slot needs key_count + 2 bits, and this rounds up to whole bytes. For example, 6 keys give
// 7 / 8 + 1 = 1 byte for 8 bits, and 7 keys give 8 / 8 + 1 = 2 bytes for 9 bits.
std::uint16_t SlotWidth(int key_count) {
  return static_cast<std::uint16_t>((key_count + 1) / 8 + 1);
}

// Slot 0 is counted too. For example, 1000 slots of 2 bytes give 1001 * 2 = 2002 bytes.
std::uint32_t AreaLength(std::uint16_t slot_count, std::uint16_t m) {
  return (static_cast<std::uint32_t>(slot_count) + 1) * m;
}

std::uint32_t SlotOffset(std::uint32_t slot, std::uint16_t m) {
  return kAreaStart + slot * m;
}

ByteRange OpenMutexRegion() { return {kAreaStart, 1}; }

ByteRange ReadLockRegion(std::uint16_t slot, std::uint16_t m) {
  return {SlotOffset(slot, m), m};
}

ByteRange FileblockLockRegion(std::uint32_t area_length) { return {kAreaStart, area_length}; }

// Together with ReadLockRegion(slot) these two parts cover the whole fileblock lock region. For
// slot 3, m 2 and count 1000, the parts are {3, 6} (slots 0..2, slot 0 included) and {11, 1994}
// (slots 4..1000).
std::array<ByteRange, 2> OtherSlotsRegions(std::uint16_t slot, std::uint16_t m,
                                        std::uint16_t slot_count) {
  std::array<ByteRange, 2> r;
  r[0] = {kAreaStart, static_cast<std::uint32_t>(slot) * m};
  // A slot above slot_count leaves the upper part empty instead of wrapping the unsigned
  // subtraction.
  std::uint32_t after = slot_count >= slot ? static_cast<std::uint32_t>(slot_count - slot) : 0;
  r[1] = {SlotOffset(slot + 1u, m), after * m};
  return r;
}

ByteRange RegistrationRegion(std::uint16_t slot) { return {kRegistrationTop - slot, 1}; }

// For slot 3 of 10: r[0] = {Top - 10, 7} covers the bytes of slots 10..4, and r[1] = {Top - 2, 2}
// covers those of slots 2 and 1. Slot 1 or the top slot leaves its part at length 0.
std::array<ByteRange, 2> OtherRegistrationsRegions(std::uint16_t slot,
                                                   std::uint16_t slot_count) {
  std::array<ByteRange, 2> r;
  // Slot s is at kRegistrationTop - s: higher slots lie lower in the file.
  if (slot_count > slot) r[0] = {kRegistrationTop - slot_count, static_cast<std::uint32_t>(slot_count - slot)};
  if (slot > 1) r[1] = {kRegistrationTop - slot + 1, static_cast<std::uint32_t>(slot - 1)};
  return r;
}

ByteRange ExclusiveTestRegion() { return {kExclusiveTestStart, kExclusiveTestLength}; }

// The product is taken in 64 bits so that a large record times its length cannot wrap below the
// exclusive test. For example, record 10 of length 100 locks bytes 1000..1003.
bool RecordLockRegion(std::int32_t record, std::int32_t record_length, ByteRange* out) {
  if (record < 0 || record_length <= 0) return false;
  std::uint64_t start = static_cast<std::uint64_t>(record) * static_cast<std::uint64_t>(record_length);
  if (start + 4 > kExclusiveTestStart) return false;
  *out = {static_cast<std::uint32_t>(start), 4};
  return true;
}

// With i from 0 to slot_count - 1 each slot 1..slot_count comes once. For s0 3 and count 5 the
// order is 3, 2, 1, 5, 4.
std::uint16_t RegistrationCandidate(std::uint16_t s0, std::uint32_t i, std::uint16_t slot_count) {
  // Downwards from s0 to 1, then down from the top to s0 + 1.
  if (i < s0) return static_cast<std::uint16_t>(s0 - i);
  return static_cast<std::uint16_t>(slot_count - (i - s0));
}

SlotBits SlotBits::All(int key_count) {
  SlotBits s;
  // The summary bit is set too, so the set marks every file and carries news.
  for (int i = 0; i <= SummaryBit(key_count); ++i) s.Set(i);
  return s;
}

SlotBits SlotBits::FromBytes(const std::uint8_t* p, std::uint16_t m) {
  SlotBits s;
  // Bytes past m stay zero from the default member.
  std::memcpy(s.b_.data(), p, std::min<std::size_t>(m, kMaxSlotBytes));
  return s;
}

bool SlotBits::Empty() const {
  return std::all_of(b_.begin(), b_.end(), [](std::uint8_t v) { return v == 0; });
}

// The summary bit is not checked. PublishToSlots uses this test to decide whether old slot values
// can be skipped.
bool SlotBits::AllFiles(int key_count) const {
  for (int i = 0; i <= key_count; ++i)
    if (!Test(i)) return false;
  return true;
}

void SlotBits::Merge(const SlotBits& o) {
  for (std::size_t i = 0; i < b_.size(); ++i) b_[i] |= o.b_[i];
}

DialogClass ClassifyDialog(std::uint64_t length, const std::uint8_t* head, std::uint16_t m,
                           AreaSlots slots, std::uint16_t* slot_count) {
  // Length 0 or 2 falls to the next test and counts as needing repair.
  if (length == 1) return DialogClass::kClean;
  // The head bytes 1..2 are read only once the length covers the tag and one slot.
  if (length < kAreaStart + m || m == 0) return DialogClass::kNeedsRepair;
  if (Get16(head + 1) != kAreaTag) return DialogClass::kNeedsRepair;
  std::uint64_t body = length - kAreaStart;
  if (body % m != 0) return DialogClass::kNeedsRepair;
  // For example, m 2 and length 2005 give body 2002, so n is 1001 and the slot count is 1000.
  std::uint64_t n = body / m;
  const bool fits = slots == AreaSlots::kSeveral ? n > 1
                    : slots == AreaSlots::kOne   ? n == 1
                                                 : n >= 1;
  if (!fits) return DialogClass::kNeedsRepair;
  // Slots past the exclusive test's reach could never be told apart.
  if (n - 1 > kMaxAreaSlots) return DialogClass::kNeedsRepair;
  if (slot_count) *slot_count = static_cast<std::uint16_t>(n - 1);
  return DialogClass::kArea;
}

bool PublishToSlots(AreaIo& io, std::uint16_t slot_count, std::uint16_t m, std::uint16_t own,
                    int key_count, const SlotBits& bits) {
  // With m 2 a chunk holds 256 slots, so 1001 slots take chunks starting at 0, 256, 512 and 768,
  // and the last one holds 233.
  const std::uint32_t per_chunk = std::max<std::uint32_t>(1, kAreaChunkBytes / m);
  const std::uint32_t total = static_cast<std::uint32_t>(slot_count) + 1;
  const bool read_first = !bits.AllFiles(key_count);
  // Runs on every unlock: the chunk lives on the stack for every real slot
  // width, and the bits are merged byte-wise without a per-slot branch.
  const std::size_t capacity = static_cast<std::size_t>(per_chunk) * m;
  std::uint8_t on_stack[kAreaChunkBytes + kMaxSlotBytes];
  std::vector<std::uint8_t> on_heap;
  std::uint8_t* chunk = on_stack;
  // The heap is used only when one slot is wider than the stack buffer, that is m > 526. Then
  // per_chunk is 1 and capacity is m.
  if (capacity > sizeof on_stack) {
    on_heap.resize(capacity);
    chunk = on_heap.data();
  }
  std::uint8_t mask[kMaxSlotBytes] = {};
  std::memcpy(mask, bits.bytes(), std::min<std::size_t>(m, kMaxSlotBytes));
  for (std::uint32_t first = 0; first < total; first += per_chunk) {
    const std::uint32_t n = std::min(per_chunk, total - first);
    const std::uint32_t offset = SlotOffset(first, m);
    const std::uint32_t len = n * m;
    if (read_first) {
      std::memset(chunk, 0, len);
      if (!io.Read(offset, len, chunk)) return false;
    } else {
      std::memset(chunk, 0, len);
    }
    // Slot 0 is never written with news; the own slot is cleared.
    std::uint8_t slot0[kMaxSlotBytes];
    const std::size_t keep0 = std::min<std::size_t>(m, kMaxSlotBytes);
    // Slot 0 is saved before the OR and copied back after it, so it keeps its bytes as they were
    // in the chunk.
    if (first == 0) std::memcpy(slot0, chunk, keep0);
    if (m == 1) {
      const std::uint8_t b0 = mask[0];
      for (std::uint32_t i = 0; i < len; ++i) chunk[i] |= b0;
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* p = chunk + static_cast<std::size_t>(i) * m;
        for (std::uint16_t b = 0; b < m && b < kMaxSlotBytes; ++b) p[b] |= mask[b];
      }
    }
    if (first == 0) std::memcpy(chunk, slot0, keep0);
    // The own slot is cleared only in the chunk that holds it. For own 300 it is cleared in the
    // chunk at 256, at byte (300 - 256) * 2 = 88.
    if (own != 0 && own >= first && own < first + n) {
      std::memset(chunk + static_cast<std::size_t>(own - first) * m, 0, m);
    }
    // The tag is rewritten on every publish before any slot data, which makes an area that was not
    // yet tagged valid.
    if (first == 0) {
      std::uint8_t tag[2];
      Put16(tag, kAreaTag);
      if (!io.Write(1, 2, tag)) return false;
    }
    if (!io.Write(offset, len, chunk)) return false;
  }
  return true;
}

}  // namespace isam
