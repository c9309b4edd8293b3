// The page cache's recency order, checked against a plain list: the pool is
// one ring with the least recently used buffer at its head; a hit makes the
// buffer the most recent (a hit on the head just moves the head on), a miss
// reuses the head. Which page is read again decides which dirty page is
// written when, so the order is part of what other programs see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <string>

#include "isam/engine.h"
#include "isam/page_cache.h"
#include "tests/isam/engine_fixture.h"

namespace {

using isam::EngineError;
using isam::EngineOk;

class PageRingTest : public isam_test::EngineTest {
 protected:
  PageRingTest() : EngineTest(8) {}
};

TEST_F(PageRingTest, ReadsFollowLeastRecentlyUsedOrder) {
  isam::CreateFileblock("C", 22, 1, isam_test::Keys({{4, false}}));
  ASSERT_TRUE(EngineOk) << EngineError;
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "C", {});
  ASSERT_TRUE(EngineOk) << EngineError;
  for (int i = 0; i < 1000; ++i) {
    char k[8];
    std::snprintf(k, sizeof k, "%04d", i);
    isam::AddKey(fb, 1, i + 1, k);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  isam::CloseFileblock(fb);
  isam::OpenFileblock(fb, "C", {});
  ASSERT_TRUE(EngineOk) << EngineError;
  const std::int32_t pages = std::min<std::int32_t>(fb->desc[1].allocated, 14);
  ASSERT_GE(pages, 12);

  std::list<std::int32_t> lru;  // front: least recently used; 8 at most
  std::mt19937 rng(7);
  for (int step = 0; step < 400; ++step) {
    // Mostly a small working set, so that hits on the head, in the middle
    // and at the most recent end all occur.
    const std::int32_t p =
        1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(step % 3 == 0 ? pages : 9));
    const auto it = std::find(lru.begin(), lru.end(), p);
    const bool hit = it != lru.end();
    if (hit) {
      lru.erase(it);
    } else if (lru.size() == 8) {
      lru.pop_front();
    }
    lru.push_back(p);
    const std::uint64_t before = isam::PageReadCount();
    ASSERT_NE(isam::GetPage(fb, 1, p), nullptr) << EngineError;
    ASSERT_EQ(isam::PageReadCount() - before, hit ? 0u : 1u) << "step " << step << ", page " << p;
  }
  isam::CloseFileblock(fb);
}

}  // namespace
