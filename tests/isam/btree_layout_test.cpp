// Exact page images after inserts and deletes. Other programs of the suite
// read and write the same index files, so not only the set of entries but
// which items land in which page, the separators, the child pointers, the
// pages taken from or given back to the free chain and the key header must
// come out the same.
//
// Each case writes a small index file by hand: key 1 is an empty dummy, key
// 2 is the tree under test with few items per page (4 or 6, so n = 2 or 3)
// and a key length of 2. Unused page bytes are filled with 0xCC, as another
// program may leave them. After one operation the file is closed, decoded
// straight from the bytes and compared with the expected image. A plain
// model of the same rules, checked against those images, then follows long
// random runs (also in save mode, in net mode and on the tree fixture from
// another implementation) and must predict every page, chain and header.
//
// Page notation: a leaf is its keys ("10 20 30"); an inner page is its left
// child, then each key followed by its right child ("(2) 30 (3)"). A key
// stands for the record of the same number; "A#5" is key A with record 5.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "isam/btree.h"
#include "isam/engine.h"
#include "isam/status.h"
#include "tests/isam/engine_fixture.h"

namespace {

using isam::EngineError;
using isam::EngineOk;
using isam_test::EngineTest;

constexpr int kDummyPageLength = 6 + 2 * (3 + 9);  // key 1: length 3, 2 items

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int32_t GetS32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(Get32(b, at));
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}
void Put16(std::vector<std::uint8_t>& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The tree of key 2 as it stands in the file.
struct Image {
  std::int32_t root = 0;
  std::int32_t allocated = 0;
  std::vector<std::int32_t> free;          // the free chain, head first
  std::map<std::int32_t, std::string> pages;  // pages reachable from the root
};

struct Geometry {
  int max_items;
  bool duplicates;
  int key_length = 2;
  // Where the key lies in a file not written by EncodeIndex (0: beside the
  // dummy key 1).
  int section_offset = 0;
  int row_length = 0;
  int stride() const { return key_length + 9; }
  int page_length() const { return 6 + max_items * stride(); }
  bool own_layout() const { return row_length == 0; }
  int offset() const { return own_layout() ? kDummyPageLength : section_offset; }
  int row() const { return own_layout() ? kDummyPageLength + page_length() : row_length; }
};

struct ItemText {
  std::string key;
  std::int32_t record;
  std::int32_t right;
};

std::int32_t DefaultRecord(const std::string& key) {
  for (char c : key) {
    if (c < '0' || c > '9') return 0;
  }
  return key.empty() ? 0 : std::stoi(key);
}

// Parses the page notation into left child and items.
void ParsePage(const std::string& text, std::int32_t& left, std::vector<ItemText>& items) {
  std::istringstream in(text);
  std::string tok;
  left = 0;
  items.clear();
  bool inner = false;
  while (in >> tok) {
    if (tok.front() == '(') {
      const std::int32_t child = std::stoi(tok.substr(1, tok.size() - 2));
      if (items.empty() && !inner) {
        left = child;
        inner = true;
      } else {
        items.back().right = child;
      }
      continue;
    }
    ItemText it;
    const std::size_t hash = tok.find('#');
    it.key = tok.substr(0, hash);
    it.record = hash == std::string::npos ? DefaultRecord(it.key) : std::stoi(tok.substr(hash + 1));
    it.right = 0;
    items.push_back(it);
  }
}

struct PageS {
  std::int32_t left = 0;
  std::vector<ItemText> items;
};
using PageMap = std::map<std::int32_t, PageS>;

// Keys of other bytes than letters and digits are shown in hex.
std::string KeyText(const std::string& key) {
  bool plain = !key.empty();
  for (unsigned char c : key) plain = plain && std::isalnum(c) && c < 0x80;
  if (plain) return key;
  return "x" + isam_test::Hex(key);
}

std::string RenderPage(std::int32_t left, const std::vector<ItemText>& items) {
  bool inner = left != 0;
  for (const ItemText& it : items) inner = inner || it.right != 0;
  std::string s;
  if (inner) s = "(" + std::to_string(left) + ")";
  for (const ItemText& it : items) {
    if (!s.empty()) s += " ";
    s += KeyText(it.key);
    if (it.record != DefaultRecord(it.key)) s += "#" + std::to_string(it.record);
    if (inner) s += " (" + std::to_string(it.right) + ")";
  }
  return s;
}

std::string Render(const Image& im) {
  std::string s = "root " + std::to_string(im.root) + " allocated " + std::to_string(im.allocated) +
                  " free [";
  for (std::size_t i = 0; i < im.free.size(); ++i) s += (i ? " " : "") + std::to_string(im.free[i]);
  s += "]\n";
  for (const auto& [p, text] : im.pages) s += std::to_string(p) + ": " + text + "\n";
  return s;
}

int EntryCount(const Image& im) {
  int n = 0;
  for (const auto& [p, text] : im.pages) {
    std::int32_t left;
    std::vector<ItemText> items;
    ParsePage(text, left, items);
    n += static_cast<int>(items.size());
  }
  return n;
}

// The whole index file for `im`; bytes without meaning are 0xCC.
std::vector<std::uint8_t> EncodeIndex(const Geometry& g, const Image& im) {
  const std::size_t row = static_cast<std::size_t>(g.row());
  std::vector<std::uint8_t> f((static_cast<std::size_t>(im.allocated) + 1) * row, 0xCC);
  std::fill(f.begin(), f.begin() + static_cast<long>(row), 0);
  // Key 1: empty, length 3, 2 items per page.
  Put32(f, 0, -1);
  Put32(f, 12, kDummyPageLength);
  Put16(f, 26, 2);
  // Key 2.
  const std::size_t h = kDummyPageLength;
  Put32(f, h + 0, im.free.empty() ? -1 : im.free.front());
  Put32(f, h + 4, static_cast<std::int32_t>(im.free.size()));
  Put32(f, h + 8, im.allocated);
  Put32(f, h + 12, g.page_length());
  Put32(f, h + 16, im.root);
  f[h + 20] = g.duplicates ? 1 : 0;
  Put32(f, h + 22, EntryCount(im));
  Put16(f, h + 26, g.max_items);
  for (std::size_t i = 0; i < im.free.size(); ++i) {
    const std::int32_t next = i + 1 < im.free.size() ? im.free[i + 1] : -1;
    Put32(f, static_cast<std::size_t>(im.free[i]) * row + h, next);
  }
  for (const auto& [p, text] : im.pages) {
    std::int32_t left;
    std::vector<ItemText> items;
    ParsePage(text, left, items);
    const std::size_t at = static_cast<std::size_t>(p) * row + h;
    Put16(f, at, static_cast<int>(items.size()));
    Put32(f, at + 2, left);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::size_t it = at + 6 + i * static_cast<std::size_t>(g.stride());
      Put32(f, it, items[i].record);
      Put32(f, it + 4, items[i].right);
      f[it + 8] = static_cast<std::uint8_t>(items[i].key.size());
      std::memcpy(&f[it + 9], items[i].key.data(), items[i].key.size());
    }
  }
  return f;
}

