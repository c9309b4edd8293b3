// The page cache: the smallest pool serving two deep trees, reads counted,
// buffers without a page reused first, a failed read not mistaken for a
// cached page, and the list of dirty buffers that a flush writes from.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/fileblock.h"
#include "base/os_fault.h"
#include "isam/page_cache.h"
#include "isam/status.h"
#include "isam/verify.h"
#include "tests/isam/engine_fixture.h"

namespace {

using isam::EngineError;
using isam::EngineOk;
using isam_test::Keys;

class SmallPoolTest : public isam_test::EngineTest {
 protected:
  SmallPoolTest() : EngineTest(8) {}

  isam::FileblockRef Make(const char* name, int key_length, int entries) {
    isam::CreateFileblock(name, 30, 1, Keys({{key_length, false}}));
    isam::FileblockRef fb = nullptr;
    isam::OpenFileblock(fb, name, {});
    EXPECT_TRUE(EngineOk) << EngineError;
    for (int i = 0; i < entries; ++i) isam::AddKey(fb, 1, i + 1, Key(i));
    EXPECT_TRUE(EngineOk) << EngineError;
    isam::FlushFileblock(fb);
    return fb;
  }
  static std::string Key(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%07d", i);
    return buf;
  }
};

TEST_F(SmallPoolTest, TwoDeepTreesShareEightBuffers) {
  isam::FileblockRef a = nullptr, b = nullptr;
  isam::CreateFileblock("A", 30, 1, Keys({{40, false}}));
  isam::CreateFileblock("B", 30, 1, Keys({{100, true}}));
  isam::OpenFileblock(a, "A", {});
  isam::OpenFileblock(b, "B", {});
  ASSERT_TRUE(EngineOk);
  std::mt19937 rng(11);
  std::map<std::string, std::int32_t> ma;
  std::map<std::pair<std::string, std::int32_t>, bool> mb;
  for (int i = 0; i < 9000; ++i) {
    const std::string ka = std::to_string(rng() % 1000000) + std::string(20, 'a');
    isam::AddKey(a, 1, i + 1, ka);
    ASSERT_EQ(EngineError, ma.emplace(ka, i + 1).second ? 0 : 10230);
    const std::string kb = std::string(60, 'b') + std::to_string(rng() % 300);
    isam::AddKey(b, 1, i + 1, kb);
    ASSERT_TRUE(EngineOk) << EngineError;
    mb[{kb, i + 1}] = true;
    if (i % 3 == 2) {  // deletes interleaved, so borrowing and merging hit evicted pages
      auto it = ma.begin();
      std::advance(it, static_cast<long>(rng() % ma.size()));
      isam::DeleteKey(a, 1, 0, it->first);
      ASSERT_TRUE(EngineOk) << EngineError;
      ma.erase(it);
    }
  }
  isam::FileStat sa, sb;
  isam::GetFileStat(a, sa);
  isam::GetFileStat(b, sb);
  EXPECT_GE(sa.keys[0].height, 3);
  EXPECT_GE(sb.keys[0].height, 3);
  // Nothing flushed: what is on disk is what eviction wrote. Close and
  // read back through a fresh engine.
  isam::CloseFileblock(a);
  isam::CloseFileblock(b);
  ASSERT_TRUE(EngineOk);
  isam::OpenFileblock(a, "A", {.read_only = true});
  isam::OpenFileblock(b, "B", {.read_only = true});
  ASSERT_TRUE(EngineOk);
  EXPECT_TRUE(isam::CheckFileblock(a).empty());
  EXPECT_TRUE(isam::CheckFileblock(b).empty());
  std::vector<std::pair<std::string, std::int32_t>> got;
  isam::WalkKey(a, 1, [&](std::int32_t r, const std::string& k) { got.emplace_back(k, r); return true; });
  using Entries = std::vector<std::pair<std::string, std::int32_t>>;
  EXPECT_EQ(got, Entries(ma.begin(), ma.end()));
  std::size_t nb = 0;
  bool in_order = true;
  isam::WalkKey(b, 1, [&](std::int32_t r, const std::string& k) { in_order &= mb.count({k, r}) > 0; ++nb; return true; });
  EXPECT_TRUE(in_order);
  EXPECT_EQ(nb, mb.size());
  for (const auto& [k, r] : ma) {
    std::int32_t rec = 0;
    isam::FindKey(a, 1, rec, k);
    ASSERT_EQ(rec, r);
  }
}

TEST_F(SmallPoolTest, CachedPagesAreReadOnce) {
  isam::FileblockRef fb = Make("C", 7, 500);
  std::int32_t rec = 0;
  isam::FindKey(fb, 1, rec, Key(250));
  const std::uint64_t reads = isam::PageReadCount();
  isam::FindKey(fb, 1, rec, Key(250));
  isam::FindKey(fb, 1, rec, Key(251));
  EXPECT_EQ(rec, 252);
  EXPECT_EQ(isam::PageReadCount(), reads);
}

TEST_F(SmallPoolTest, BuffersWithoutAPageAreTakenFirst) {
  isam::FileblockRef fb = Make("C", 7, 1000);
  isam::FileStat st;
  isam::GetFileStat(fb, st);
  ASSERT_GE(st.keys[0].allocated, 12);
  isam::ClearStatus();
  for (int p = 1; p <= 8; ++p) ASSERT_NE(isam::GetPage(fb, 1, p), nullptr);
  // Release page 5's buffer: the next miss must take it, not page 1's (the
  // least recently used page).
  isam::PageBuffer* five = isam::GetPage(fb, 1, 5);
  isam::FreePage(five);
  ASSERT_TRUE(EngineOk);
  ASSERT_NE(isam::GetPage(fb, 1, 9), nullptr);
  const std::uint64_t reads = isam::PageReadCount();
  for (int p : {1, 2, 3, 4, 6, 7, 8, 9}) ASSERT_NE(isam::GetPage(fb, 1, p), nullptr);
  EXPECT_EQ(isam::PageReadCount(), reads);
  isam::DropPages(fb);
  isam::CloseFileblock(fb);  // page 5 is now on the free chain: the tree is not used again
}

// Allowed to grow, the pool takes a buffer the size of each new page
// instead of evicting, until the bytes allowed are reached; from there on
// it evicts as before, and a longer page takes the memory of shorter ones.
// Every page is read once while they fit, the pool never passes the bytes
// allowed, and the trees stay sound.
TEST_F(SmallPoolTest, AllowedToGrowThePoolKeepsThePagesUsed) {
  isam::FileblockRef small = Make("S", 7, 3000);    // short pages
  isam::FileblockRef large = Make("L", 100, 600);  // the longest pages
  isam::FileStat ss, sl;
  isam::GetFileStat(small, ss);
  isam::GetFileStat(large, sl);
  const std::int32_t small_pages = ss.keys[0].allocated, large_pages = sl.keys[0].allocated;
  ASSERT_GT(small_pages, 16);
  ASSERT_GT(large_pages, 8);
  const std::uint64_t small_page = static_cast<std::uint64_t>(ss.keys[0].page_length);
  const std::uint64_t large_page = static_cast<std::uint64_t>(sl.keys[0].page_length);
  ASSERT_EQ(large_page, static_cast<std::uint64_t>(isam::kMaxPageImage));
  EXPECT_EQ(isam::PagePoolBytes(), 8 * large_page);  // as started

  // Room for every page of the short keys beside the eight first buffers.
  const std::uint64_t room = isam::PagePoolBytes() + static_cast<std::uint64_t>(small_pages) * small_page;
  isam::AllowPageCacheGrowth(room);
  isam::DropPages(small);
  isam::DropPages(large);
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t reads = isam::PageReadCount();
    for (int i = 0; i < 3000; i += 7) {
      std::int32_t rec = 0;
      isam::FindKey(small, 1, rec, Key(i));
      ASSERT_EQ(rec, i + 1);
    }
    if (round == 1) EXPECT_EQ(isam::PageReadCount(), reads) << "a page read twice";
  }
  EXPECT_LE(isam::PagePoolBytes(), room);
  EXPECT_GT(isam::PagePoolSize(), 8 + small_pages / 2);

