// Save mode inside one process: what an add or delete journals, failed
// operations rolled back after I/O errors at every step, journals that end
// inside an entry or hold an unknown tag, read-only opens of a fileblock with
// a journal, and the dialog files of a company written by another program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "isam/engine.h"
#include "isam/journal_format.h"
#include "isam/net_area.h"
#include "base/os_fault.h"
#include "isam/verify.h"
#include "tests/isam/proc_support.h"
#include "tests/support/scratch.h"
#include "tests/isam/sha256.h"

namespace isam {
namespace {

using proc_support::Key;
using proc_support::ReadBytes;
using proc_support::WriteBytes;
using testing_support::ScratchDir;

using Entries = std::vector<std::pair<std::int32_t, std::string>>;
Entries Walk(FileblockRef fb, std::uint16_t key) {
  Entries e;
  WalkKey(fb, key, [&](std::int32_t r, const std::string& k) {
    e.emplace_back(r, k);
    return true;
  });
  return e;
}

// Skips the flushes: save mode flushes after every change, which makes
// building large trees slow and proves nothing about them.
class NoSyncOs : public FaultOs {
 public:
  NoSyncOs() : FaultOs(&CurrentOs()) {}
  int Flush(Handle) override { return kOsOk; }
};

// Keeps a copy of the dialog file as it is just before each cut back to its
// reserved byte (the commit), so a test can see the journal an operation
// wrote.
class JournalSpy : public NoSyncOs {
 public:
  std::vector<std::vector<std::uint8_t>> journals;
  int Truncate(Handle h, std::uint64_t length) override {
    if (length == 1) {
      std::uint64_t len = 0;
      FaultOs::Length(h, &len);
      std::vector<std::uint8_t> bytes(len);
      std::size_t done = 0;
      FaultOs::ReadAt(h, 0, bytes.data(), bytes.size(), &done);
      journals.push_back(bytes);
    }
    return FaultOs::Truncate(h, length);
  }
};

// Fileblock SAVE: key 1 of 8 characters (unique), key 2 of 4 (duplicates).
class SaveMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    name_ = dir_ / "SAVE";
    ASSERT_EQ(StartEngine(kSingleUser, 32), 32);
    KeyTable keys;
    keys.keys[0] = {8, false};
    keys.keys[1] = {4, true};
    CreateFileblock(name_, 30, 2, keys);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void TearDown() override {
    if (fb_ != nullptr) CloseFileblock(fb_);
    StopEngine();
  }
  void Open(bool save = true) {
    OpenFileblock(fb_, name_, {.save_mode = save});
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void Reopen(bool save = true) {
    CloseFileblock(fb_);
    ASSERT_TRUE(EngineOk) << EngineError;
    Open(save);
  }
  void Fill(int n, int step = 2) {
    NoSyncOs fast;
    ScopedOs scoped(&fast);
    for (int i = 0; i < n; ++i) {
      AddKey(fb_, 1, i + 1, Key(i * step));
      ASSERT_TRUE(EngineOk) << i << ": " << EngineError;
    }
  }
  std::string Path(const char* ext) const { return name_ + ext; }
  // From the folder, not by reading: Windows lets nobody read a file the
  // engine holds without sharing.
  std::int64_t DialogLength() const { return CurrentOs().FileSize(Path(".DIA")); }

  ScratchDir dir_;
  testing_support::HeldFilesOs held_;  // the files' bytes while the engine holds them
  ScopedOs use_held_{&held_};
  std::string name_;
  FileblockRef fb_ = nullptr;
};

TEST_F(SaveMode, SplitJournalsThePageAndTheHeaderOnce) {
  Open();
  Fill(62);  // one full root leaf
  ASSERT_EQ(DialogLength(), 1);
  JournalSpy spy;
  ScopedOs scoped(&spy);
  AddKey(fb_, 1, 63, Key(1));  // the 63rd item splits the root
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(DialogLength(), 1) << "committed";
  ASSERT_EQ(spy.journals.size(), 1u);
  const std::vector<std::uint8_t>& j = spy.journals[0];
  ParsedJournal parsed = ParseJournal(j.data(), j.size(), {{}, {8, 62}, {4, 62}});
  ASSERT_EQ(parsed.end, JournalEnd::kEndOfFile);
  // The old root (page 1, 62 items) and the header with no page taken from
  // the free chain; the two new pages are not journalled.
  ASSERT_EQ(parsed.entries.size(), 2u);
  EXPECT_TRUE(parsed.entries[0].is_page);
  EXPECT_EQ(parsed.entries[0].page, 1);
  EXPECT_EQ(parsed.entries[0].packed[0], 62);
  EXPECT_FALSE(parsed.entries[1].is_page);
  EXPECT_EQ(parsed.entries[1].key, 1);
  EXPECT_EQ(parsed.entries[1].restore, kNoRestore);
  std::int32_t root, count;
  std::memcpy(&root, parsed.entries[1].header + 16, 4);
  std::memcpy(&count, parsed.entries[1].header + 22, 4);
  EXPECT_EQ(root, 1);
  EXPECT_EQ(count, 62) << "the header as it was before";
}

TEST_F(SaveMode, EveryPageAndTheHeaderAtMostOncePerOperation) {
  Open();
  Fill(1000);
  JournalSpy spy;
  ScopedOs scoped(&spy);
  // Deleting merges pages onto the free chain; later inserts take them back.
  for (int i = 0; i < 600; ++i) {
    DeleteKey(fb_, 1, 0, Key(i * 2));
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  for (int i = 0; i < 600; ++i) {
    AddKey(fb_, 1, i + 1, Key(i * 2 + 1));
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  int restores = 0;
  for (const std::vector<std::uint8_t>& j : spy.journals) {
    ParsedJournal parsed = ParseJournal(j.data(), j.size(), {{}, {8, 62}, {4, 62}});
    ASSERT_EQ(parsed.end, JournalEnd::kEndOfFile);
    std::vector<std::int32_t> pages;
    int headers = 0;
    for (const JournalEntry& e : parsed.entries) {
      if (e.is_page) {
        pages.push_back(e.page);
      } else {
        ++headers;
        if (e.restore != kNoRestore) {
          ++restores;
          std::int32_t taken;
          std::memcpy(&taken, e.header, 4);
          EXPECT_GT(taken, 0) << "a restore value comes with a page taken from the chain";
        }
      }
    }
    EXPECT_EQ(headers, 1);
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(std::adjacent_find(pages.begin(), pages.end()), pages.end());
  }
  EXPECT_GT(restores, 0) << "some inserts reused freed pages";
  EXPECT_EQ(CheckFileblock(fb_), std::vector<std::string>{});
}

struct IoCase {
  const char* what;
  bool add;
  OsCall call;
};

void PrintTo(const IoCase& c, std::ostream* os) { *os << c.what; }

class SaveModeIo : public SaveMode, public ::testing::WithParamInterface<IoCase> {};

TEST_P(SaveModeIo, FailureAtEveryStepRollsBack) {
  const IoCase& c = GetParam();
  Open();
  Fill(400);
  // With the fewest buffers the operations read pages too.
  CloseFileblock(fb_);
  StopEngine();
  ASSERT_EQ(StartEngine(kSingleUser, 8), 8);
  Open();
  int failures = 0;
  // Forty operations at the left edge of the tree: inserts fill the leftmost
  // leaf, hand items over and split; deletes drain it, borrow and merge.
  // Each is tried with the n-th call failing, for every n it makes.
  for (int op = 0; op < 40; ++op) {
    for (int n = 1;; ++n) {
      const Entries before = Walk(fb_, 1);
      const std::string key = c.add ? Key(-1 - op) : before[0].second;
      NoSyncOs fast;  // counted and failed above, not made slow below
      FaultOs os(&fast);
      ScopedOs scoped(&os);
      os.FailNth(c.call, n, kOsIoError);
      if (c.add) {
        AddKey(fb_, 1, 9, key);
      } else {
        DeleteKey(fb_, 1, 0, key);
      }
      const bool failed = !EngineOk;
      const std::int32_t status = EngineError;
      const int error_class = ErrorClass();
      const int calls = os.Calls(c.call);
      os.Reset();
      const std::string what = std::string(c.what) + ", operation " + std::to_string(op) +
                               ", failing call " + std::to_string(n);
      if (!failed) {
        ASSERT_LT(calls, n) << what << ": the failure went unnoticed";
        break;  // the operation needs fewer calls than n
      }
      ++failures;
      EXPECT_EQ(DialogLength(), 1) << what;
      EXPECT_EQ(CheckFileblock(fb_), std::vector<std::string>{}) << what;
      if (status == (c.add ? 10003 : 10004)) {
        EXPECT_EQ(error_class, 3);
        EXPECT_TRUE(Walk(fb_, 1) == before) << what;
      } else {
        // Only the commit can fail after the change is complete: the
        // journal is already cut, and the change stays.
        EXPECT_EQ(c.call, OsCall::kFlush) << what << ": status " << status;
        EXPECT_EQ(Walk(fb_, 1).size(), before.size() + (c.add ? 1 : -1)) << what;
        break;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Reads fail only where a page is not cached.
  EXPECT_GT(failures, c.call == OsCall::kRead ? 2 : 40) << c.what;
  Reopen();
  EXPECT_EQ(CheckFileblock(fb_), std::vector<std::string>{});
  EXPECT_EQ(Walk(fb_, 1).size(), c.add ? 440u : 360u);
  EXPECT_EQ(ReadBytes(Path(".DAT"))[20], 0) << "save mode writes no dirty mark";
}

INSTANTIATE_TEST_SUITE_P(Steps, SaveModeIo,
                         ::testing::Values(IoCase{"add, write", true, OsCall::kWrite},
                                           IoCase{"add, read", true, OsCall::kRead},
                                           IoCase{"add, flush", true, OsCall::kFlush},
                                           IoCase{"delete, write", false, OsCall::kWrite},
                                           IoCase{"delete, read", false, OsCall::kRead},
                                           IoCase{"delete, flush", false, OsCall::kFlush}),
                         [](const ::testing::TestParamInfo<IoCase>& info) {
                           std::string s;
                           for (const char* p = info.param.what; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) s += *p;
                           }
                           return s;
                         });

TEST_F(SaveMode, JournalEndingInsideAnEntryRollsBackTheCompleteOnes) {
  Open();
  Fill(200);
  const std::vector<std::uint8_t> ix_before = ReadBytes(Path(".IX"));
  // An insert at the left edge: capture its journal and the index it wrote.
  JournalSpy spy;
  std::vector<std::uint8_t> ix_after;
  {
    ScopedOs scoped(&spy);
    AddKey(fb_, 1, 7, "A");
    ASSERT_TRUE(EngineOk);
  }
  ix_after = ReadBytes(Path(".IX"));
  CloseFileblock(fb_);
  ASSERT_EQ(spy.journals.size(), 1u);
  const std::vector<std::uint8_t> journal = spy.journals[0];
  ParsedJournal whole = ParseJournal(journal.data(), journal.size(), {{}, {8, 62}, {4, 62}});
  ASSERT_GE(whole.entries.size(), 2u);
  const std::int32_t row = 2 * 6 + 62 * (8 + 9) + 62 * (4 + 9);
  std::vector<std::size_t> cuts;
  for (const JournalEntry& e : whole.entries) {
    for (std::size_t d : {0, 1, 2, 3, 9, 40}) cuts.push_back(e.offset + d);
    cuts.push_back(e.offset - 1);
  }
  NoSyncOs fast;
  ScopedOs scoped(&fast);
  for (std::size_t cut : cuts) {
    if (cut < 1 || cut >= journal.size()) continue;
    WriteBytes(Path(".IX"), ix_after);
    WriteBytes(Path(".DIA"), std::vector<std::uint8_t>(journal.begin(), journal.begin() + static_cast<long>(cut)));
    Open();
    EXPECT_EQ(DialogLength(), 1);
    CloseFileblock(fb_);
    ASSERT_TRUE(EngineOk);
    // Each page entry that was complete is back, the others untouched.
    const std::vector<std::uint8_t> ix = ReadBytes(Path(".IX"));
    for (const JournalEntry& e : whole.entries) {
      if (!e.is_page) continue;
      const std::size_t at = static_cast<std::size_t>(e.page) * row;
      const bool complete = e.offset + PageEntryLength(e.packed[0], 8) <= cut;
      const std::vector<std::uint8_t>& want = complete ? ix_before : ix_after;
      EXPECT_TRUE(std::equal(ix.begin() + at, ix.begin() + at + e.packed.size(), want.begin() + at))
          << "page " << e.page << ", journal cut at " << cut;
    }
  }
  // The whole journal restores the index exactly.
  WriteBytes(Path(".IX"), ix_after);
  WriteBytes(Path(".DIA"), journal);
  Open();
  EXPECT_EQ(Walk(fb_, 1).size(), 200u);
  EXPECT_EQ(CheckFileblock(fb_), std::vector<std::string>{});
}

TEST_F(SaveMode, JournalsThatCannotBeReplayed) {
  Open();
  Fill(100);
  CloseFileblock(fb_);
  const std::vector<std::uint8_t> ix = ReadBytes(Path(".IX"));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> dialog;
    std::int32_t status;
  };
  std::vector<std::uint8_t> foreign_key{0};
  std::vector<std::uint8_t> page(6 + 19, 1);
  page[1] = 0;  // one item
  EncodePageEntry(page.data(), 10, 9, 1, &foreign_key);  // key 9 of a 2-key fileblock
  const Case cases[] = {
      {"unknown tag", {0, 0x39, 0x05, 1, 2, 3}, 10180},
      {"tag 0", {0, 0, 0, 0, 0}, 10180},
      {"entry for a key the fileblock lacks", foreign_key, 10180},
  };
  for (const Case& c : cases) {
    WriteBytes(Path(".DIA"), c.dialog);
    OpenFileblock(fb_, name_, {.save_mode = true});
    EXPECT_EQ(EngineError, c.status) << c.what;
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(ErrorClass(), 4);
    // Nothing was replayed: the index and the journal are as they were.
    EXPECT_EQ(ReadBytes(Path(".IX")), ix) << c.what;
    EXPECT_EQ(ReadBytes(Path(".DIA")), c.dialog) << c.what;
    EXPECT_EQ(ReadBytes(Path(".DAT"))[20], 0) << c.what;
  }
  // Read-only opens may not replay, and refuse a journal.
  WriteBytes(Path(".DIA"), {0, 0xE8, 0x03, 0});
  for (bool lock_free : {false, true}) {
    OpenFileblock(fb_, name_, {.read_only = true, .lock_free_read_only = lock_free});
    EXPECT_EQ(EngineError, 10440) << lock_free;
  }
  // A page entry pointing past the index file is refused before anything
  // is written.
  std::vector<std::uint8_t> beyond{0};
  std::vector<std::uint8_t> leaf(6 + 17, 0);
  leaf[0] = 1;
  EncodePageEntry(leaf.data(), 8, 1, 100000, &beyond);
  WriteBytes(Path(".DIA"), beyond);
  OpenFileblock(fb_, name_, {.save_mode = true});
  EXPECT_EQ(EngineError, 10180);
  EXPECT_EQ(ReadBytes(Path(".IX")), ix);
  EXPECT_EQ(ReadBytes(Path(".DAT"))[20], 0);
}

TEST_F(SaveMode, ReplayFailingHalfWayMarksTheFileblockForARebuild) {
  Open();
  Fill(100);
  JournalSpy spy;
  {
    ScopedOs scoped(&spy);
    for (int i = 0; i < 40; ++i) AddKey(fb_, 1, 1, Key(2 * i + 1));  // some split
  }
  CloseFileblock(fb_);
  std::vector<std::uint8_t> journal;
  for (const auto& j : spy.journals) {
    if (j.size() > journal.size()) journal = j;
  }
  ParsedJournal parsed = ParseJournal(journal.data(), journal.size(), {{}, {8, 62}, {4, 62}});
  ASSERT_GE(parsed.entries.size(), 3u);
  WriteBytes(Path(".DIA"), journal);
  {
    FaultOs os(&CurrentOs());
    ScopedOs scoped(&os);
    os.FailNth(OsCall::kWrite, 3, kOsIoError);  // after the reserved byte and one entry
    OpenFileblock(fb_, name_, {.save_mode = true});
    EXPECT_EQ(EngineError, 10180);
  }
  EXPECT_EQ(ReadBytes(Path(".DAT"))[20], 1);
  OpenFileblock(fb_, name_, {.save_mode = true});
  EXPECT_EQ(EngineError, 10010);
}

// ---- dialog files of a company written by another program -------------------

// Entries of key `key` as the published digests encode them: length byte,
// key bytes and record number (int32, little-endian), in key order.
std::string EntriesSha(FileblockRef fb, std::uint16_t key) {
  std::vector<std::uint8_t> bytes;
  WalkKey(fb, key, [&](std::int32_t r, const std::string& k) {
    bytes.push_back(static_cast<std::uint8_t>(k.size()));
    bytes.insert(bytes.end(), k.begin(), k.end());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(r) >> (8 * i)));
    return true;
  });
  return test_sha256::Sha256Hex(bytes);
}

// Finds `"field": ` after `from` in the expectation file; returns the value
// text up to the next comma, brace or line end.
std::string Field(const std::string& json, std::size_t& from, const std::string& field) {
  const std::size_t at = json.find("\"" + field + "\":", from);
  if (at == std::string::npos) return {};
  std::size_t v = at + field.size() + 3;
  while (v < json.size() && json[v] == ' ') ++v;
  std::size_t end = json.find_first_of(",}\n", v);
  from = end;
  std::string s = json.substr(v, end - v);
  if (!s.empty() && s.front() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

TEST(CompanyDialogFiles, NetOpenRepairsAndAdoptsEveryState) {
  const std::string data = std::string(CHGMST_FIXTURES_DIR) + "/company/DATA";
  const std::vector<std::uint8_t> expect_bytes = ReadBytes(std::string(CHGMST_FIXTURES_DIR) + "/company/expect/EXPECT.json");
  if (!std::filesystem::exists(data) || expect_bytes.empty()) GTEST_FAIL() << "fixtures not found";
  const std::string json(expect_bytes.begin(), expect_bytes.end());
  ScratchDir dir;
  ASSERT_EQ(StartEngine(kNetMode, 64), 64);
  struct Case {
    const char* name;
    std::uint16_t keys;
    std::uint64_t dialog_after;  // length, with slots of 1 byte
  };
  const Case cases[] = {
      {"ICFILE02", 5, 3 + 1001},  // a journal left by an interrupted operation
      {"ICFILE03", 1, 3 + 1001},  // a one-slot area: replay stops at tag 2000
      {"ARFILE03", 4, 3 + 1001},
      {"ARFILE02", 6, 3 + 1001},  // a 1000-slot area with news: used as it is
      {"ICFILE04", 1, 3 + 6},     // an area of 5 slots
      {"ARFILE04", 5, 3 + 6},
      {"ICFILE01", 5, 3 + 1001},  // clean
      {"BIFILE01", 3, 3 + 1001},  // no dialog file
  };
  for (const Case& c : cases) {
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      const std::string from = data + "/" + c.name + ext;
      if (std::filesystem::exists(from)) {
        std::filesystem::copy_file(from, dir / (std::string(c.name) + ext));
        std::filesystem::permissions(dir / (std::string(c.name) + ext), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
      }
    }
    const std::vector<std::uint8_t> dat_before = ReadBytes(dir / (std::string(c.name) + ".DAT"));
    FileblockRef fb = nullptr;
    OpenFileblock(fb, dir / c.name, {.net = true});
    ASSERT_TRUE(EngineOk) << c.name << ": " << EngineError;
    EXPECT_EQ(ReadBytes(dir / (std::string(c.name) + ".DIA")).size(), c.dialog_after) << c.name;
    EXPECT_EQ(CheckFileblock(fb), std::vector<std::string>{}) << c.name;
    std::size_t pos = json.find("\"" + std::string(c.name) + "\": {");
    ASSERT_NE(pos, std::string::npos) << c.name;
    pos = json.find("\"index\"", pos);
    for (std::uint16_t k = 1; k <= c.keys; ++k) {
      const std::string entries = Field(json, pos, "entries");
      const std::string sha = Field(json, pos, "entries_sha256");
      const std::string image = Field(json, pos, "image_sha256");
      if (image == "null") continue;  // the import changes this key
      EXPECT_EQ(std::to_string(Walk(fb, k).size()), entries) << c.name << " key " << k;
      EXPECT_EQ(EntriesSha(fb, k), sha) << c.name << " key " << k;
    }
    CloseFileblock(fb);
    ASSERT_TRUE(EngineOk) << c.name << ": " << EngineError;
    EXPECT_EQ(ReadBytes(dir / (std::string(c.name) + ".DAT")), dat_before) << c.name;
  }
  StopEngine();
}

}  // namespace
}  // namespace isam