// Decodes the key of `g` (key 2 beside the dummy unless `g` says where it
// lies) from the file; problems with the file itself go to `errors`. The
// pages also go to `raw` when asked for.
Image DecodeIndex(const Geometry& g, const std::vector<std::uint8_t>& f, std::string& errors,
                  PageMap* raw = nullptr) {
  Image im;
  const std::size_t row = static_cast<std::size_t>(g.row());
  const std::size_t h = static_cast<std::size_t>(g.offset());
  if (f.size() < row) {
    errors += "no header row\n";
    return im;
  }
  const std::int32_t head = GetS32(f, h);
  const std::int32_t free_count = GetS32(f, h + 4);
  im.allocated = GetS32(f, h + 8);
  im.root = GetS32(f, h + 16);
  const std::size_t need = (static_cast<std::size_t>(im.allocated) + 1) * row;
  if (f.size() % row != 0 || (g.own_layout() ? f.size() != need : f.size() < need)) {
    errors += "file holds " + std::to_string(f.size() / row) + " rows of " + std::to_string(row) +
              " bytes (+" + std::to_string(f.size() % row) + ") for " + std::to_string(im.allocated) +
              " pages\n";
  }
  if (GetS32(f, h + 12) != g.page_length() || f[h + 20] != (g.duplicates ? 1 : 0) ||
      Get32(f, h + 26) % 65536 != static_cast<std::uint32_t>(g.max_items)) {
    errors += "key header geometry changed\n";
  }
  // Key 1 must not have been touched.
  for (std::size_t i = 0; g.own_layout() && i < static_cast<std::size_t>(kDummyPageLength); ++i) {
    const std::uint8_t want = i < 4 ? 0xFF : (i == 12 ? kDummyPageLength : (i == 26 ? 2 : 0));
    if (f[i] != want) {
      errors += "key 1 header byte " + std::to_string(i) + " changed\n";
      break;
    }
  }
  auto in_file = [&](std::int32_t p) {
    return p >= 1 && (static_cast<std::size_t>(p) + 1) * row <= f.size();
  };
  for (std::int32_t p = head; p != -1 && im.free.size() <= f.size() / row; p = GetS32(f, static_cast<std::size_t>(p) * row + h)) {
    if (!in_file(p)) {
      errors += "free chain leaves the file at " + std::to_string(p) + "\n";
      break;
    }
    im.free.push_back(p);
  }
  if (free_count != static_cast<std::int32_t>(im.free.size())) {
    errors += "free count " + std::to_string(free_count) + " for a chain of " +
              std::to_string(im.free.size()) + "\n";
  }
  std::vector<std::int32_t> todo;
  if (im.root != 0) todo.push_back(im.root);
  int entries = 0;
  while (!todo.empty()) {
    const std::int32_t p = todo.back();
    todo.pop_back();
    if (!in_file(p) || im.pages.count(p)) {
      errors += "bad or repeated page " + std::to_string(p) + "\n";
      continue;
    }
    const std::size_t at = static_cast<std::size_t>(p) * row + h;
    const int count = static_cast<int>(Get32(f, at) & 0xFFFF);
    if (count > g.max_items) {
      errors += "page " + std::to_string(p) + " count " + std::to_string(count) + "\n";
      continue;
    }
    const std::int32_t left = GetS32(f, at + 2);
    std::vector<ItemText> items;
    for (int i = 0; i < count; ++i) {
      const std::size_t it = at + 6 + static_cast<std::size_t>(i * g.stride());
      const int len = f[it + 8];
      items.push_back(ItemText{std::string(reinterpret_cast<const char*>(&f[it + 9]),
                                           static_cast<std::size_t>(std::min(len, g.key_length))),
                               GetS32(f, it), GetS32(f, it + 4)});
    }
    entries += count;
    im.pages[p] = RenderPage(left, items);
    if (raw != nullptr) (*raw)[p] = PageS{left, items};
    if (left != 0) todo.push_back(left);
    for (const ItemText& it : items) {
      if (it.right != 0) todo.push_back(it.right);
    }
  }
  if (GetS32(f, h + 22) != entries) {
    errors += "key count " + std::to_string(GetS32(f, h + 22)) + " for " + std::to_string(entries) +
              " entries\n";
  }
  for (std::int32_t p : im.free) {
    if (im.pages.count(p)) errors += "page " + std::to_string(p) + " both free and in the tree\n";
  }
  return im;
}

enum class Op { kAdd, kDelete };

struct LayoutCase {
  const char* name;
  Geometry g;
  Image before;
  Op op;
  std::string key;
  std::int32_t record;  // -1: the key's default record
  Image after;
};

