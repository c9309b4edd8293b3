// The two headers of a fileblock as stored, and the rules every reader of
// them applies: the engine's open and refresh, the journal's replay, the
// index rebuild and isamtool decode them here and nowhere else, so none of
// them can read a file differently from the others. Integers are
// little-endian.
//
// Data header (the first 21 bytes of unit 0 of the data file, fileblock.cpp;
// the rest of the unit is zero):
//   0  4  free head: first deleted record, -1 for none
//   4  4  free count: deleted records on the chain
//   8  4  allocated: highest record number handed out (the file holds
//         units 0..allocated; it may be longer)
//  12  4  record length L (at least 22)
//  16  4  number of keys, 0..100 (only the low byte is read)
//  20  1  dirty mark: 1 while key changes are not flushed, else 0
//
// Key header (the first 28 bytes of key k's section in row 0 of the index
// file, btree.h; the rest of the section is zero):
//   0  4  free head: first free page, -1 for none
//   4  4  free count
//   8  4  allocated: highest page number handed out
//  12  4  page length in bytes
//  16  4  root page, 0 for an empty tree
//  20  1  duplicates allowed (1)
//  21  1  reserved, not interpreted (kept as read)
//  22  4  key count: entries in the tree
//  26  2  max items per page; 0 reads as 62
// The key length is not stored: (page length - 6) / max items - 9. The tree
// needs an even number of items, at most 62, and a key length of 1..100.
#ifndef CHGMST_ISAM_HEADERS_H_
#define CHGMST_ISAM_HEADERS_H_

#include <cstdint>

#include "isam/status_code.h"

namespace isam {

constexpr int kDataHeaderSize = 21;
constexpr int kKeyCountOffset = 16;
constexpr int kDirtyMarkOffset = 20;
constexpr int kMinRecordLength = 22;
constexpr int kKeyHeaderSize = 28;
constexpr int kMaxPageItems = 62;
// A page's count and left child, before its items (btree.h).
constexpr int kPageHeader = 6;

struct DataHeader {
  std::int32_t free_head = -1;
  std::int32_t free_count = 0;
  std::int32_t allocated = 0;
  std::int32_t record_length = 0;
  std::uint8_t key_count = 0;
  std::uint8_t dirty_mark = 0;
};

struct KeyHeader {
  std::int32_t free_head = -1;
  std::int32_t free_count = 0;
  std::int32_t allocated = 0;
  std::int32_t page_length = 0;
  std::int32_t root = 0;
  bool duplicates = false;
  std::uint8_t reserved = 0;
  std::int32_t key_count = 0;
  std::uint16_t max_items = 0;  // a stored 0 decodes as kMaxPageItems
};

DataHeader DecodeDataHeader(const std::uint8_t* h);
void EncodeDataHeader(const DataHeader& d, std::uint8_t* h);
KeyHeader DecodeKeyHeader(const std::uint8_t* h);
// Writes all 28 bytes (the reserved byte as given).
void EncodeKeyHeader(const KeyHeader& k, std::uint8_t* h);

// A free chain and an allocated count that an open can trust: no count
// negative, no more free units than allocated ones, the head -1 or one of
// the allocated units.
bool ChainIsSound(std::int32_t free_head, std::int32_t free_count, std::int32_t allocated);
// The same for a whole header: the data header's record length at least
// 22; the key header's root 0 or an allocated page, its key count not
// negative.
bool DataHeaderIsSound(const DataHeader& d);
bool KeyHeaderIsSound(const KeyHeader& k);

// The page geometry of a key header: kOk when a tree can use it, with
// *key_length set; otherwise the status an open refuses it with:
// kMaxPageSizeTooSmall for more than 62 items or an odd number of them,
// kPageSizeMismatch for a page length that does not divide into items,
// kMaxKeyLenTooSmall for a key length outside 1..100.
Status KeyGeometry(const KeyHeader& k, std::uint8_t* key_length);

}  // namespace isam

#endif  // CHGMST_ISAM_HEADERS_H_
