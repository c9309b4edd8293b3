// Decoding and the rules of the fileblock headers; the layouts are described
// in headers.h.
#include "isam/headers.h"

#include <cstring>

#include "isam/engine.h"
#include "isam/little_endian.h"

namespace isam {

// Decodes a data header image; the key count and the dirty mark are single bytes at their named
// offsets.
DataHeader DecodeDataHeader(const std::uint8_t* h) {
  DataHeader d;
  d.free_head = Get32(h + 0);
  d.free_count = Get32(h + 4);
  d.allocated = Get32(h + 8);
  d.record_length = Get32(h + 12);
  d.key_count = h[kKeyCountOffset];
  d.dirty_mark = h[kDirtyMarkOffset];
  return d;
}

void EncodeDataHeader(const DataHeader& d, std::uint8_t* h) {
  Put32(h + 0, d.free_head);
  Put32(h + 4, d.free_count);
  Put32(h + 8, d.allocated);
  Put32(h + 12, d.record_length);
  Put32(h + kKeyCountOffset, d.key_count);
  h[kDirtyMarkOffset] = d.dirty_mark;
}

KeyHeader DecodeKeyHeader(const std::uint8_t* h) {
  KeyHeader k;
  k.free_head = Get32(h + 0);
  k.free_count = Get32(h + 4);
  k.allocated = Get32(h + 8);
  k.page_length = Get32(h + 12);
  k.root = Get32(h + 16);
  k.duplicates = h[20] != 0;
  k.reserved = h[21];
  k.key_count = Get32(h + 22);
  k.max_items = Get16(h + 26);
  // A stored item limit of zero is read as kMaxPageItems, so KeyGeometry still gets a usable
  // count.
  if (k.max_items == 0) k.max_items = kMaxPageItems;
  return k;
}

void EncodeKeyHeader(const KeyHeader& k, std::uint8_t* h) {
  std::memset(h, 0, kKeyHeaderSize);
  Put32(h + 0, k.free_head);
  Put32(h + 4, k.free_count);
  Put32(h + 8, k.allocated);
  Put32(h + 12, k.page_length);
  Put32(h + 16, k.root);
  h[20] = k.duplicates ? 1 : 0;
  h[21] = k.reserved;
  Put32(h + 22, k.key_count);
  Put16(h + 26, k.max_items);
}

// A free chain is plausible when free_head is -1 (empty) or a unit in 1..allocated, and free_count
// lies in 0..allocated; unit 0 is never a free unit. Example: allocated 5, count 2, head 3 passes,
// while head 0 or 6 fails.
bool ChainIsSound(std::int32_t free_head, std::int32_t free_count, std::int32_t allocated) {
  return allocated >= 0 && free_count >= 0 && free_count <= allocated && free_head >= -1 &&
         free_head != 0 && free_head <= allocated;
}

bool DataHeaderIsSound(const DataHeader& d) {
  return d.record_length >= kMinRecordLength &&
         ChainIsSound(d.free_head, d.free_count, d.allocated);
}

// Adds that the root page must also lie within 0..allocated and the entry count cannot be
// negative.
bool KeyHeaderIsSound(const KeyHeader& k) {
  return ChainIsSound(k.free_head, k.free_count, k.allocated) && k.root >= 0 &&
         k.root <= k.allocated && k.key_count >= 0;
}

Status KeyGeometry(const KeyHeader& k, std::uint8_t* key_length) {
  // The tree splits a full page into two halves and needs two items at
  // least: an odd or too large count is refused like a too small page.
  if (k.max_items == 0 || k.max_items > kMaxPageItems || k.max_items % 2 != 0) {
    return Status::kMaxPageSizeTooSmall;
  }
  // Also keeps the subtraction below from overflowing.
  if (k.page_length <= kPageHeader) return Status::kPageSizeMismatch;
  const std::int32_t body = k.page_length - kPageHeader;
  if (body % k.max_items != 0) return Status::kPageSizeMismatch;
  // Each item takes key_length + 9 bytes, so the key length is the per-item stride minus 9.
  // Example: body 116 with max_items 4 gives a stride of 29 and a key length of 20.
  const std::int32_t length = body / k.max_items - 9;
  if (length < 1 || length > kMaxKeyLength) return Status::kMaxKeyLenTooSmall;
  *key_length = static_cast<std::uint8_t>(length);
  return Status::kOk;
}

}  // namespace isam