class BTreeLayoutTest : public EngineTest {
 protected:
  // Writes the fileblock T with key 2 as in `im`, for an engine with
  // `buffers` page buffers, and opens it.
  void Build(const Geometry& g, const Image& im, int buffers, bool save_mode = false,
             bool net = false) {
    isam::StopEngine();
    ASSERT_EQ(isam::StartEngine(net ? isam::kNetMode : isam::kSingleUser, buffers), buffers);
    isam::KeyTable keys;
    keys.keys[0].length = 3;
    keys.keys[1].length = static_cast<std::uint8_t>(g.key_length);
    keys.keys[1].duplicates = g.duplicates;
    isam::CreateFileblock("T", 22, 2, keys);
    ASSERT_TRUE(EngineOk) << EngineError;
    isam_test::WriteFile(Path("T.IX"), EncodeIndex(g, im));
    isam::OpenFileblock(fb_, "T", {.save_mode = save_mode, .net = net});
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  Image CloseAndDecode(const Geometry& g, std::string& errors) {
    isam::CloseFileblock(fb_);
    EXPECT_TRUE(EngineOk) << EngineError;
    return DecodeIndex(g, isam_test::ReadFile(Path("T.IX")), errors);
  }
  isam::FileblockRef fb_ = nullptr;
};

// The images are hand-derived: the pair of a full page and its neighbour is
// rebalanced over all T items (the full page keeps T/2 rounded down); a
// split keeps n, sends item n + 1 up and moves n to a new page; an
// underflowing page borrows k = (sibling count - n + 1) div 2 items through
// the parent or is merged with the separator into the left page of the pair.
const Geometry kN2{4, false};
const Geometry kN3{6, false};
const Geometry kDup{4, true, 1};
const Geometry kOne{4, false, 1};

const LayoutCase kCases[] = {
    // ---- insert ----
    {"leaf with room", kN2, {1, 1, {}, {{1, "10 30"}}}, Op::kAdd, "20", -1,
     {1, 1, {}, {{1, "10 20 30"}}}},
    {"root split, new item moves up", kN2, {1, 1, {}, {{1, "10 20 30 40"}}}, Op::kAdd, "25", -1,
     {3, 3, {}, {{1, "10 20"}, {2, "30 40"}, {3, "(1) 25 (2)"}}}},
    {"root split, new item first", kN2, {1, 1, {}, {{1, "10 20 30 40"}}}, Op::kAdd, "05", -1,
     {3, 3, {}, {{1, "05 10"}, {2, "30 40"}, {3, "(1) 20 (2)"}}}},
    {"root split, new item last", kN2, {1, 1, {}, {{1, "10 20 30 40"}}}, Op::kAdd, "50", -1,
     {3, 3, {}, {{1, "10 20"}, {2, "40 50"}, {3, "(1) 30 (2)"}}}},
    {"root split takes free pages first", kN2, {1, 2, {2}, {{1, "10 20 30 40"}}}, Op::kAdd, "25", -1,
     {3, 3, {}, {{1, "10 20"}, {2, "30 40"}, {3, "(1) 25 (2)"}}}},
    {"hand over to the right, T even", kN2,
     {1, 3, {}, {{1, "(2) 50 (3)"}, {2, "10 20 30 40"}, {3, "60 70"}}}, Op::kAdd, "15", -1,
     {1, 3, {}, {{1, "(2) 40 (3)"}, {2, "10 15 20 30"}, {3, "50 60 70"}}}},
    {"hand over to the right, T odd", kN2,
     {1, 3, {}, {{1, "(2) 50 (3)"}, {2, "10 20 30 40"}, {3, "60"}}}, Op::kAdd, "15", -1,
     {1, 3, {}, {{1, "(2) 30 (3)"}, {2, "10 15 20"}, {3, "40 50 60"}}}},
    {"last child hands over to the left, T even", kN2,
     {1, 3, {}, {{1, "(2) 50 (3)"}, {2, "10 20"}, {3, "60 70 80 90"}}}, Op::kAdd, "65", -1,
     {1, 3, {}, {{1, "(2) 60 (3)"}, {2, "10 20 50"}, {3, "65 70 80 90"}}}},
    {"last child hands over to the left, T odd", kN2,
     {1, 3, {}, {{1, "(2) 50 (3)"}, {2, "10"}, {3, "60 70 80 90"}}}, Op::kAdd, "65", -1,
     {1, 3, {}, {{1, "(2) 65 (3)"}, {2, "10 50 60"}, {3, "70 80 90"}}}},
    {"middle child tries the right neighbour only", kN2,
     {1, 4, {}, {{1, "(2) 30 (3) 60 (4)"}, {2, "10"}, {3, "40 45 50 55"}, {4, "70"}}}, Op::kAdd, "42", -1,
     {1, 4, {}, {{1, "(2) 30 (3) 50 (4)"}, {2, "10"}, {3, "40 42 45"}, {4, "55 60 70"}}}},
    {"full right neighbour: split, although the left has room", kN2,
     {1, 4, {}, {{1, "(2) 30 (3) 60 (4)"}, {2, "10"}, {3, "40 45 50 55"}, {4, "70 75 80 85"}}},
     Op::kAdd, "42", -1,
     {1, 5, {}, {{1, "(2) 30 (3) 45 (5) 60 (4)"}, {2, "10"}, {3, "40 42"}, {4, "70 75 80 85"}, {5, "50 55"}}}},
    {"split of the last child takes the head of the free chain", kN2,
     {1, 5, {5, 4}, {{1, "(2) 30 (3)"}, {2, "10 15 20 25"}, {3, "40 45 50 55"}}}, Op::kAdd, "47", -1,
     {1, 5, {4}, {{1, "(2) 30 (3) 47 (5)"}, {2, "10 15 20 25"}, {3, "40 45"}, {5, "50 55"}}}},
    {"inner page hands over to the right with its children", kN2,
     {1, 10, {}, {{1, "(2) 50 (3)"}, {2, "(4) 10 (5) 20 (6) 30 (7) 40 (8)"}, {3, "(9) 60 (10)"},
                  {4, "01 02 03 04"}, {5, "11 12 13 14"}, {6, "21 22 23 24"}, {7, "31 32 33 34"},
                  {8, "41 42 43 44"}, {9, "51 52"}, {10, "61 62"}}},
     Op::kAdd, "15", -1,
     {1, 11, {}, {{1, "(2) 30 (3)"}, {2, "(4) 10 (5) 13 (11) 20 (6)"}, {3, "(7) 40 (8) 50 (9) 60 (10)"},
                  {4, "01 02 03 04"}, {5, "11 12"}, {6, "21 22 23 24"}, {7, "31 32 33 34"},
                  {8, "41 42 43 44"}, {9, "51 52"}, {10, "61 62"}, {11, "14 15"}}}},
    {"inner page hands over to the left with its children", kN2,
     {1, 11, {}, {{1, "(2) 50 (3)"}, {2, "(4) 10 (5) 20 (6)"}, {3, "(7) 60 (8) 70 (9) 80 (10) 90 (11)"},
                  {4, "01 02"}, {5, "11 12"}, {6, "21 22"}, {7, "51 52"}, {8, "61 62 63 64"},
                  {9, "71 72 73 74"}, {10, "81 82"}, {11, "91 92"}}},
     Op::kAdd, "65", -1,
     {1, 12, {}, {{1, "(2) 60 (3)"}, {2, "(4) 10 (5) 20 (6) 50 (7)"}, {3, "(8) 63 (12) 70 (9) 80 (10) 90 (11)"},
                  {4, "01 02"}, {5, "11 12"}, {6, "21 22"}, {7, "51 52"}, {8, "61 62"},
                  {9, "71 72 73 74"}, {10, "81 82"}, {11, "91 92"}, {12, "64 65"}}}},
    {"split of an inner root grows a new root", kN2,
     {1, 6, {}, {{1, "(2) 20 (3) 40 (4) 60 (5) 80 (6)"}, {2, "11 12 13 14"}, {3, "21 22 23 24"},
                 {4, "41 42 43 44"}, {5, "61 62 63 64"}, {6, "81 82 83 84"}}},
     Op::kAdd, "45", -1,
     {9, 9, {}, {{1, "(2) 20 (3) 40 (4)"}, {2, "11 12 13 14"}, {3, "21 22 23 24"}, {4, "41 42"},
                 {5, "61 62 63 64"}, {6, "81 82 83 84"}, {7, "44 45"}, {8, "(7) 60 (5) 80 (6)"},
                 {9, "(1) 43 (8)"}}}},

    // ---- delete ----
    {"leaf without underflow", kN2, {1, 3, {}, {{1, "(2) 30 (3)"}, {2, "10 20 25"}, {3, "40 50"}}},
     Op::kDelete, "20", -1, {1, 3, {}, {{1, "(2) 30 (3)"}, {2, "10 25"}, {3, "40 50"}}}},
    {"inner item replaced by its predecessor", kN2,
     {1, 3, {}, {{1, "(2) 30 (3)"}, {2, "10 20 25"}, {3, "40 50"}}}, Op::kDelete, "30", -1,
     {1, 3, {}, {{1, "(2) 25 (3)"}, {2, "10 20"}, {3, "40 50"}}}},
    {"borrow one from the right", kN2,
     {1, 3, {}, {{1, "(2) 30 (3)"}, {2, "10 20"}, {3, "40 50 60 70"}}}, Op::kDelete, "10", -1,
     {1, 3, {}, {{1, "(2) 40 (3)"}, {2, "20 30"}, {3, "50 60 70"}}}},
    {"last child borrows one from the left", kN2,
     {1, 3, {}, {{1, "(2) 50 (3)"}, {2, "10 20 30"}, {3, "60 70"}}}, Op::kDelete, "70", -1,
     {1, 3, {}, {{1, "(2) 30 (3)"}, {2, "10 20"}, {3, "50 60"}}}},
    {"merge with the right sibling, root collapses", kN2,
     {1, 3, {}, {{1, "(2) 30 (3)"}, {2, "10 20"}, {3, "40 50"}}}, Op::kDelete, "10", -1,
     {2, 3, {1, 3}, {{2, "20 30 40 50"}}}},
    {"merge into the left sibling, root collapses onto an old free chain", kN2,
     {1, 5, {5, 4}, {{1, "(2) 30 (3)"}, {2, "10 20"}, {3, "40 50"}}}, Op::kDelete, "50", -1,
     {2, 5, {1, 3, 5, 4}, {{2, "10 20 30 40"}}}},
    {"merge of a middle child", kN2,
     {1, 4, {}, {{1, "(2) 30 (3) 60 (4)"}, {2, "10 20"}, {3, "40 50"}, {4, "70 80"}}}, Op::kDelete,
     "40", -1, {1, 4, {4}, {{1, "(2) 30 (3)"}, {2, "10 20"}, {3, "50 60 70 80"}}}},
    {"predecessor from two levels down, merges up to the root", kN2,
     {1, 9, {}, {{1, "(2) 50 (3)"}, {2, "(4) 10 (5) 20 (6)"}, {3, "(7) 60 (8) 70 (9)"}, {4, "01 02"},
                 {5, "11 12"}, {6, "21 22"}, {7, "51 52"}, {8, "61 62"}, {9, "71 72"}}},
     Op::kDelete, "50", -1,
     {2, 9, {1, 3, 6}, {{2, "(4) 10 (5) 22 (7) 60 (8) 70 (9)"}, {4, "01 02"}, {5, "11 12 20 21"},
                        {7, "51 52"}, {8, "61 62"}, {9, "71 72"}}}},
    {"last key empties the tree", kN2, {1, 1, {}, {{1, "10"}}}, Op::kDelete, "10", -1,
     {0, 1, {1}, {}}},
    {"inner page borrows two from the right with their children", kN3,
     {1, 14, {}, {{1, "(2) 50 (3)"}, {2, "(4) 10 (5) 20 (6) 30 (7)"},
                  {3, "(8) 60 (9) 70 (10) 80 (11) 85 (12) 90 (13) 95 (14)"}, {4, "01 02 03"},
                  {5, "11 12 13"}, {6, "21 22 23"}, {7, "31 32 33"}, {8, "51 52 53"}, {9, "61 62 63"},
                  {10, "71 72 73"}, {11, "81 82 83"}, {12, "86 87 88"}, {13, "91 92 93"}, {14, "96 97 98"}}},
     Op::kDelete, "01", -1,
     {1, 14, {5}, {{1, "(2) 70 (3)"}, {2, "(4) 20 (6) 30 (7) 50 (8) 60 (9)"},
                   {3, "(10) 80 (11) 85 (12) 90 (13) 95 (14)"}, {4, "02 03 10 11 12 13"},
                   {6, "21 22 23"}, {7, "31 32 33"}, {8, "51 52 53"}, {9, "61 62 63"},
                   {10, "71 72 73"}, {11, "81 82 83"}, {12, "86 87 88"}, {13, "91 92 93"}, {14, "96 97 98"}}}},
    {"inner page borrows two from the left with their children", kN3,
     {1, 14, {}, {{1, "(2) 50 (3)"}, {2, "(4) 10 (5) 15 (6) 20 (7) 25 (8) 30 (9) 35 (10)"},
                  {3, "(11) 60 (12) 70 (13) 80 (14)"}, {4, "01 02 03"}, {5, "11 12 13"}, {6, "16 17 18"},
                  {7, "21 22 23"}, {8, "26 27 28"}, {9, "31 32 33"}, {10, "36 37 38"}, {11, "51 52 53"},
                  {12, "61 62 63"}, {13, "71 72 73"}, {14, "81 82 83"}}},
     Op::kDelete, "83", -1,
     {1, 14, {14}, {{1, "(2) 30 (3)"}, {2, "(4) 10 (5) 15 (6) 20 (7) 25 (8)"},
                    {3, "(9) 35 (10) 50 (11) 60 (12) 70 (13)"}, {4, "01 02 03"}, {5, "11 12 13"},
                    {6, "16 17 18"}, {7, "21 22 23"}, {8, "26 27 28"}, {9, "31 32 33"}, {10, "36 37 38"},
                    {11, "51 52 53"}, {12, "61 62 63"}, {13, "71 72 73 80 81 82"}}}},

    // ---- record numbers ----
    {"equal keys go in record order", kDup, {1, 1, {}, {{1, "A#3 A#7"}}}, Op::kAdd, "A", 5,
     {1, 1, {}, {{1, "A#3 A#5 A#7"}}}},
    {"equal keys: the one with that record is removed", kDup,
     {1, 3, {}, {{1, "(2) A#5 (3)"}, {2, "A#1 A#3"}, {3, "A#7 A#9"}}}, Op::kDelete, "A", 5,
     {2, 3, {1, 3}, {{2, "A#1 A#3 A#7 A#9"}}}},
    {"without duplicates the record passed is ignored", kOne, {1, 1, {}, {{1, "A#5 B#6 C#7"}}},
     Op::kDelete, "B", 99, {1, 1, {}, {{1, "A#5 C#7"}}}},
};


// ---- a reference model -------------------------------------------------------
//
// The insert and delete rules written out once more, plainly, on pages held
// as vectors. It is checked against the hand-derived images above and then
// drives long random runs whose every page image must match the engine's.
class Model {
 public:
  Model(const Geometry& g, const Image& im) : g_(g), root_(im.root), allocated_(im.allocated), free_(im.free) {
    for (const auto& [p, text] : im.pages) ParsePage(text, pages_[p].left, pages_[p].items);
  }
  Model(const Geometry& g, const Image& im, const PageMap& pages)
      : g_(g), root_(im.root), allocated_(im.allocated), free_(im.free), pages_(pages) {}

