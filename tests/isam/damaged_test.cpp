// Damaged fileblocks are bad input: every damage gives a status or a
// problem line, never an out-of-bounds access, a loop or a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/status.h"
#include "isam/verify.h"
#include "tests/isam/engine_fixture.h"

namespace {

using isam::EngineError;
using isam::EngineOk;
using isam_test::Keys;
using isam_test::ReadFile;
using isam_test::WriteFile;

// Byte layout of the test fileblock's index, as the offsets below use it: an item of key 1 takes
// the key length plus 9 bytes, so 8 + 9 = 17.
constexpr int kKeyLength = 8;
constexpr int kStride = kKeyLength + 9;
// A page holds a 6-byte head and 62 items, so a key-1 page is 6 + 62 * 17 = 1060 bytes.
constexpr int kPageLength = 6 + 62 * kStride;  // key 1
// A row is a key-1 page followed by a key-2 page, whose 4-byte key gives 4 + 9 = 13 bytes per
// item: 1060 + 6 + 62 * 13 = 1872 bytes. Row 0 holds the key headers.
constexpr int kRow = kPageLength + 6 + 62 * (4 + 9);  // keys 1 and 2

// Zero-padded to eight digits so the keys fill kKeyLength and sort in numeric order, e.g. 42 gives
// "00000042".
std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08d", i);
  return buf;
}

// Reads a little-endian signed 32-bit value. The top byte is widened to unsigned before its shift,
// so a byte of 0x80 or more does not overflow int.
std::int32_t Le32(const std::vector<std::uint8_t>& v, std::size_t at) {
  return static_cast<std::int32_t>(v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(v[at + 3]) << 24));
}
// Writes x little-endian into v[at..at+3]; the caller must keep at + 4 within v.
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::int32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * i));
}

class DamagedTest : public isam_test::EngineTest {
 protected:
  DamagedTest() : EngineTest(16) {}

  // A fileblock with a height-2 tree on key 1, a few duplicates on key 2,
  // freed pages and deleted records.
  void SetUp() override {
    EngineTest::SetUp();
    // 24-byte records; key 1 is 8 bytes without duplicates and key 2 is 4 bytes with duplicates.
    isam::CreateFileblock("D", 24, 2, Keys({{kKeyLength, false}, {4, true}}));
    isam::FileblockRef fb = nullptr;
    isam::OpenFileblock(fb, "D", {});
    ASSERT_TRUE(EngineOk);
    std::vector<std::uint8_t> rec(24, 'r');
    // Records are numbered from 1, so index i goes with record i + 1. Key 2 holds only the five
    // values "0".."4", with 60 records each.
    for (int i = 0; i < 300; ++i) {
      std::int32_t r = 0;
      isam::NewRecord(fb, r);
      isam::WriteRecord(fb, r, rec.data());
      isam::AddKey(fb, 1, r, Key(i));
      isam::AddKey(fb, 2, r, std::to_string(i % 5));
    }
    // Removes the keys and records of indexes 100..199. Key 1 has no duplicates and is deleted
    // with record 0, while key 2 needs record i + 1 to choose among its duplicates.
    for (int i = 100; i < 200; ++i) {
      isam::DeleteKey(fb, 1, 0, Key(i));
      isam::DeleteKey(fb, 2, i + 1, std::to_string(i % 5));
      isam::FreeRecord(fb, i + 1);
    }
    ASSERT_TRUE(EngineOk) << EngineError;
    // The copies are sound before any damage; each test damages a copy of dat_ and ix_, never
    // these.
    ASSERT_TRUE(isam::CheckFileblock(fb).empty());
    isam::CloseFileblock(fb);
    dat_ = ReadFile(Path("D.DAT"));
    ix_ = ReadFile(Path("D.IX"));
    // Offset 16 of the index file holds key 1's root page number; a positive root means the tree
    // has pages.
    root_ = Le32(ix_, 16);
    ASSERT_GT(root_, 0);
  }

  // Byte offset of key 1's page in the given row, e.g. row 2 starts at 2 * 1872 = 3744.
  std::size_t PageAt(std::int32_t page) const { return static_cast<std::size_t>(page) * kRow; }