  // The limit reached: the long pages take the room of short ones.
  for (int i = 0; i < 600; ++i) {
    std::int32_t rec = 0;
    isam::FindKey(large, 1, rec, Key(i));
    ASSERT_EQ(rec, i + 1);
  }
  EXPECT_LE(isam::PagePoolBytes(), room);
  EXPECT_GE(isam::PagePoolSize(), 8);
  // Inserts and deletes through the pool keep both trees sound.
  for (int i = 3000; i < 4000; ++i) isam::AddKey(small, 1, i + 1, Key(i));
  for (int i = 0; i < 600; i += 2) isam::DeleteKey(large, 1, 0, Key(i));
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_LE(isam::PagePoolBytes(), room);
  EXPECT_GE(isam::DirtyListCheckForTesting(), 0);
  isam::FlushFileblock(small);
  isam::FlushFileblock(large);
  EXPECT_TRUE(isam::CheckFileblock(small).empty());
  EXPECT_TRUE(isam::CheckFileblock(large).empty());
  isam::CloseFileblock(small);
  isam::CloseFileblock(large);
}

TEST_F(SmallPoolTest, AFailedReadLeavesNoStalePage) {
  isam::FileblockRef fb = Make("C", 7, 1000);
  isam::ClearStatus();
  for (int p = 1; p <= 8; ++p) ASSERT_NE(isam::GetPage(fb, 1, p), nullptr);
  {
    isam::FaultOs fault;
    isam::ScopedOs use(&fault);
    fault.FailNth(isam::OsCall::kRead, 1, isam::kOsIoError);
    EXPECT_EQ(isam::GetPage(fb, 1, 10), nullptr);  // takes page 1's buffer
    EXPECT_EQ(EngineError, 10140);
  }
  isam::ClearStatus();
  const std::uint64_t reads = isam::PageReadCount();
  const isam::PageBuffer* one = isam::GetPage(fb, 1, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(isam::PageReadCount(), reads + 1);  // read again, not found stale
  const isam::PageBuffer* ten = isam::GetPage(fb, 1, 10);
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(ten->page, 10);
  std::int32_t rec = 0;
  isam::FindKey(fb, 1, rec, Key(777));
  EXPECT_EQ(rec, 778);
}

TEST_F(SmallPoolTest, AnIoErrorInTheMiddleOfAnInsertIsReported) {
  isam::FileblockRef fb = Make("C", 7, 3000);
  isam::AddKey(fb, 1, 4999, "first");  // marks the fileblock modified
  ASSERT_TRUE(EngineOk);
  isam::FaultOs fault;
  isam::ScopedOs use(&fault);
  // Evictions write pages: fail every write from now on.
  fault.FailFrom(isam::OsCall::kWrite, 1, isam::kOsIoError);
  std::int32_t status = 0;
  for (int i = 0; i < 3000 && status == 0; ++i) {
    isam::AddKey(fb, 1, 5000 + i, Key(10000 + i));
    status = EngineError;
  }
  EXPECT_EQ(status, 10140);
  EXPECT_GT(fault.Calls(isam::OsCall::kWrite), 0);
  // The close cannot write either and leaves the fileblock open; once the
  // disk works again it closes cleanly.
  isam::CloseFileblock(fb);
  EXPECT_EQ(EngineError, 10140);
  fault.Reset();
  isam::CloseFileblock(fb);
  EXPECT_TRUE(EngineOk) << EngineError;
}

// A flush writes only from the list of dirty buffers. Through splits,
// merges that free pages, evictions and forgotten buffers of two trees
// sharing eight buffers, the list must hold exactly the dirty buffers, and
// a flush of one fileblock must leave nothing of it unwritten: after the
// flush its buffers are forgotten unwritten and every key must still be
// found on disk, while the other fileblock's changes wait for its own flush.
TEST_F(SmallPoolTest, AFlushWritesEveryDirtyPageOfItsFileblockOnly) {
  isam::FileblockRef fbs[2] = {Make("A", 20, 0), Make("B", 60, 0)};
  std::map<std::string, std::int32_t> model[2];
  std::mt19937 rng(5);
  auto key_of = [](int which, unsigned n) {
    return std::to_string(n) + std::string(which == 0 ? 5 : 40, 'k');
  };
  auto check_on_disk = [&](int which) {
    isam::FlushFileblock(fbs[which]);
    ASSERT_TRUE(EngineOk) << EngineError;
    ASSERT_GE(isam::DirtyListCheckForTesting(), 0);
    isam::DropPages(fbs[which]);
    for (const auto& [k, r] : model[which]) {
      std::int32_t rec = 0;
      isam::FindKey(fbs[which], 1, rec, k);
      ASSERT_EQ(rec, r) << which << " " << k;
    }
  };
  for (int step = 0; step < 6000; ++step) {
    const int which = static_cast<int>(rng() % 2);
    const unsigned n = static_cast<unsigned>(rng() % 700);
    const std::string k = key_of(which, n);
    auto it = model[which].find(k);
    // Mostly growth at first, then mostly removal, so that pages merge and
    // are freed as well as split.
    const bool grow = step < 3000 ? rng() % 4 != 0 : rng() % 4 == 0;
    if (it == model[which].end() && grow) {
      isam::AddKey(fbs[which], 1, step + 1, k);
      model[which][k] = step + 1;
    } else if (it != model[which].end() && !grow) {
      isam::DeleteKey(fbs[which], 1, it->second, k);
      model[which].erase(it);
    }
    ASSERT_TRUE(EngineOk) << EngineError << " at step " << step;
    ASSERT_GE(isam::DirtyListCheckForTesting(), 0) << "at step " << step;
    if (step % 500 == 499) check_on_disk(static_cast<int>(rng() % 2));
  }
  check_on_disk(0);
  check_on_disk(1);
  for (auto& fb : fbs) {
    EXPECT_TRUE(isam::CheckFileblock(fb).empty());
    isam::CloseFileblock(fb);
    EXPECT_TRUE(EngineOk) << EngineError;
  }
  EXPECT_EQ(isam::DirtyListCheckForTesting(), 0);
}

}  // namespace