  Image ToImage() const {
    Image im;
    im.root = root_;
    im.allocated = allocated_;
    im.free = free_;
    if (root_ != 0) Collect(root_, im);
    return im;
  }

  // False for a duplicate (add) or a missing entry (delete).
  bool Add(const std::string& key, std::int32_t rec) {
    key_ = key;
    rec_ = rec;
    bool duplicate = false;
    ItemText up;
    if (Insert(root_, 0, 0, up, duplicate)) {
      const std::int32_t r = Allocate();
      pages_[r] = PageS{root_, {up}};
      root_ = r;
    }
    return !duplicate;
  }
  bool Delete(const std::string& key, std::int32_t rec) {
    key_ = key;
    rec_ = rec;
    bool found = false;
    Remove(root_, found);
    if (found && pages_[root_].items.empty()) {
      const std::int32_t old = root_;
      root_ = pages_[old].left;
      Release(old);
    }
    return found;
  }

 private:
  void Collect(std::int32_t p, Image& im) const {
    const PageS& pg = pages_.at(p);
    im.pages[p] = RenderPage(pg.left, pg.items);
    if (pg.left != 0) Collect(pg.left, im);
    for (const ItemText& it : pg.items) {
      if (it.right != 0) Collect(it.right, im);
    }
  }

  std::int32_t Allocate() {
    if (free_.empty()) return ++allocated_;
    const std::int32_t p = free_.front();
    free_.erase(free_.begin());
    return p;
  }
  void Release(std::int32_t p) {
    pages_.erase(p);
    free_.insert(free_.begin(), p);
  }