  // Opens the damaged copy; returns the open status.
  std::int32_t OpenWith(const std::vector<std::uint8_t>& dat, const std::vector<std::uint8_t>& ix) {
    // Both files are rewritten on every call, so one case's damage never carries into the next;
    // callers close fb_ with Close() between calls.
    WriteFile(Path("D.DAT"), dat);
    WriteFile(Path("D.IX"), ix);
    isam::OpenFileblock(fb_, "D", {});
    return EngineError;
  }
  std::int32_t FindStatus(const std::string& k) {
    std::int32_t rec = 0;
    isam::FindKey(fb_, 1, rec, k);
    return EngineError;
  }
  void Close() {
    // A close that leaves fb_ set is tried once more; fb_ is then cleared anyway so the next
    // OpenWith starts without a reference.
    if (fb_ != nullptr) {
      isam::CloseFileblock(fb_);
      if (fb_ != nullptr) isam::CloseFileblock(fb_);
    }
    fb_ = nullptr;
  }

  std::vector<std::uint8_t> dat_, ix_;
  std::int32_t root_ = 0;
  isam::FileblockRef fb_ = nullptr;
};

TEST_F(DamagedTest, DamagedPagesGiveFileDefect) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  // Byte offset of the root page; the cases damage it or the leftmost leaf it links to.
  const std::size_t root = PageAt(root_);
  const std::vector<Case> cases = {
      {"root count 0", [&](auto& ix) { ix[root] = 0; ix[root + 1] = 0; }},
      {"root count 63", [&](auto& ix) { ix[root] = 63; }},
      {"root count 65535", [&](auto& ix) { ix[root] = 0xff; ix[root + 1] = 0xff; }},
      {"child beyond the allocated pages", [&](auto& ix) { Put32(ix, root + 2, 999); }},
      {"negative child", [&](auto& ix) { Put32(ix, root + 6 + 4, -5); }},
      {"child pointing at its parent", [&](auto& ix) { Put32(ix, root + 2, root_); }},
      {"leaf and inner children mixed", [&](auto& ix) { Put32(ix, root + 6 + 4, 0); }},
      {"key longer than the key length",
       [&](auto& ix) {
         // The link at root + 2 names the leftmost child, a leaf in this height-2 tree.
         const std::int32_t leaf = Le32(ix, root + 2);
         // Byte 8 of the leaf's first item becomes 9, one more than the 8-byte key length.
         ix[PageAt(leaf) + 6 + 8] = kKeyLength + 1;
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the sound index.
    auto ix = ix_;
    c.damage(ix);
    // Open still succeeds because the damage lies inside tree pages, which are read only when a
    // key operation reaches them.
    ASSERT_EQ(OpenWith(dat_, ix), 0) << c.what;
    // Every search meets the damage at the root or its leftmost leaf.
    EXPECT_EQ(FindStatus(Key(0)), 10010) << c.what;
    // Key(0) already exists, so the add fails either on the damaged path with 10010 or with 10230.
    isam::AddKey(fb_, 1, 999, Key(0) + "");
    EXPECT_TRUE(EngineError == 10010 || EngineError == 10230) << c.what << " " << EngineError;
    isam::DeleteKey(fb_, 1, 0, Key(1));
    EXPECT_EQ(EngineError, 10010) << c.what;
    // Checking reports the damage as problem lines while its own status stays clear.
    const auto lines = isam::CheckFileblock(fb_);
    EXPECT_TRUE(EngineOk) << c.what;
    EXPECT_FALSE(lines.empty()) << c.what;
    isam::WalkKey(fb_, 1, [](std::int32_t, const std::string&) { return true; });
    EXPECT_EQ(EngineError, 10010) << c.what;
    // Closed before the next case, whose OpenWith rewrites the files.
    Close();
  }
}

TEST_F(DamagedTest, BrokenPageFreeChainIsRefused) {
  auto ix = ix_;
  // Offset 0 of the index file holds the head of the free page chain.
  const std::int32_t free_head = Le32(ix, 0);
  ASSERT_GT(free_head, 0) << "the fixture should have freed pages";
  Put32(ix, PageAt(free_head), 999);  // link beyond the allocated pages
  ASSERT_EQ(OpenWith(dat_, ix), 0);
  std::int32_t status = 0;
  // Adds keys until one needs a page from the free chain and follows the broken link; the bound of
  // 1000 adds keeps the loop finite if none fails.
  for (int i = 1000; i < 2000 && status == 0; ++i) {
    isam::AddKey(fb_, 1, i, Key(i));
    status = EngineError;
  }
  EXPECT_EQ(status, 10170);
  const auto lines = isam::CheckFileblock(fb_);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("free chain"), std::string::npos) << lines[0];
  Close();
}

