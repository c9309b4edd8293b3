// An independent reader of index files for the tests: walks every key's
// B-tree straight from the file (layout in isam/btree.h) and checks that it
// is sound, so that a test does not trust the engine it checks.
#ifndef CHGMST_TESTS_APP_INDEX_READER_H_
#define CHGMST_TESTS_APP_INDEX_READER_H_

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace apptest {

// One key with the record number it points at, as read from one item of a page; equality compares
// both.
struct IndexEntry {
  std::string key;
  std::int32_t record = 0;
  bool operator==(const IndexEntry&) const = default;
};

struct KeyTree {
  std::vector<IndexEntry> entries;  // in tree order
  std::string problem;              // empty when the tree is sound
  std::string section_bytes;        // the key's section of every row
};

// Reads four bytes at `at` as a little-endian signed integer: bytes 01 02 00 00 give 0x0201 = 513.
// The caller keeps at+3 inside b.
inline std::int32_t I32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(v);
}
// Two bytes at `at`, low byte first: 3E 00 gives 62.
inline unsigned U16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// `key_lengths` in key order. Every tree is walked with its pages checked
// for range, height, count and order.
inline std::vector<KeyTree> ReadIndex(const std::string& ix, const std::vector<int>& key_lengths) {
  std::vector<std::size_t> page_length, section;
  std::size_t row = 0;
  for (int kl : key_lengths) {
    section.push_back(row);
    // A page has a 6-byte head (item count, then left child) and room for 62 items, each holding a
    // record, a right child, a length byte and kl key bytes. Key lengths {10, 4} give pages of
    // 1184 and 812 bytes, sections at 0 and 1184, and rows of 1996.
    page_length.push_back(6 + 62 * static_cast<std::size_t>(kl + 9));
    row += page_length.back();
  }
  std::vector<KeyTree> out(key_lengths.size());
  // With no keys, the result is empty and nothing is divided by a zero row length.
  if (row == 0) return out;
  const std::size_t rows = ix.size() / row;
  for (std::size_t k = 0; k < key_lengths.size(); ++k) {
    KeyTree& t = out[k];
    const std::size_t off = section[k], pl = page_length[k];
    const std::size_t kl = static_cast<std::size_t>(key_lengths[k]);
    // Gathered before the length check, and only from whole rows.
    for (std::size_t r = 0; r < rows; ++r) t.section_bytes += ix.substr(r * row + off, pl);
    // An empty file fails here too, so every key reports the same problem.
    if (ix.size() < row || ix.size() % row != 0) {
      t.problem = "file length is not a whole number of rows";
      continue;
    }
    // Row 0 of each section is the header: the root page at +16, the duplicates flag at +20 and
    // the entry count at +22. Page numbers are row numbers.
    const std::int32_t root = I32(ix, off + 16);
    const bool duplicates = ix[off + 20] != 0;
    const std::int32_t key_count = I32(ix, off + 22);
    // Pages met so far. A page reached twice means a cycle or a shared subtree.
    std::set<std::int32_t> seen;
    // Depth of the first leaf reached; every later leaf must match it.
    int leaf_depth = -1;
    // Recursive walk with bounds.
    struct Walker {
      const std::string& ix;
      std::size_t row, off, kl;
      std::size_t rows;
      bool duplicates;
      KeyTree& t;
      std::set<std::int32_t>& seen;
      int& leaf_depth;
      // In-order walk: the left subtree, then each item followed by its right subtree, so entries
      // come out in tree order. The first problem found is kept, and every later call returns at
      // once.
      void Walk(std::int32_t page, int depth) {
        if (!t.problem.empty()) return;
        // Row 0 is the header, so only rows 1 to rows-1 can be pages.
        if (page <= 0 || static_cast<std::size_t>(page) >= rows) {
          t.problem = "page number " + std::to_string(page) + " out of range";
          return;
        }
        // The depth cap also bounds the recursion on a malformed file.
        if (depth > 8) {
          t.problem = "tree deeper than 8";
          return;
        }
        if (!seen.insert(page).second) {
          t.problem = "page " + std::to_string(page) + " reached twice";
          return;
        }
        const std::size_t base = static_cast<std::size_t>(page) * row + off;
        const unsigned count = U16(ix, base);
        if (count < 1 || count > 62) {
          t.problem = "page " + std::to_string(page) + " holds " + std::to_string(count) + " items";
          return;
        }
        const std::int32_t left = I32(ix, base + 2);
        // A zero left child marks a leaf.
        if (left == 0) {
          if (leaf_depth < 0) leaf_depth = depth;
          if (leaf_depth != depth) t.problem = "leaves at different depths";
        } else {
          Walk(left, depth + 1);
        }
        for (unsigned i = 0; i < count && t.problem.empty(); ++i) {
          // Item i sits at 6 + i*(kl+9) from the page start; with kl 10, item 2 starts at byte 44.
          const std::size_t item = base + 6 + i * (kl + 9);
          IndexEntry e;
          e.record = I32(ix, item);
          const std::int32_t right = I32(ix, item + 4);
          const std::size_t len = static_cast<unsigned char>(ix[item + 8]);
          if (len > kl) {
            t.problem = "key longer than the key length";
            return;
          }
          e.key = ix.substr(item + 9, len);
          if (!t.entries.empty()) {
            const IndexEntry& prev = t.entries.back();
            // Where duplicates are allowed, equal keys must rise by record number; otherwise keys
            // must strictly rise.
            const bool ordered = duplicates ? (prev.key < e.key || (prev.key == e.key && prev.record < e.record))
                                            : prev.key < e.key;
            if (!ordered) {
              t.problem = "entries out of order at " + std::to_string(t.entries.size());
              return;
            }
          }
          t.entries.push_back(e);
          // On a leaf every right child is zero; on an inner page none is.
          if ((right == 0) != (left == 0)) {
            t.problem = "mixed leaf and inner children";
            return;
          }
          if (right != 0) Walk(right, depth + 1);
        }
      }
    } walker{ix, row, off, kl, rows, duplicates, t, seen, leaf_depth};
    // A zero root is an empty tree, which passes only when the header counts 0 entries.
    if (root != 0) walker.Walk(root, 1);
    if (t.problem.empty() && key_count != static_cast<std::int32_t>(t.entries.size()))
      t.problem = "header counts " + std::to_string(key_count) + " entries, tree holds " +
                  std::to_string(t.entries.size());
  }
  return out;
}

// The entries as the expectation files hash them: length byte, key bytes,
// record number (int32, little endian).
inline std::string EncodeEntries(const std::vector<IndexEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    // Key "AB" with record 1 encodes as 02 41 42 01 00 00 00.
    out.push_back(static_cast<char>(e.key.size()));
    out += e.key;
    const auto r = static_cast<std::uint32_t>(e.record);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((r >> (8 * i)) & 0xFF));
  }
  return out;
}

}  // namespace apptest

#endif  // CHGMST_TESTS_APP_INDEX_READER_H_
