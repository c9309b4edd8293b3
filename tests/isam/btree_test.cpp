// The B-tree against a model: long random runs of AddKey / DeleteKey
// compared with std::set, with the structural check after every phase, and
// the worked cases of the key order and of page splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "isam/btree.h"
#include "isam/engine.h"
#include "isam/status.h"
#include "isam/verify.h"
#include "tests/isam/engine_fixture.h"

namespace {

using isam::EngineError;
using isam::EngineOk;
using isam_test::EngineTest;
using isam_test::Keys;

using Entry = std::pair<std::string, std::int32_t>;

std::vector<Entry> Walk(isam::FileblockRef fb, int key) {
  std::vector<Entry> out;
  // Collects each (key text, record) pair that WalkKey hands to the callback, in the order it
  // hands them over. The callback returns true every time, and the status is checked once after
  // the walk.
  isam::WalkKey(fb, static_cast<std::uint16_t>(key), [&](std::int32_t rec, const std::string& k) {
    out.emplace_back(k, rec);
    return true;
  });
  EXPECT_TRUE(EngineOk) << EngineError;
  return out;
}

// Joins CheckFileblock's lines with newlines, so an empty result means no problem was reported and
// a test can compare with "".
std::string Problems(isam::FileblockRef fb) {
  std::string all;
  for (const std::string& line : isam::CheckFileblock(fb)) all += line + "\n";
  EXPECT_TRUE(EngineOk) << EngineError;
  return all;
}

class BTreeTest : public EngineTest {
 protected:
  // Each pair is (key length, duplicates allowed), as BTreeModelTest passes them, and the key
  // count is the number of pairs. Key 1 is the first pair.
  void Make(std::initializer_list<std::pair<int, bool>> keys, int reclen = 32) {
    isam::CreateFileblock("T", reclen, static_cast<std::uint16_t>(keys.size()), Keys(keys));
    ASSERT_TRUE(EngineOk) << EngineError;
    Open();
  }
  void Open() {
    isam::OpenFileblock(fb_, "T", {});
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  // Closes and opens again, so the checks that follow run on a freshly opened fileblock.
  void Reopen() {
    isam::CloseFileblock(fb_);
    ASSERT_TRUE(EngineOk) << EngineError;
    Open();
  }
  // Returns the status code: 0 on success, or a code such as 10230, which the tests compare.
  int Add(int key, std::int32_t rec, const std::string& k) {
    isam::AddKey(fb_, static_cast<std::uint16_t>(key), rec, k);
    return EngineError;
  }
  int Del(int key, std::int32_t rec, const std::string& k) {
    isam::DeleteKey(fb_, static_cast<std::uint16_t>(key), rec, k);
    return EngineError;
  }
  std::int32_t Find(int key, const std::string& k) {
    // -7 is never an expected answer, so a passing check shows that FindKey wrote rec, including
    // the 0 it writes for a missing key.
    std::int32_t rec = -7;
    isam::FindKey(fb_, static_cast<std::uint16_t>(key), rec, k);
    return rec;
  }

  isam::FileblockRef fb_ = nullptr;
};

// ---- worked cases ------------------------------------------------------------

TEST_F(BTreeTest, KeyOrderIsUnsignedBytesThenLength) {
  Make({{10, false}});
  // The insert order is mixed, so the sorted walk can only come from the tree.
  for (const char* k : {"ABC", "z", "AA", "\xA1", "AB", "A"}) ASSERT_EQ(Add(1, 1, k), 0) << k;
  const std::vector<Entry> got = Walk(fb_, 1);
  // A prefix sorts first ("A" before "AA"). Bytes compare unsigned, so 0xA1 sorts after 'z'
  // (0x7A).
  const std::vector<std::string> want = {"A", "AA", "AB", "ABC", "z", "\xA1"};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].first, want[i]);
}

