// The save-mode journal: before-images of index pages and key headers kept
// in the fileblock's dialog file while an add-key or delete-key operation
// runs, so that an interrupted or failed operation can be undone.
//
// Journal (the dialog file in save mode, little-endian):
//
//   offset  content
//   0       1 reserved byte, not interpreted
//   1 ...   entries, one after another, to the end of the file
//
// Page entry (tag = item count of the page, 1 .. 62), with L the key length:
//
//   0                   2   item count (the tag)
//   2                   2   key number
//   4                   2   not interpreted (the upper half of the left child)
//   6                   c * (L + 9)   the items, packed as on disk
//   6 + c * (L + 9)     4   page number
//   10 + c * (L + 9)    4   the page's left child
//
// Header entry (tag 1000, 36 bytes):
//
//   0    2   1000
//   2    2   key number (0 would denote the data header)
//   4    28  the key header before the operation, as on disk (for key 0 the
//            first 21 bytes are a data header)
//   32   4   restore value: -2, or the key's free head after the operation
//            took its first new page from the free chain
//
// End tag 2000 ends the replay successfully: a valid coordination area
// begins with it, so such a file has nothing to replay.
//
// Every unit is journalled at most once per operation, so the order of
// replay does not matter. A file that ends inside an entry ends the replay
// normally: the program stopped while appending it, before changing the
// page it describes.
#ifndef CHGMST_ISAM_JOURNAL_FORMAT_H_
#define CHGMST_ISAM_JOURNAL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "isam/headers.h"

namespace isam {

constexpr std::uint16_t kMaxPageTag = 62;
constexpr std::uint16_t kHeaderEntryTag = 1000;
constexpr std::uint16_t kJournalEndTag = 2000;
constexpr std::uint32_t kHeaderEntryLength = 36;
constexpr std::int32_t kNoRestore = -2;

// Length of a page entry of `count` items with keys of `key_length`.
std::uint32_t PageEntryLength(std::uint16_t count, std::uint8_t key_length);

// Appends the page entry for a page packed as on disk (`packed` holds
// 6 + count * (key_length + 9) bytes: count, left child, items).
void EncodePageEntry(const std::uint8_t* packed, std::uint8_t key_length,
                     std::uint16_t key_number, std::int32_t page_number,
                     std::vector<std::uint8_t>* out);
// Appends a header entry for a 28-byte key header image.
void EncodeHeaderEntry(std::uint16_t key_number, const std::uint8_t* header28,
                       std::int32_t restore, std::vector<std::uint8_t>* out);

// What the journal's reader needs to know of each key (index 1 .. keys;
// element 0 unused).
struct JournalKeyShape {
  std::uint8_t key_length = 0;
  std::uint16_t max_items = 0;
};

struct JournalEntry {
  bool is_page = false;
  std::uint16_t key = 0;
  std::uint32_t offset = 0;  // in the dialog file
  // Page entry: the page as on disk (count, left child, items).
  std::int32_t page = 0;
  std::vector<std::uint8_t> packed;
  // Header entry.
  std::uint8_t header[kKeyHeaderSize] = {};
  std::int32_t restore = kNoRestore;
};

enum class JournalEnd {
  kEndOfFile,  // the normal end
  kCutShort,   // the file ended inside an entry (the entries before it count)
  kEndTag,     // tag 2000
  kBadTag,     // an unknown tag: the journal cannot be replayed
  kBadKey,     // an entry for a key the fileblock does not have, or too many items
};

struct ParsedJournal {
  std::vector<JournalEntry> entries;
  JournalEnd end = JournalEnd::kEndOfFile;
  std::uint32_t end_offset = 0;  // where the replay stopped, in the dialog file
  bool ok() const {
    return end == JournalEnd::kEndOfFile || end == JournalEnd::kCutShort ||
           end == JournalEnd::kEndTag;
  }
};

// Parses a whole dialog file (`file` from offset 0). `keys` as above;
// key number 0 is accepted for header entries only.
ParsedJournal ParseJournal(const std::uint8_t* file, std::size_t length,
                           const std::vector<JournalKeyShape>& keys);

// A one-line description of a parsed journal, for tools ("3 entries, ...").
std::string DescribeJournal(const ParsedJournal& j);

}  // namespace isam

#endif  // CHGMST_ISAM_JOURNAL_FORMAT_H_
