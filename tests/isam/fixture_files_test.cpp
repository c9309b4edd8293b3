// Files written by an independent implementation: what create must write,
// byte for byte, and a height-3 tree with free pages, deleted records and
// shuffled pages that must read back entry for entry and stay sound when
// changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/verify.h"
#include "tests/isam/engine_fixture.h"

namespace {

using isam::EngineError;
using isam::EngineOk;
using isam_test::EngineTest;
using isam_test::Keys;
using isam_test::ReadFile;

// One entry as the fixture lists it and as a key walk yields it: key number, record number and key
// bytes; the defaulted equality compares all three, so whole vectors compare element for element
// and in order.
struct Listed {
  int key;
  std::int32_t record;
  std::string bytes;
  bool operator==(const Listed&) const = default;
};

// Each line holds a key number, a record number and the key bytes in hex, decoded by Unhex;
// entries keep the file's order, which the walks below must reproduce exactly.
std::vector<Listed> ReadEntries(const std::string& path) {
  std::vector<Listed> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Listed e;
    std::string hex;
    s >> e.key >> e.record;
    s >> hex;
    e.bytes = isam_test::Unhex(hex);
    out.push_back(e);
  }
  return out;
}

// Walks keys 1 through KeyCount one after another, the callback returning true to go on, so the
// result is grouped by key number and, within a key, in walk order; EngineOk is checked once per
// key after its walk.
std::vector<Listed> WalkAll(isam::FileblockRef fb) {
  std::vector<Listed> out;
  for (int k = 1; k <= isam::KeyCount(fb); ++k) {
    isam::WalkKey(fb, static_cast<std::uint16_t>(k), [&](std::int32_t rec, const std::string& key) {
      out.push_back({k, rec, key});
      return true;
    });
    EXPECT_TRUE(EngineOk) << EngineError;
  }
  return out;
}

// Joins the checker's findings one per line, so an empty string means a sound fileblock and a
// failure prints every finding.
std::string CheckLines(isam::FileblockRef fb) {
  std::string all;
  for (const auto& l : isam::CheckFileblock(fb)) all += l + "\n";
  return all;
}

class FixtureFilesTest : public EngineTest {
 protected:
  void SetUp() override {
    // Missing fixtures fail the test rather than skip it, and this happens before the base SetUp
    // runs.
    if (!isam_test::HaveFixtures()) GTEST_FAIL() << "no fixtures at " << isam_test::FixturesDir();
    EngineTest::SetUp();
  }
};

TEST_F(FixtureFilesTest, CreateWritesTheSameBytes) {
  // The created files must match the fixture copies byte for byte; the zero-key fileblock must get
  // no .IX file, and neither create writes a .DIA file.
  isam::CreateFileblock("ICFILE01", 3411, 5,
                        Keys({{30, false}, {60, false}, {32, false}, {80, false}, {80, true}}));
  ASSERT_TRUE(EngineOk) << EngineError;
  isam::CreateFileblock("NOKEYS", 22, 0, Keys({}));
  ASSERT_TRUE(EngineOk) << EngineError;
  const std::string dir = isam_test::FixturesDir() + "/created/";
  EXPECT_EQ(ReadFile(Path("ICFILE01.DAT")), ReadFile(dir + "ICFILE01.DAT"));
  EXPECT_EQ(ReadFile(Path("ICFILE01.IX")), ReadFile(dir + "ICFILE01.IX"));
  EXPECT_EQ(ReadFile(Path("NOKEYS.DAT")), ReadFile(dir + "NOKEYS.DAT"));
  EXPECT_FALSE(std::filesystem::exists(Path("NOKEYS.IX")));
  EXPECT_FALSE(std::filesystem::exists(Path("ICFILE01.DIA")));
}

TEST_F(FixtureFilesTest, CreatedFixturesOpenEmpty) {
  CopyFixture("created", "ICFILE01");
  CopyFixture("created", "NOKEYS");
  for (const char* name : {"ICFILE01", "NOKEYS"}) {
    isam::FileblockRef fb = nullptr;
    isam::OpenFileblock(fb, name, {.read_only = true});
    ASSERT_TRUE(EngineOk) << name << " " << EngineError;
    EXPECT_EQ(CheckLines(fb), "");
    isam::CloseFileblock(fb);
    ASSERT_TRUE(EngineOk);
  }
}