TEST_F(BTreeTest, DuplicatesAreOrderedByRecordNumber) {
  // Key 1 allows duplicates; key 2 does not.
  Make({{10, true}, {10, false}});
  EXPECT_EQ(Add(1, 5, "A"), 0);
  EXPECT_EQ(Add(1, 3, "A"), 0);
  // Even with duplicates allowed, the same (text, record) pair is refused.
  EXPECT_EQ(Add(1, 5, "A"), 10230);
  EXPECT_EQ(Walk(fb_, 1), (std::vector<Entry>{{"A", 3}, {"A", 5}}));
  // With equal texts, FindKey answers the smallest record: 3, not 5.
  EXPECT_EQ(Find(1, "A"), 3);
  // Without duplicates the record number takes no part.
  EXPECT_EQ(Add(2, 5, "A"), 0);
  EXPECT_EQ(Add(2, 3, "A"), 10230);
  EXPECT_EQ(Find(2, "A"), 5);
  // Record 99 does not match the stored 5, yet the delete succeeds, because key 2 ignores records.
  EXPECT_EQ(Del(2, 99, "A"), 0);
  EXPECT_EQ(Find(2, "A"), 0);
  EXPECT_EQ(EngineError, 10200);
  // With duplicates it does.
  EXPECT_EQ(Del(1, 4, "A"), 10220);
  EXPECT_EQ(Del(1, 3, "A"), 0);
  EXPECT_EQ(Find(1, "A"), 5);
}

TEST_F(BTreeTest, FindNeedsTheExactKey) {
  Make({{100, true}, {100, false}});
  // An empty tree answers 0 and sets 10200, just like a missing key.
  EXPECT_EQ(Find(1, "AB"), 0);  // empty tree
  EXPECT_EQ(EngineError, 10200);
  ASSERT_EQ(Add(1, 7, "ABC"), 0);
  ASSERT_EQ(Add(2, 7, "ABC"), 0);
  for (int key : {1, 2}) {
    // Neither a prefix ("AB") nor an extension ("ABCD") of the stored "ABC" matches.
    EXPECT_EQ(Find(key, "AB"), 0) << key;
    EXPECT_EQ(EngineError, 10200);
    EXPECT_EQ(Find(key, "ABCD"), 0) << key;
    EXPECT_EQ(EngineError, 10200);
    EXPECT_EQ(Find(key, "ABC"), 7) << key;
  }
  // A key argument of more than 100 characters is cut to 100.
  const std::string hundred(100, 'k');
  ASSERT_EQ(Add(1, 9, hundred + "tail ignored"), 0);
  EXPECT_EQ(Find(1, hundred + std::string(20, 'x')), 9);
}

// Below the public operations a key that is not there is an answer of the
// tree, not a status: the status stays clear and the public operation
// chooses the code (10200, 10220, 10230).
TEST_F(BTreeTest, TreeOperationsAnswerNotFoundWithTheStatusClear) {
  Make({{10, true}, {10, false}});
  ASSERT_EQ(Add(1, 5, "A"), 0);
  ASSERT_EQ(Add(2, 5, "A"), 0);
  // SearchKey, InsertKey and RemoveKey take raw bytes and an explicit length, here 1.
  const auto bytes = [](const char* k) { return reinterpret_cast<const std::uint8_t*>(k); };
  std::int32_t record = 0;
  struct Case {
    const char* what;
    std::function<isam::TreeResult()> op;
    isam::TreeResult want;
  } cases[] = {
      {"search, present", [&] { return isam::SearchKey(fb_, 2, bytes("A"), 1, record); },
       isam::TreeResult::kDone},
      {"search, absent", [&] { return isam::SearchKey(fb_, 2, bytes("B"), 1, record); },
       isam::TreeResult::kNotFound},
      {"insert, same entry", [&] { return isam::InsertKey(fb_, 1, 5, bytes("A"), 1); },
       isam::TreeResult::kDuplicate},
      {"insert, same text without duplicates",
       [&] { return isam::InsertKey(fb_, 2, 6, bytes("A"), 1); }, isam::TreeResult::kDuplicate},
      {"remove, absent", [&] { return isam::RemoveKey(fb_, 1, 6, bytes("A"), 1); },
       isam::TreeResult::kNotFound},
      {"remove, present", [&] { return isam::RemoveKey(fb_, 1, 5, bytes("A"), 1); },
       isam::TreeResult::kDone},
  };
  for (const Case& c : cases) {
    // The status is cleared before each case, so EngineOk afterwards proves the tree operation
    // itself left it clear.
    isam::ClearStatus();
    EXPECT_EQ(c.op(), c.want) << c.what;
    EXPECT_TRUE(EngineOk) << c.what << ": " << EngineError;
  }
  // Only the last case removed anything, so key 1 is empty. Key 2 keeps its entry because its
  // refused insert changed nothing.
  EXPECT_EQ(Walk(fb_, 1), std::vector<Entry>{});
  EXPECT_EQ(Walk(fb_, 2), (std::vector<Entry>{{"A", 5}}));
}