  int Compare(const ItemText& it) const {
    const int c = key_.compare(it.key) < 0 ? -1 : (key_ == it.key ? 0 : 1);
    if (c != 0 || !g_.duplicates) return c;
    return rec_ < it.record ? -1 : (rec_ > it.record ? 1 : 0);
  }
  // lo/hi search; true when found at `at` (1-based), else `at` = hi.
  bool Search(const PageS& pg, int& at) const {
    int lo = 1;
    int hi = static_cast<int>(pg.items.size());
    int mid = 0;
    do {
      if (hi < lo) break;
      mid = (lo + hi) / 2;
      const int c = Compare(pg.items[static_cast<std::size_t>(mid - 1)]);
      if (c <= 0) hi = mid - 1;
      if (c >= 0) lo = mid + 1;
    } while (hi >= lo);
    at = lo - hi >= 2 ? mid : hi;
    return lo - hi >= 2;
  }
  static std::int32_t Child(const PageS& pg, int i) {
    return i == 0 ? pg.left : pg.items[static_cast<std::size_t>(i - 1)].right;
  }
  int n() const { return g_.max_items / 2; }

  bool Insert(std::int32_t a, std::int32_t parent, int c, ItemText& up, bool& duplicate) {
    if (a == 0) {
      up = ItemText{key_, rec_, 0};
      return true;
    }
    int r = 0;
    if (Search(pages_[a], r)) {
      duplicate = true;
      return false;
    }
    ItemText u;
    if (!Insert(Child(pages_[a], r), a, r, u, duplicate)) return false;
    std::vector<ItemText> all = pages_[a].items;
    all.insert(all.begin() + r, u);
    if (static_cast<int>(all.size()) <= g_.max_items) {
      pages_[a].items = all;
      return false;
    }
    if (parent != 0) {
      PageS& pa = pages_[parent];
      const int count = static_cast<int>(pa.items.size());
      const bool to_right = c < count;
      ItemText& sep = pa.items[static_cast<std::size_t>(to_right ? c : c - 1)];
      const std::int32_t s = to_right ? sep.right : Child(pa, c - 1);
      if (static_cast<int>(pages_[s].items.size()) < g_.max_items) {
        PageS& lp = pages_[to_right ? a : s];
        PageS& rp = pages_[to_right ? s : a];
        std::vector<ItemText> seq = to_right ? all : lp.items;
        seq.push_back(ItemText{sep.key, sep.record, rp.left});
        const std::vector<ItemText>& rest = to_right ? rp.items : all;
        seq.insert(seq.end(), rest.begin(), rest.end());
        const int t = static_cast<int>(seq.size());
        const int left_gets = to_right ? t / 2 : t - 1 - t / 2;
        const ItemText mid = seq[static_cast<std::size_t>(left_gets)];
        lp.items.assign(seq.begin(), seq.begin() + left_gets);
        rp.items.assign(seq.begin() + left_gets + 1, seq.end());
        rp.left = mid.right;
        sep.key = mid.key;
        sep.record = mid.record;
        return false;
      }
    }
    const std::int32_t q = Allocate();
    up = all[static_cast<std::size_t>(n())];
    pages_[q] = PageS{up.right, std::vector<ItemText>(all.begin() + n() + 1, all.end())};
    up.right = q;
    pages_[a].items.assign(all.begin(), all.begin() + n());
    return true;
  }