TEST_F(FixtureFilesTest, TreeReadsEntryForEntry) {
  CopyFixture("tree", "TREE");
  const auto before_dat = ReadFile(Path("TREE.DAT"));
  const auto before_ix = ReadFile(Path("TREE.IX"));
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "TREE", {.read_only = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  const auto want = ReadEntries(isam_test::FixturesDir() + "/tree/TREE.entries");
  // 6000 entries are 3000 per key for the two keys checked below.
  ASSERT_EQ(want.size(), 6000u);
  EXPECT_EQ(WalkAll(fb), want);
  EXPECT_EQ(CheckLines(fb), "");

  isam::FileStat st;
  isam::GetFileStat(fb, st);
  EXPECT_EQ(st.record_length, 64);
  // 3060 allocated records are the 3000 in use plus the 60 free ones.
  EXPECT_EQ(st.allocated, 3060);
  EXPECT_EQ(st.free_count, 60);
  EXPECT_EQ(st.records_in_use, 3000);
  ASSERT_EQ(st.keys.size(), 2u);
  for (const auto& k : st.keys) {
    EXPECT_EQ(k.height, 3);
    EXPECT_EQ(k.entries, 3000);
    EXPECT_EQ(k.free_pages, 3);
  }
  // Every listed entry is found; with duplicates, the smallest record.
  std::map<std::string, std::int32_t> first_dup;
  for (const auto& e : want) {
    if (e.key == 2 && !first_dup.count(e.bytes)) first_dup[e.bytes] = e.record;
  }
  for (const auto& e : want) {
    std::int32_t rec = 0;
    isam::FindKey(fb, static_cast<std::uint16_t>(e.key), rec, e.bytes);
    ASSERT_TRUE(EngineOk) << EngineError;
    ASSERT_EQ(rec, e.key == 1 ? e.record : first_dup[e.bytes]);
  }
  std::vector<bool> free;
  isam::CollectFreeRecords(fb, free);
  ASSERT_TRUE(EngineOk);
  int n = 0;
  for (bool f : free) n += f;
  EXPECT_EQ(n, 60);
  // The free map is indexed by record number, so no listed entry may sit on a free record.
  for (const auto& e : want) EXPECT_FALSE(free[static_cast<std::size_t>(e.record)]);
  isam::CloseFileblock(fb);
  ASSERT_TRUE(EngineOk);
  // A read-only open changes nothing.
  EXPECT_EQ(ReadFile(Path("TREE.DAT")), before_dat);
  EXPECT_EQ(ReadFile(Path("TREE.IX")), before_ix);
}

TEST_F(FixtureFilesTest, TreeStaysSoundWhenChanged) {
  CopyFixture("tree", "TREE");
  auto want = ReadEntries(isam_test::FixturesDir() + "/tree/TREE.entries");
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "TREE", {});
  ASSERT_TRUE(EngineOk) << EngineError;
  // Pages are at the minimum fill: every delete borrows or merges; inserts
  // reuse the free pages first.
  std::vector<Listed> kept;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Listed& e = want[i];
    // Deletes every third entry, 2000 of the 6000, spread over both keys; the other 4000 must
    // remain.
    if (i % 3 == 0) {
      isam::DeleteKey(fb, static_cast<std::uint16_t>(e.key), e.record, e.bytes);
      ASSERT_TRUE(EngineOk) << EngineError << " at " << i;
    } else {
      kept.push_back(e);
    }
  }
  EXPECT_EQ(CheckLines(fb), "");
  // Adds records 5000 to 5399 under both keys; the key-2 value is two fixed bytes plus r % 7, so
  // only seven distinct values occur and long duplicate runs form, for example 5000 and 5007 both
  // end in "2".
  for (std::int32_t r = 5000; r < 5400; ++r) {
    const std::string k1 = "N" + std::to_string(r);
    isam::AddKey(fb, 1, r, k1);
    ASSERT_TRUE(EngineOk) << EngineError;
    kept.push_back({1, r, k1});
    const std::string k2 = std::string("\x01\x02", 2) + std::to_string(r % 7);
    isam::AddKey(fb, 2, r, k2);
    ASSERT_TRUE(EngineOk) << EngineError;
    kept.push_back({2, r, k2});
  }
  isam::CloseFileblock(fb);
  ASSERT_TRUE(EngineOk);
  // After a writing close, the .DAT byte at offset 20 must be zero.
  EXPECT_EQ(ReadFile(Path("TREE.DAT"))[20], 0);

  isam::OpenFileblock(fb, "TREE", {.read_only = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(CheckLines(fb), "");
  // Puts the expected entries in walk order: by key number, then by key bytes compared as
  // unsigned, then duplicates of key 2 by ascending record; c is -1, 0 or 1 for less, equal or
  // greater.
  std::sort(kept.begin(), kept.end(), [](const Listed& a, const Listed& b) {
    if (a.key != b.key) return a.key < b.key;
    const auto ua = reinterpret_cast<const unsigned char*>(a.bytes.data());
    const auto ub = reinterpret_cast<const unsigned char*>(b.bytes.data());
    const int c = std::lexicographical_compare(ua, ua + a.bytes.size(), ub, ub + b.bytes.size())
                      ? -1
                      : (a.bytes == b.bytes ? 0 : 1);
    if (c != 0) return c < 0;
    return a.key == 2 && a.record < b.record;
  });
  EXPECT_EQ(WalkAll(fb), kept);
  isam::CloseFileblock(fb);
}

// The fileblocks of a whole company, in every dialog-file state: all open
// read-only and are sound, except the one holding a journal, which a
// read-only open must refuse (it cannot be replayed without writing).
TEST_F(FixtureFilesTest, CompanyFileblocksAreSound) {
  const std::string data = isam_test::FixturesDir() + "/company/DATA";
  int opened = 0;
  // Each .IX file names one fileblock; dropping the three characters ".IX" turns "ICFILE02.IX"
  // into "ICFILE02".
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    const std::string file = entry.path().filename().string();
    if (entry.path().extension() != ".IX") continue;
    const std::string name = file.substr(0, file.size() - 3);
    CopyFixture("company/DATA", name);
    // Read before the open so the test can show a read-only open leaves the dialog file untouched.
    const auto dia_before = ReadFile(Path(name + ".DIA"));
    isam::FileblockRef fb = nullptr;
    isam::OpenFileblock(fb, name, {.read_only = true});
    // ICFILE02 must be refused with error 10440; it is skipped without closing and is not counted
    // as opened.
    if (name == "ICFILE02") {
      EXPECT_EQ(EngineError, 10440);
      continue;
    }
    ASSERT_TRUE(EngineOk) << name << " " << EngineError;
    ++opened;
    EXPECT_EQ(CheckLines(fb), "") << name;
    isam::CloseFileblock(fb);
    ASSERT_TRUE(EngineOk);
    EXPECT_EQ(ReadFile(Path(name + ".DIA")), dia_before) << name;
  }
  // Every other fileblock, twelve in all, must open and check clean.
  EXPECT_EQ(opened, 12);
}

}  // namespace