TEST_F(BTreeTest, TooLongKeyChangesNothing) {
  Make({{20, false}});
  // 21 characters exceed the key length of 20, which gives 10125.
  ASSERT_EQ(Add(1, 1, std::string(21, 'x')), 10125);
  EXPECT_TRUE(Walk(fb_, 1).empty());
  // Byte 20 of T.DAT stays 0 after the refused add. It turns 1 after a successful add and goes
  // back to 0 on FlushFileblock.
  EXPECT_EQ(isam_test::ReadFile(Path("T.DAT"))[20], 0);  // still clean on disk
  ASSERT_EQ(Add(1, 1, std::string(20, 'x')), 0);
  EXPECT_EQ(isam_test::ReadFile(Path("T.DAT"))[20], 1);  // dirty until flushed
  isam::FlushFileblock(fb_);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(isam_test::ReadFile(Path("T.DAT"))[20], 0);
}

TEST_F(BTreeTest, FirstInsertMakesPageOneTheRoot) {
  Make({{10, false}, {20, false}});
  const auto before = isam_test::ReadFile(Path("T.IX"));
  // The size before any insert is taken as the length of one row of index pages.
  const std::size_t row = before.size();
  ASSERT_EQ(Add(2, 4, "key"), 0);
  isam::FlushFileblock(fb_);
  const auto after = isam_test::ReadFile(Path("T.IX"));
  // One insert adds exactly one row. Key 2's page follows key 1's page slot in that row, even
  // though key 1 allocated nothing.
  ASSERT_EQ(after.size(), 2 * row);
  isam::FileStat st;
  isam::GetFileStat(fb_, st);
  EXPECT_EQ(st.keys[1].root, 1);
  EXPECT_EQ(st.keys[1].allocated, 1);
  EXPECT_EQ(st.keys[0].allocated, 0);
  // Page 1 of key 2: count 1, left 0, record 4, right 0, "key".
  const std::size_t at = row + st.keys[0].page_length;
  const std::vector<std::uint8_t> page(after.begin() + static_cast<long>(at),
                                       after.begin() + static_cast<long>(at) + 18);
  // The layout is little-endian: a two-byte count, then left, record and right of four bytes each,
  // then a length byte (3) and the text. That makes 2+4+4+4+1+3 = 18 bytes.
  EXPECT_EQ(page, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 3, 'k', 'e', 'y'}));
}

TEST_F(BTreeTest, SixtyThirdInsertSplitsTheRootEvenly) {
  Make({{8, false}});
  // The texts "1001".."1062" are four bytes each. 62 of them fit in one page, so the height stays
  // 1.
  for (int i = 1; i <= 62; ++i) ASSERT_EQ(Add(1, i, std::to_string(1000 + i)), 0);
  isam::FileStat st;
  isam::GetFileStat(fb_, st);
  EXPECT_EQ(st.keys[0].height, 1);
  // The 63rd entry splits the page into 31 + 1 + 31. The middle entry, "1032", goes up into a new
  // root, which makes 3 pages in use.
  ASSERT_EQ(Add(1, 63, std::to_string(1000 + 63)), 0);
  isam::GetFileStat(fb_, st);
  EXPECT_EQ(st.keys[0].height, 2);
  EXPECT_EQ(st.keys[0].pages_in_use, 3);
  EXPECT_EQ(Problems(fb_), "");  // children at least 31 each: 31 and 31
  const auto entries = Walk(fb_, 1);
  ASSERT_EQ(entries.size(), 63u);
  // The new root holds the middle entry alone.
  std::int32_t rec = 0;
  isam::FindKey(fb_, 1, rec, "1032");
  EXPECT_EQ(rec, 32);
}