  // True when page a is left with fewer than n items.
  bool Remove(std::int32_t a, bool& found) {
    if (a == 0) return false;
    int at = 0;
    if (Search(pages_[a], at)) {
      found = true;
      const std::int32_t q = Child(pages_[a], at - 1);
      if (q == 0) {
        auto& items = pages_[a].items;
        items.erase(items.begin() + at - 1);
        return static_cast<int>(items.size()) < n();
      }
      return Predecessor(q, a, at) && Repair(a, q, at - 1);
    }
    const std::int32_t q = Child(pages_[a], at);
    return Remove(q, found) && Repair(a, q, at);
  }
  bool Predecessor(std::int32_t p, std::int32_t a, int k) {
    const std::int32_t q = pages_[p].items.back().right;
    if (q != 0) return Predecessor(q, a, k) && Repair(p, q, static_cast<int>(pages_[p].items.size()));
    ItemText& target = pages_[a].items[static_cast<std::size_t>(k - 1)];
    target.key = pages_[p].items.back().key;
    target.record = pages_[p].items.back().record;
    pages_[p].items.pop_back();
    return static_cast<int>(pages_[p].items.size()) < n();
  }
  bool Repair(std::int32_t a, std::int32_t b, int c) {
    PageS& pa = pages_[a];
    const bool from_right = c < static_cast<int>(pa.items.size());
    const int sep_at = from_right ? c : c - 1;  // 0-based
    const std::int32_t s = from_right ? pa.items[static_cast<std::size_t>(sep_at)].right : Child(pa, c - 1);
    PageS& pb = pages_[b];
    PageS& ps = pages_[s];
    ItemText& sep = pa.items[static_cast<std::size_t>(sep_at)];
    const int sc = static_cast<int>(ps.items.size());
    const int k = (sc - n() + 1) / 2;
    if (k > 0) {
      if (from_right) {
        pb.items.push_back(ItemText{sep.key, sep.record, ps.left});
        pb.items.insert(pb.items.end(), ps.items.begin(), ps.items.begin() + (k - 1));
        const ItemText up = ps.items[static_cast<std::size_t>(k - 1)];
        ps.left = up.right;
        ps.items.erase(ps.items.begin(), ps.items.begin() + k);
        sep.key = up.key;
        sep.record = up.record;
      } else {
        std::vector<ItemText> front(ps.items.begin() + (sc - k + 1), ps.items.end());
        front.push_back(ItemText{sep.key, sep.record, pb.left});
        const ItemText up = ps.items[static_cast<std::size_t>(sc - k)];
        pb.left = up.right;
        ps.items.resize(static_cast<std::size_t>(sc - k));
        pb.items.insert(pb.items.begin(), front.begin(), front.end());
        sep.key = up.key;
        sep.record = up.record;
      }
      return false;
    }
    const std::int32_t l = from_right ? b : s;
    const std::int32_t r = from_right ? s : b;
    PageS& pl = pages_[l];
    PageS& pr = pages_[r];
    pl.items.push_back(ItemText{sep.key, sep.record, pr.left});
    pl.items.insert(pl.items.end(), pr.items.begin(), pr.items.end());
    pa.items.erase(pa.items.begin() + sep_at);
    Release(r);
    return static_cast<int>(pa.items.size()) < n();
  }

  Geometry g_;
  std::int32_t root_;
  std::int32_t allocated_;
  std::vector<std::int32_t> free_;
  std::map<std::int32_t, PageS> pages_;
  std::string key_;
  std::int32_t rec_ = 0;
};

TEST_F(BTreeLayoutTest, PageImagesAfterOneChange) {
  // The smallest pool forces pages out and back in between the steps.
  for (int buffers : {8, 64}) {
    for (const LayoutCase& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(buffers) + " buffers");
      Build(c.g, c.before, buffers);
      const std::int32_t rec = c.record < 0 ? DefaultRecord(c.key) : c.record;
      if (c.op == Op::kAdd) {
        isam::AddKey(fb_, 2, rec, c.key);
      } else {
        isam::DeleteKey(fb_, 2, rec, c.key);
      }
      EXPECT_TRUE(EngineOk) << EngineError;
      std::string errors;
      const Image got = CloseAndDecode(c.g, errors);
      EXPECT_EQ(errors, "");
      EXPECT_EQ(Render(got), Render(c.after));
    }
  }
}

TEST(BTreeLayoutModel, AgreesWithTheHandDerivedImages) {
  for (const LayoutCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Model m(c.g, c.before);
    const std::int32_t rec = c.record < 0 ? DefaultRecord(c.key) : c.record;
    EXPECT_TRUE(c.op == Op::kAdd ? m.Add(c.key, rec) : m.Delete(c.key, rec));
    EXPECT_EQ(Render(m.ToImage()), Render(c.after));
  }
}

// FindKey with duplicates searches with record 0, which never matches, and
// then steps to the next entry: the cursor must climb out of the leaf where
// the search ended, one or more levels, or restart from the root when the
// search ended before every entry.
TEST_F(BTreeLayoutTest, FindKeyStepsFromWhereTheSearchEnded) {
  const Image tree{1, 9, {}, {{1, "(2) B#5 (3)"}, {2, "(4) 1#1 (5) 2#1 (6)"}, {3, "(7) C#1 (8) D#1 (9)"},
                              {4, "0#1 0#2"}, {5, "1#2 1#3"}, {6, "2#2 2#3"}, {7, "B#6 B#7"},
                              {8, "C#2 C#3"}, {9, "D#2 D#3"}}};
  const struct {
    const char* key;
    std::int32_t record;  // 0: not found (10200)
  } cases[] = {
      {"0", 1},  // before every entry: from the root down the left edge
      {"1", 1},  // next entry one level up
      {"2", 1},
      {"B", 5},  // two levels up, in the root
      {"C", 1},
      {"D", 1},
      {"A", 0},  // the next entry is B
      {"E", 0},  // past the last entry
  };
  for (int buffers : {8, 64}) {
    Build(kDup, tree, buffers);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.key) + ", " + std::to_string(buffers) + " buffers");
      std::int32_t rec = -7;
      isam::FindKey(fb_, 2, rec, c.key);
      EXPECT_EQ(rec, c.record);
      EXPECT_EQ(EngineError, c.record == 0 ? 10200 : 0);
    }
    isam::CloseFileblock(fb_);
  }
}