TEST_F(DamagedTest, LoopInTheRecordFreeChainIsFound) {
  auto dat = dat_;
  // Offset 0 of the data file holds the head of the record free chain.
  const std::int32_t head = Le32(dat, 0);
  ASSERT_GT(head, 0);
  // Records are 24 bytes and record n starts at n * 24, so this overwrites the head record's link
  // with its own number.
  Put32(dat, static_cast<std::size_t>(head) * 24, head);  // links to itself
  ASSERT_EQ(OpenWith(dat, ix_), 0);
  std::vector<bool> free;
  // Following the chain must stop at the repeated record with 10170 instead of looping.
  isam::CollectFreeRecords(fb_, free);
  EXPECT_EQ(EngineError, 10170);
  const auto lines = isam::CheckFileblock(fb_);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("reached twice"), std::string::npos) << lines[0];
  Close();
}

// Random damage to headers, counts and pointers: whatever the outcome, no
// crash, no hang, and a sound file stays usable.
TEST_F(DamagedTest, RandomDamageNeverCrashes) {
  // A fixed seed makes a failing round repeat on every run.
  std::mt19937 rng(2024);
  // Rows after the header row, e.g. an index of 10 rows lets the damage pick pages 1..9.
  const std::int32_t pages = static_cast<std::int32_t>(ix_.size() / kRow) - 1;
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    auto dat = dat_;
    auto ix = ix_;
    // One to six damaged bytes per round.
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      // One value in four is a full random byte; the rest are 0..7, small enough to land near
      // valid counts, lengths and page numbers.
      const std::uint8_t value = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 8);
      switch (rng() % 5) {
        case 0: dat[rng() % 21] = value; break;                         // data header
        // One of the first 28 bytes of either key header: key 1's starts at offset 0 and key 2's
        // at kPageLength.
        case 1: ix[(rng() % 2) * kPageLength + rng() % 28] = value; break;  // key headers
        default: {                                                       // page fields
          // Three choices in five damage a tree page: a byte of its head or a field of one of its
          // first 40 items.
          const std::size_t page = PageAt(1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(pages)));
          const std::size_t item = 6 + (rng() % 40) * kStride;
          const std::size_t fields[] = {0, 1, 2, 3, item, item + 4, item + 5, item + 8};
          ix[page + fields[rng() % 8]] = value;
        }
      }
    }
    // Opens refused by the header checks need nothing more; only opened files are exercised.
    if (OpenWith(dat, ix) != 0) continue;
    ++opened;
    // Results and statuses are ignored from here on; the round passes as long as no call crashes
    // or hangs.
    isam::CheckFileblock(fb_);
    for (int k = 1; k <= 2; ++k) {
      isam::WalkKey(fb_, static_cast<std::uint16_t>(k), [](std::int32_t, const std::string&) { return true; });
    }
    std::vector<bool> free;
    isam::CollectFreeRecords(fb_, free);
    for (int i = 0; i < 40; ++i) {
      // Keys up to 399 include deleted ones (100..199) and keys never added (300..399), and v % 7
      // gives key-2 values 5 and 6 that are not in the file.
      const int v = static_cast<int>(rng() % 400);
      std::int32_t rec = 0;
      isam::FindKey(fb_, 1, rec, Key(v));
      isam::FindKey(fb_, 2, rec, std::to_string(v % 7));
      if (i % 2) {
        isam::AddKey(fb_, 1, v + 1, Key(v));
        isam::AddKey(fb_, 2, v + 1, std::to_string(v % 7));
      } else {
        isam::DeleteKey(fb_, 1, v + 1, Key(v));
        isam::DeleteKey(fb_, 2, v + 1, std::to_string(v % 7));
      }
    }
    std::int32_t r = 0;
    isam::NewRecord(fb_, r);
    isam::FreeRecord(fb_, r);
    Close();
  }
  // At least 50 rounds must get past the open, so that most of the damage reaches the operations.
  EXPECT_GT(opened, 50);
  // The sound file is still fine.
  ASSERT_EQ(OpenWith(dat_, ix_), 0);
  EXPECT_TRUE(isam::CheckFileblock(fb_).empty());
  Close();
}

}  // namespace