// ---- against a model ---------------------------------------------------------

struct ModelCase {
  // Limits both the created key and the text MakeKey produces.
  int key_length;
  bool duplicates;
  int distinct_keys;  // size of the key domain: small gives many collisions
  unsigned seed;
};

class BTreeModelTest : public BTreeTest, public ::testing::WithParamInterface<ModelCase> {};

// Equal v always gives the same text. With key_length 100 and v = 123, the text is "123" plus 123
// % 90 = 33 bytes of 0xA0 + 23, 36 bytes in all. With key_length 1 the text is cut to its first
// digit, so the 40 values collapse to 10 texts.
std::string MakeKey(std::mt19937& rng, const ModelCase& c) {
  const int v = static_cast<int>(rng() % static_cast<unsigned>(c.distinct_keys));
  std::string k = std::to_string(v);
  // Long keys: pad to a length that depends on the value, with high bytes.
  if (c.key_length > 20) {
    k += std::string(static_cast<std::size_t>(v % (c.key_length - 10)), static_cast<char>(0xA0 + v % 50));
  }
  if (static_cast<int>(k.size()) > c.key_length) k.resize(static_cast<std::size_t>(c.key_length));
  return k;
}

TEST_P(BTreeModelTest, RandomInsertsAndDeletesMatchTheModel) {
  const ModelCase c = GetParam();
  Make({{c.key_length, c.duplicates}});
  std::mt19937 rng(c.seed);
  std::set<Entry> model;  // with duplicates: (key, record); without: record of the key
  std::map<std::string, std::int32_t> unique;

  // Runs the structure check, compares the full walk and stored_entries with the model, then makes
  // 50 FindKey spot checks. lower_bound with INT32_MIN finds the first entry with that text, whose
  // record FindKey must return. verify draws from rng too, so it shifts later keys, but each seed
  // still gives one fixed run.
  auto verify = [&](const char* phase) {
    ASSERT_EQ(Problems(fb_), "") << phase;
    std::vector<Entry> want;
    if (c.duplicates) {
      want.assign(model.begin(), model.end());
    } else {
      // The map is already sorted by text, which is the tree's order when records take no part.
      for (const auto& [k, r] : unique) want.emplace_back(k, r);
    }
    ASSERT_EQ(Walk(fb_, 1), want) << phase;
    isam::FileStat st;
    isam::GetFileStat(fb_, st);
    EXPECT_EQ(st.keys[0].stored_entries, static_cast<std::int32_t>(want.size())) << phase;
    // Spot checks through FindKey: the smallest record of an equal key.
    for (int i = 0; i < 50 && !want.empty(); ++i) {
      const Entry& e = want[rng() % want.size()];
      const auto first = std::lower_bound(want.begin(), want.end(), Entry{e.first, INT32_MIN});
      ASSERT_EQ(Find(1, e.first), first->second) << phase << " " << e.first;
    }
  };

  auto insert = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const std::string k = MakeKey(rng, c);
      const auto rec = static_cast<std::int32_t>(1 + rng() % 100000);
      const int err = Add(1, rec, k);
      bool fresh;
      if (c.duplicates) {
        fresh = model.insert({k, rec}).second;
      } else {
        fresh = unique.emplace(k, rec).second;
      }
      ASSERT_EQ(err, fresh ? 0 : 10230) << k << " " << rec;
    }
  };
  // With existing set and a non-empty model, a random present entry is taken out of the model, and
  // the delete must succeed. Otherwise a random pair is tried, and the result of the model's erase
  // decides between 0 and 10220.
  auto remove = [&](int n, bool existing) {
    for (int i = 0; i < n; ++i) {
      std::string k;
      std::int32_t rec;
      bool present;
      if (existing && (c.duplicates ? !model.empty() : !unique.empty())) {
        if (c.duplicates) {
          auto it = model.begin();
          std::advance(it, static_cast<long>(rng() % model.size()));
          k = it->first;
          rec = it->second;
          model.erase(it);
        } else {
          auto it = unique.begin();
          std::advance(it, static_cast<long>(rng() % unique.size()));
          k = it->first;
          rec = it->second;
          unique.erase(it);
        }
        present = true;
      } else {
        k = MakeKey(rng, c);
        rec = static_cast<std::int32_t>(1 + rng() % 100000);
        // Without duplicates only the text decides presence, as DuplicatesAreOrderedByRecordNumber
        // shows.
        present = c.duplicates ? model.erase({k, rec}) > 0 : unique.erase(k) > 0;
      }
      ASSERT_EQ(Del(1, rec, k), present ? 0 : 10220) << k << " " << rec;
    }
  };

  insert(6000);
  verify("grown");
  isam::FileStat st;
  isam::GetFileStat(fb_, st);
  // 6000 inserts are enough to force at least one split below the root.
  EXPECT_GE(st.keys[0].height, 3);
  remove(2000, true);
  remove(500, false);
  verify("shrunk");
  // Checks that the tree and its counts read the same after a close and open.
  Reopen();
  verify("reopened");
  for (int round = 0; round < 4; ++round) {
    insert(1500);
    // Even rounds delete present entries; odd rounds delete random pairs, many of them absent.
    remove(1500, round % 2 == 0);
  }
  verify("mixed");
  // Deletes as many present entries as the model holds, which leaves both empty.
  remove(static_cast<int>(c.duplicates ? model.size() : unique.size()), true);
  verify("emptied");
  isam::GetFileStat(fb_, st);
  EXPECT_EQ(st.keys[0].root, 0);
  EXPECT_EQ(st.keys[0].free_pages, st.keys[0].allocated);  // every page back on the chain
  // Grows again on the emptied file, then reopens before checking, as the phase label says.
  insert(3000);
  Reopen();
  verify("regrown from the free chain");
}