// A page taken from the free chain must be in 1..allocated and its link in
// -1..allocated but not 0; otherwise the insert fails with 10170 and the
// chain, the header and every page stay as they were.
TEST_F(BTreeLayoutTest, ABrokenFreeChainIsNeverFollowed) {
  const Image tree{1, 3, {3, 2}, {{1, "10 20 30 40"}}};
  for (std::int32_t link : {0, 4, -2, 100000}) {
    SCOPED_TRACE("link " + std::to_string(link));
    std::vector<std::uint8_t> bytes = EncodeIndex(kN2, tree);
    Put32(bytes, 3 * static_cast<std::size_t>(kN2.row()) + kDummyPageLength, link);
    Build(kN2, tree, 8);
    isam::CloseFileblock(fb_);  // Windows lets nobody write a file opened unshared
    isam_test::WriteFile(Path("T.IX"), bytes);
    isam::OpenFileblock(fb_, "T", {});
    ASSERT_TRUE(EngineOk) << EngineError;
    isam::AddKey(fb_, 2, 25, "25");
    EXPECT_EQ(EngineError, 10170);
    std::int32_t rec = 0;
    isam::FindKey(fb_, 2, rec, "30");
    EXPECT_EQ(rec, 30);
    isam::CloseFileblock(fb_);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(isam_test::ReadFile(Path("T.IX")), bytes);
  }
}

// The tree fixture was written by another implementation: pages of 62 items
// at the minimum fill, free chains of its own and random bytes wherever a
// page has no meaning. Random changes to both of its keys, with eight
// buffers, must leave exactly the pages, chains and headers of the model.
TEST_F(BTreeLayoutTest, FixtureTreeChangesLikeTheModel) {
  if (!isam_test::HaveFixtures()) GTEST_FAIL() << "fixtures not found";
  CopyFixture("tree", "TREE");
  const Geometry geometry[2] = {{62, false, 10, 0, 1996}, {62, true, 4, 1184, 1996}};
  std::vector<Model> models;
  std::vector<std::vector<std::pair<std::string, std::int32_t>>> present(2);
  const std::vector<std::uint8_t> bytes = isam_test::ReadFile(Path("TREE.IX"));
  for (int k = 0; k < 2; ++k) {
    std::string errors;
    PageMap raw;
    const Image im = DecodeIndex(geometry[k], bytes, errors, &raw);
    ASSERT_EQ(errors, "") << "key " << k + 1;
    ASSERT_EQ(im.free.size(), 3u);
    models.emplace_back(geometry[k], im, raw);
    for (const auto& [p, page] : raw) {
      for (const ItemText& it : page.items) present[static_cast<std::size_t>(k)].emplace_back(it.key, it.record);
    }
  }
  ASSERT_EQ(present[0].size(), 3000u);
  isam::StopEngine();
  ASSERT_EQ(isam::StartEngine(isam::kSingleUser, 8), 8);
  isam::OpenFileblock(fb_, "TREE", {});
  ASSERT_TRUE(EngineOk) << EngineError;

  std::mt19937 rng(11);
  const int steps = 800;
  for (int step = 0; step < steps; ++step) {
    const int k = static_cast<int>(rng() % 2);
    auto& mine = present[static_cast<std::size_t>(k)];
    // Deletes first (the pages are at their minimum fill: merges and
    // borrowing at once), then mostly inserts.
    const bool grow = rng() % 100 < (step < steps / 2 ? 25u : 75u);
    std::string key;
    std::int32_t rec;
    if (!grow && rng() % 10 != 0) {
      const std::size_t at = rng() % mine.size();
      key = mine[at].first;
      rec = mine[at].second;
    } else {
      const int len = 1 + static_cast<int>(rng() % static_cast<unsigned>(geometry[k].key_length));
      for (int i = 0; i < len; ++i) key += static_cast<char>("0AZaz\xA1\xFF"[rng() % 7]);
      rec = 1 + static_cast<std::int32_t>(rng() % 3060);
    }
    SCOPED_TRACE("step " + std::to_string(step) + ", key " + std::to_string(k + 1) +
                 (grow ? ": add " : ": delete ") + KeyText(key) + "#" + std::to_string(rec));
    if (grow) {
      isam::AddKey(fb_, static_cast<std::uint16_t>(k + 1), rec, key);
      const bool added = models[static_cast<std::size_t>(k)].Add(key, rec);
      ASSERT_EQ(EngineError, added ? 0 : 10230);
      if (added) mine.emplace_back(key, rec);
    } else {
      isam::DeleteKey(fb_, static_cast<std::uint16_t>(k + 1), rec, key);
      const bool removed = models[static_cast<std::size_t>(k)].Delete(key, rec);
      ASSERT_EQ(EngineError, removed ? 0 : 10220);
      for (auto it = mine.begin(); removed && it != mine.end(); ++it) {
        if (it->first == key && (!geometry[k].duplicates || it->second == rec)) {
          mine.erase(it);
          break;
        }
      }
    }
    if (step % 40 == 39 || step == steps - 1) {
      isam::CloseFileblock(fb_);
      ASSERT_TRUE(EngineOk) << EngineError;
      const std::vector<std::uint8_t> now = isam_test::ReadFile(Path("TREE.IX"));
      for (int j = 0; j < 2; ++j) {
        std::string errors;
        const Image got = DecodeIndex(geometry[j], now, errors);
        ASSERT_EQ(errors, "") << "key " << j + 1;
        ASSERT_EQ(Render(got), Render(models[static_cast<std::size_t>(j)].ToImage())) << "key " << j + 1;
      }
      isam::OpenFileblock(fb_, "TREE", {});
      ASSERT_TRUE(EngineOk) << EngineError;
    }
  }
}

