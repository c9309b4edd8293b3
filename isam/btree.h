// The B-tree of one key in the index file.
//
// Index file layout. The file is an array of rows of the fileblock's row
// length R, the sum of the page lengths of all keys. Within every row key k
// owns a section at its section offset (sum of the page lengths of keys
// 1..k-1), page length = 6 + max items * (key length + 9) bytes. Row 0 holds
// the key headers (their layout is in headers.h); row p >= 1 holds page p of
// every key, so page p of key k lies at p * R + section offset. Page number 0
// means "no page". Integers are little-endian.
//
// Page (only the first 6 + count * (key length + 9) bytes are meaningful):
//   0  2  count: items, 1..max items
//   2  4  left child: page of the keys below item 1; 0 in a leaf
//   6 + i * (key length + 9), item i + 1:
//      +0  4  record number
//      +4  4  right child: page of the keys between this item and the next
//      +8  1 + key length  the key as length byte and characters
// A free page holds the number of the next free page (-1: end) in its first
// 4 bytes; the rest is not interpreted.
//
// Order: bytes compared unsigned over the shorter length, then the shorter
// key first. With duplicates, equal keys are ordered by record number.
// Pages hold n..2n items (n = max items / 2) except the root; an overflowing
// page first hands items to a neighbour, and only splits when that is full.
// Trees are at most kMaxHeight levels deep.
#ifndef CHGMST_ISAM_BTREE_H_
#define CHGMST_ISAM_BTREE_H_

#include <cstdint>
#include <cstring>

#include "isam/fileblock.h"
#include "isam/little_endian.h"

namespace isam {

constexpr int kItemKey = 8;  // offset of the length byte within an item

// Page field access; items are numbered 1..count.
inline int PageCount(const std::uint8_t* pg) { return Get16(pg); }
inline std::int32_t PageLeft(const std::uint8_t* pg) { return Get32(pg + 2); }
inline const std::uint8_t* Item(const std::uint8_t* pg, int stride, int i) {
  return pg + kPageHeader + (i - 1) * stride;
}
inline std::uint8_t* Item(std::uint8_t* pg, int stride, int i) {
  return pg + kPageHeader + (i - 1) * stride;
}

// Compares key (bytes, len) with the key stored in an item: <0, 0, >0.
inline int CompareKeys(const std::uint8_t* key, int len, const std::uint8_t* item) {
  const int ilen = item[kItemKey];
  const int n = len < ilen ? len : ilen;
  const int c = n ? std::memcmp(key, item + kItemKey + 1, static_cast<std::size_t>(n)) : 0;
  if (c != 0) return c;
  return len - ilen;
}

// The outcome of a key operation on a tree. Only kFailed sets the status;
// a key that is not there (or, for an insert, is there already) is an
// answer, and the status stays clear.
enum class TreeResult {
  kDone,       // found, inserted or removed
  kNotFound,   // SearchKey, RemoveKey: no such entry
  kDuplicate,  // InsertKey: the entry is there already (or, without
               // duplicates, the key text is)
  kFailed,     // the status says why (a damaged tree, an I/O error)
};

// The key operations of one tree. The key is passed without its length byte
// and must already be cut to the key's length by the caller.
// SearchKey: kDone with `record` set, or kNotFound with the cursor left at
// the greatest entry below the key.
TreeResult SearchKey(Fileblock* fb, int key, const std::uint8_t* k, int len,
                     std::int32_t& record);
// NextKey: the entry after the cursor into (out_key, out_len, record);
// false with status kNoNextKey when there is none.
bool NextKey(Fileblock* fb, int key, std::uint8_t* out_key, int& out_len, std::int32_t& record);
TreeResult InsertKey(Fileblock* fb, int key, std::int32_t record, const std::uint8_t* k, int len);
TreeResult RemoveKey(Fileblock* fb, int key, std::int32_t record, const std::uint8_t* k, int len);

}  // namespace isam

#endif  // CHGMST_ISAM_BTREE_H_
