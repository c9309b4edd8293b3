// Encoding and parsing of save-mode journal entries; the format is described
// in journal_format.h.
#include "isam/journal_format.h"

#include <cstring>

#include "isam/little_endian.h"

namespace isam {

// Six bytes before the items (count, key number, unused half) and eight after them (page number,
// left child), plus each item's key and its 9 further bytes. Example: 4 items with key length 10
// give 14 + 4 * 19 = 90 bytes.
std::uint32_t PageEntryLength(std::uint16_t count, std::uint8_t key_length) {
  return 14u + static_cast<std::uint32_t>(count) * (key_length + 9u);
}

// The image is copied whole, then reshaped: the key number overwrites bytes 2..3, the low half of
// the left child, and bytes 4..5 keep its upper half, which the parser ignores. The full four-byte
// left child is copied from the source page behind the page number, so nothing is lost.
void EncodePageEntry(const std::uint8_t* packed, std::uint8_t key_length,
                     std::uint16_t key_number, std::int32_t page_number,
                     std::vector<std::uint8_t>* out) {
  // The count comes from the page's own first two bytes, so the entry holds only the used items,
  // not the whole page length.
  const std::uint16_t count = Get16(packed);
  const std::uint32_t items = static_cast<std::uint32_t>(count) * (key_length + 9u);
  const std::size_t at = out->size();
  out->resize(at + PageEntryLength(count, key_length));
  std::uint8_t* e = out->data() + at;
  // The page image itself, with the key number over the low half of the
  // left child, which moves behind the page number.
  std::memcpy(e, packed, 6 + items);
  Put16(e + 2, key_number);
  Put32(e + 6 + items, page_number);
  std::memcpy(e + 10 + items, packed + 2, 4);
}

void EncodeHeaderEntry(std::uint16_t key_number, const std::uint8_t* header28,
                       std::int32_t restore, std::vector<std::uint8_t>* out) {
  const std::size_t at = out->size();
  out->resize(at + kHeaderEntryLength);
  std::uint8_t* e = out->data() + at;
  Put16(e, kHeaderEntryTag);
  Put16(e + 2, key_number);
  std::memcpy(e + 4, header28, kKeyHeaderSize);
  Put32(e + 32, restore);
}

ParsedJournal ParseJournal(const std::uint8_t* file, std::size_t length,
                           const std::vector<JournalKeyShape>& keys) {
  ParsedJournal j;
  // Parsing starts after the reserved byte; a file of 0 or 1 bytes ends as kEndOfFile with no
  // entries.
  std::size_t pos = 1;
  // Records why and where parsing ended and returns the entries read so far; callers decide
  // through ok() whether they may be replayed.
  auto stop = [&](JournalEnd end) {
    j.end = end;
    j.end_offset = static_cast<std::uint32_t>(pos);
    return j;
  };
  while (true) {
    // Landing exactly on the end is the normal end; a single stray byte is an entry cut short.
    if (pos + 2 > length) return stop(pos >= length ? JournalEnd::kEndOfFile : JournalEnd::kCutShort);
    const std::uint16_t tag = Get16(file + pos);
    if (tag == kJournalEndTag) return stop(JournalEnd::kEndTag);
    if (tag == kHeaderEntryTag) {
      if (pos + kHeaderEntryLength > length) return stop(JournalEnd::kCutShort);
      JournalEntry e;
      e.key = Get16(file + pos + 2);
      e.offset = static_cast<std::uint32_t>(pos);
      // Key 0 passes only here, for the data header; its 28 bytes are kept whole although only the
      // first 21 are decoded later.
      if (e.key != 0 && e.key >= keys.size()) return stop(JournalEnd::kBadKey);
      std::memcpy(e.header, file + pos + 4, kKeyHeaderSize);
      e.restore = Get32(file + pos + 32);
      j.entries.push_back(std::move(e));
      pos += kHeaderEntryLength;
      continue;
    }
    // Tags 1..62 are page entries; any other tag, 0 included, makes the journal unreplayable.
    if (tag < 1 || tag > kMaxPageTag) return stop(JournalEnd::kBadTag);
    // A page entry: its length follows from the key's length, which needs
    // the key number first.
    if (pos + 4 > length) return stop(JournalEnd::kCutShort);
    const std::uint16_t key = Get16(file + pos + 2);
    if (key == 0 || key >= keys.size()) return stop(JournalEnd::kBadKey);
    const JournalKeyShape& shape = keys[key];
    // More items than the key allows would give a length that does not match its pages, so it is
    // refused like an unknown key.
    if (tag > shape.max_items) return stop(JournalEnd::kBadKey);
    const std::uint32_t len = PageEntryLength(tag, shape.key_length);
    if (pos + len > length) return stop(JournalEnd::kCutShort);
    const std::uint32_t items = len - 14;
    JournalEntry e;
    e.is_page = true;
    e.key = key;
    e.offset = static_cast<std::uint32_t>(pos);
    // The inverse of EncodePageEntry: the packed page is rebuilt as the tag, then the left child
    // taken from behind the page number, then the items. The key number and the unused half are
    // dropped.
    e.page = Get32(file + pos + 6 + items);
    e.packed.resize(6 + items);
    Put16(e.packed.data(), tag);
    std::memcpy(e.packed.data() + 2, file + pos + 10 + items, 4);
    std::memcpy(e.packed.data() + 6, file + pos + 6, items);
    j.entries.push_back(std::move(e));
    pos += len;
  }
}

std::string DescribeJournal(const ParsedJournal& j) {
  std::size_t pages = 0, headers = 0;
  // Header entries include a data header entry for key 0.
  for (const JournalEntry& e : j.entries) (e.is_page ? pages : headers)++;
  std::string s = std::to_string(pages) + " page and " + std::to_string(headers) +
                  " header entries";
  switch (j.end) {
    case JournalEnd::kEndOfFile: break;
    case JournalEnd::kCutShort: s += ", last entry cut short at " + std::to_string(j.end_offset); break;
    case JournalEnd::kEndTag: s += ", end tag at " + std::to_string(j.end_offset); break;
    case JournalEnd::kBadTag: s += ", unknown tag at " + std::to_string(j.end_offset); break;
    case JournalEnd::kBadKey: s += ", bad key number or item count at " + std::to_string(j.end_offset); break;
  }
  return s;
}

}  // namespace isam