// NextKey on its own, through the fixture's trees of height 3 with eight
// buffers: from an invalid cursor it first searches with the caller's key
// and record, then climbs out of each leaf and down the next subtree, and
// ends with 10250 after the last entry.
TEST_F(BTreeLayoutTest, NextKeyWalksTheFixtureInOrder) {
  if (!isam_test::HaveFixtures()) GTEST_FAIL() << "fixtures not found";
  CopyFixture("tree", "TREE");
  std::vector<std::vector<std::pair<std::string, std::int32_t>>> want(2);
  std::ifstream in(isam_test::FixturesDir() + "/tree/TREE.entries");
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    int key;
    std::int32_t rec;
    std::string hex;
    f >> key >> rec >> hex;
    want[static_cast<std::size_t>(key - 1)].emplace_back(isam_test::Unhex(hex), rec);
  }
  ASSERT_EQ(want[0].size(), 3000u);
  isam::StopEngine();
  ASSERT_EQ(isam::StartEngine(isam::kSingleUser, 8), 8);
  isam::OpenFileblock(fb_, "TREE", {});
  ASSERT_TRUE(EngineOk) << EngineError;
  for (int key = 1; key <= 2; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    const auto& entries = want[static_cast<std::size_t>(key - 1)];
    std::uint8_t k[isam::kMaxKeyLength];
    int len = 0;  // the empty key, record 0: before every entry
    std::int32_t rec = 0;
    fb_->desc[key].path_valid = false;
    for (const auto& [wk, wr] : entries) {
      ASSERT_TRUE(isam::NextKey(fb_, key, k, len, rec)) << EngineError;
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(k), static_cast<std::size_t>(len)), wk);
      ASSERT_EQ(rec, wr);
    }
    EXPECT_FALSE(isam::NextKey(fb_, key, k, len, rec));
    EXPECT_EQ(EngineError, 10250);
    isam::ClearStatus();
    // An invalid cursor is found again from the caller's entry.
    for (std::size_t at : {std::size_t{0}, std::size_t{1234}, entries.size() - 2}) {
      fb_->desc[key].path_valid = false;
      len = static_cast<int>(entries[at].first.size());
      std::memcpy(k, entries[at].first.data(), entries[at].first.size());
      rec = entries[at].second;
      ASSERT_TRUE(isam::NextKey(fb_, key, k, len, rec)) << EngineError;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(k), static_cast<std::size_t>(len)),
                entries[at + 1].first);
      EXPECT_EQ(rec, entries[at + 1].second);
    }
  }
}

struct RandomCase {
  const char* name;
  Geometry g;
  int distinct_keys;
  int records;  // record numbers drawn from 1..records
  unsigned seed;
  int steps = 1500;
  bool save_mode = false;  // pages written through the journal after each change
  bool net = false;        // changes under the fileblock lock, published at unlock
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class BTreeLayoutRandomTest : public BTreeLayoutTest, public ::testing::WithParamInterface<RandomCase> {};

// Every page image, the free chain and the header after each change, with
// the smallest pool, against the model: long runs reach the rare paths
// (hand-over at inner levels, borrowing several items, merges up to the root,
// pages coming back from the free chain).
TEST_P(BTreeLayoutRandomTest, EveryChangeMatchesTheModel) {
  const RandomCase& rc = GetParam();
  Build(rc.g, Image{}, 8, rc.save_mode, rc.net);
  Model model(rc.g, Image{});
  std::mt19937 rng(rc.seed);
  std::vector<std::pair<std::string, std::int32_t>> present;
  const int steps = rc.steps;
  for (int step = 0; step < steps; ++step) {
    // Grow for the first half, then shrink, with changes both ways throughout.
    const bool grow = rng() % 100 < (step < steps / 2 ? 70u : 30u);
    std::string key;
    std::int32_t rec;
    if (!grow && !present.empty() && rng() % 10 != 0) {
      const auto& e = present[rng() % present.size()];
      key = e.first;
      rec = e.second;
    } else {
      const int v = static_cast<int>(rng() % static_cast<unsigned>(rc.distinct_keys));
      key = std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
      key.resize(static_cast<std::size_t>(rc.g.key_length), 'x');
      rec = 1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(rc.records));
    }
    SCOPED_TRACE("step " + std::to_string(step) + (grow ? ": add " : ": delete ") + key + "#" +
                 std::to_string(rec));
    if (rc.net && !isam::IsFileblockLocked(fb_)) {
      isam::LockFileblock(fb_);
      ASSERT_TRUE(EngineOk) << EngineError;
    }
    if (grow) {
      isam::AddKey(fb_, 2, rec, key);
      const bool added = model.Add(key, rec);
      ASSERT_EQ(EngineError, added ? 0 : 10230);
      if (added) present.emplace_back(key, rec);
    } else {
      isam::DeleteKey(fb_, 2, rec, key);
      const bool removed = model.Delete(key, rec);
      ASSERT_EQ(EngineError, removed ? 0 : 10220);
      for (auto it = present.begin(); removed && it != present.end(); ++it) {
        if (it->first == key && (!rc.g.duplicates || it->second == rec)) {
          present.erase(it);
          break;
        }
      }
    }
    if (rc.net && step % 3 == 2) {
      isam::UnlockFileblock(fb_);
      ASSERT_TRUE(EngineOk) << EngineError;
    }
    // Compare now and then by closing (a flush would sync the disk each
    // time); in between, dirty pages stay cached across changes.
    if (step % 7 == 6 || step == steps - 1) {
      std::string errors;
      const Image got = CloseAndDecode(rc.g, errors);
      ASSERT_EQ(errors, "");
      ASSERT_EQ(Render(got), Render(model.ToImage()));
      isam::OpenFileblock(fb_, "T", {.save_mode = rc.save_mode, .net = rc.net});
      ASSERT_TRUE(EngineOk) << EngineError;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, BTreeLayoutRandomTest,
                         ::testing::Values(RandomCase{"Items4", {4, false}, 100, 1, 1},
                                           RandomCase{"Items4Duplicates", {4, true}, 20, 9, 2},
                                           RandomCase{"Items6", {6, false, 3}, 100, 1, 3},
                                           RandomCase{"Items8Duplicates", {8, true, 3}, 30, 9, 4},
                                           RandomCase{"Items10", {10, false}, 100, 1, 5},
                                           RandomCase{"Items4SaveMode", {4, false}, 60, 1, 6, 200, true},
                                           RandomCase{"Items4Net", {4, true}, 20, 9, 7, 1500, false, true}),
                         [](const ::testing::TestParamInfo<RandomCase>& i) { return std::string(i.param.name); });

}  // namespace