INSTANTIATE_TEST_SUITE_P(Keys, BTreeModelTest,
                         ::testing::Values(ModelCase{6, false, 20000, 1},
                                           ModelCase{6, true, 300, 2},
                                           ModelCase{100, false, 20000, 3},
                                           ModelCase{100, true, 500, 4},
                                           ModelCase{1, true, 40, 5}),
                         [](const auto& info) {
                           // Each parameter set must give a distinct name: len6_unique, len6_dup,
                           // len100_unique, len100_dup and len1_dup.
                           return "len" + std::to_string(info.param.key_length) +
                                  (info.param.duplicates ? "_dup" : "_unique");
                         });

// Ascending and descending runs fill pages through the neighbour hand-over
// only at one side; a height-4 tree needs more than 63^3 entries.
TEST_F(BTreeTest, SequentialRunsReachHeightFour) {
  Make({{8, false}});
  // 300000 is more than 63^3 = 250047.
  const int n = 300000;
  char buf[16];
  for (int i = 0; i < n; ++i) {
    // Zero-padding to eight digits makes text order match numeric order, so the run is strictly
    // ascending.
    std::snprintf(buf, sizeof buf, "%08d", i);
    ASSERT_EQ(Add(1, i + 1, buf), 0);
  }
  isam::FileStat st;
  isam::GetFileStat(fb_, st);
  EXPECT_EQ(st.keys[0].height, 4);
  EXPECT_GT(st.keys[0].average_fill, 0.9);  // hand-over keeps sequential pages full
  EXPECT_EQ(Problems(fb_), "");
  for (int i = 0; i < n; i += 2) {
    std::snprintf(buf, sizeof buf, "%08d", i);
    // Key 1 has no duplicates, so record 0 is ignored and only the text is matched.
    ASSERT_EQ(Del(1, 0, buf), 0);
  }
  EXPECT_EQ(Problems(fb_), "");
  // n - 1 = 299999 is odd, so stepping down by 2 visits exactly the odd numbers that survived.
  // Each one must still map to record i + 1.
  for (int i = n - 1; i >= 0; i -= 2) {
    std::snprintf(buf, sizeof buf, "%08d", i);
    ASSERT_EQ(Find(1, buf), i + 1);
  }
}

}  // namespace
