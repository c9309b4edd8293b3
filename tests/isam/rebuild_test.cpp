// The index rebuild and the comparison of an index with its records, and
// the check open that reads a dirty or journalled fileblock without writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/os_fault.h"
#include "isam/btree.h"
#include "isam/engine.h"
#include "isam/journal_format.h"
#include "isam/net_area.h"
#include "isam/rebuild.h"
#include "isam/verify.h"
#include "tests/isam/engine_fixture.h"

namespace {

using isam::EngineError;
using isam::EngineOk;
using isam::KeyDisagreement;
using isam_test::Keys;
using isam_test::ReadFile;
using isam_test::WriteFile;

// Records of 40 bytes: a code (length byte at 4, up to 10 characters) for
// key 1 without duplicates, a 4-character group at 20 for key 2 with them.
constexpr std::int32_t kLength = 40;
const isam::KeyTable kKeys = Keys({{10, false}, {4, true}});

std::string Image(const std::string& code, const std::string& group) {
  std::string r(kLength, 'x');
  r[4] = static_cast<char>(code.size());
  std::copy(code.begin(), code.end(), r.begin() + 5);
  std::copy(group.begin(), group.end(), r.begin() + 20);
  return r;
}

std::string BuildKey(const std::string& image, int key) {
  if (key == 1) return image.substr(5, static_cast<unsigned char>(image[4]));
  if (key == 2) return image.substr(20, 4);
  return std::string();
}

std::string Code(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "C%06d", i);
  return buf;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::int32_t Le32(const std::vector<std::uint8_t>& v, std::size_t at) {
  return static_cast<std::int32_t>(v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(v[at + 3]) << 24));
}
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::int32_t x) {
  for (int i = 0; i < 4; ++i) {
    v[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * i));
  }
}

// Fails every changing call (create, write, truncate, rename, delete) from
// the n-th on, as if the program had stopped there.
class CrashOs : public isam::FaultOs {
 public:
  void CrashAfter(int n) {
    crash_after_ = n;
    changes_ = 0;
  }
  int changes() const { return changes_; }
  bool crashed() const { return crash_after_ >= 0 && changes_ >= crash_after_; }

  int Create(const std::string& path, isam::Handle* h) override {
    if (Stop()) return isam::kOsIoError;
    return FaultOs::Create(path, h);
  }
  int WriteAt(isam::Handle h, std::uint64_t at, const void* buf, std::size_t n,
              std::size_t* done) override {
    *done = 0;
    if (Stop()) return isam::kOsIoError;
    return FaultOs::WriteAt(h, at, buf, n, done);
  }
  int Truncate(isam::Handle h, std::uint64_t length) override {
    if (Stop()) return isam::kOsIoError;
    return FaultOs::Truncate(h, length);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (Stop()) return isam::kOsIoError;
    return FaultOs::Rename(from, to);
  }
  int Delete(const std::string& path) override {
    if (Stop()) return isam::kOsIoError;
    return FaultOs::Delete(path);
  }

 private:
  bool Stop() {
    if (crash_after_ >= 0 && changes_ >= crash_after_) return true;
    ++changes_;
    return false;
  }
  int crash_after_ = -1;
  int changes_ = 0;
};

class RebuildTest : public isam_test::EngineTest {
 protected:
  RebuildTest() : EngineTest(32) {}

  // Fileblock R with `count` records; every `free_every`-th one deleted.
  void Make(int count, int free_every = 0) {
    isam::CreateFileblock("R", kLength, 2, kKeys);
    ASSERT_TRUE(EngineOk);
    isam::FileblockRef fb = nullptr;
    isam::OpenFileblock(fb, "R", {});
    ASSERT_TRUE(EngineOk);
    for (int i = 1; i <= count; ++i) {
      std::int32_t r = 0;
      isam::NewRecord(fb, r);
      const std::string image = Image(Code(i), std::to_string(1000 + i % 7));
      isam::WriteRecord(fb, r, image.data());
      isam::AddKey(fb, 1, r, BuildKey(image, 1));
      isam::AddKey(fb, 2, r, BuildKey(image, 2));
      ASSERT_TRUE(EngineOk) << EngineError;
    }
    for (int i = free_every; free_every > 0 && i <= count; i += free_every) {
      const std::string image = Image(Code(i), std::to_string(1000 + i % 7));
      isam::DeleteKey(fb, 1, i, BuildKey(image, 1));
      isam::DeleteKey(fb, 2, i, BuildKey(image, 2));
      isam::FreeRecord(fb, i);
      ASSERT_TRUE(EngineOk) << EngineError;
    }
    isam::CloseFileblock(fb);
    ASSERT_TRUE(EngineOk);
  }

  isam::RebuildReport Rebuild() { return isam::RebuildIndex("R", kLength, 2, kKeys, &BuildKey); }

  // Opens R for writing and checks that it is sound and in step; returns
  // the problems as text.
  std::string Verify() {
    isam::FileblockRef fb = nullptr;
    isam::OpenFileblock(fb, "R", {});
    if (!EngineOk) return "open: " + std::to_string(EngineError);
    std::string out;
    for (const std::string& line : isam::CheckFileblock(fb)) out += line + "\n";
    std::vector<KeyDisagreement> d;
    isam::CompareKeysWithRecords(fb, &BuildKey, d);
    if (!EngineOk) out += "compare: " + std::to_string(EngineError) + "\n";
    for (const KeyDisagreement& x : d) {
      out += "key " + std::to_string(x.key) + " record " + std::to_string(x.record) + " kind " +
             std::to_string(x.kind) + "\n";
    }
    isam::CloseFileblock(fb);
    return out;
  }

  std::map<std::string, std::vector<std::uint8_t>> Files() {
    std::map<std::string, std::vector<std::uint8_t>> f;
    for (const char* name : {"R.DAT", "R.IX", "R.DIA", "R.IXN"}) {
      if (std::filesystem::exists(Path(name))) f[name] = ReadFile(Path(name));
    }
    return f;
  }
};

TEST_F(RebuildTest, BuildsEveryTreeFromTheRecords) {
  // Sizes around one page, two levels and three levels.
  for (int count : {0, 1, 2, 62, 63, 64, 125, 126, 200, 3969, 4100}) {
    SCOPED_TRACE(count);
    for (const char* f : {"R.DAT", "R.IX", "R.DIA"}) std::filesystem::remove(Path(f));
    Make(count, 7);
    // The old index is thrown away: the rebuild needs only the records.
    WriteFile(Path("R.IX"), std::vector<std::uint8_t>(100, 0xEE));
    const isam::RebuildReport r = Rebuild();
    ASSERT_TRUE(r.rebuilt) << r.problem;
    EXPECT_EQ(r.records_in_use, count - count / 7);
    EXPECT_EQ(r.free_count_found, count / 7);
    EXPECT_TRUE(r.duplicates.empty());
    EXPECT_EQ(Verify(), "");
    EXPECT_FALSE(std::filesystem::exists(Path("R.IXN")));

    // The rebuilt trees take changes like any other.
    isam::FileblockRef fb = nullptr;
    isam::OpenFileblock(fb, "R", {});
    ASSERT_TRUE(EngineOk);
    for (int i = 0; i < 70; ++i) {
      isam::AddKey(fb, 1, 1, "A" + std::to_string(i));
      isam::AddKey(fb, 2, 1, "ZZZZ");
    }
    for (int i = 0; i < 70; ++i) isam::DeleteKey(fb, 1, 1, "A" + std::to_string(i));
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_TRUE(isam::CheckFileblock(fb).empty());
    std::int32_t found = 0;
    if (count >= 5) {
      isam::FindKey(fb, 1, found, Code(5));
      EXPECT_EQ(found, 5);
    }
    isam::CloseFileblock(fb);
  }
}

TEST_F(RebuildTest, TheComparisonNamesEveryDisagreement) {
  Make(100, 10);
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "R", {});
  ASSERT_TRUE(EngineOk);
  isam::DeleteKey(fb, 2, 17, BuildKey(Image(Code(17), "1003"), 2));      // missing
  isam::DeleteKey(fb, 1, 0, Code(23));                                     // missing
  isam::AddKey(fb, 1, 24, "WRONG");                                        // stray, in use
  isam::AddKey(fb, 1, 30, Code(30));                                       // stray, deleted record
  const std::string twin = Image(Code(42), "2222");                        // 41 builds 42's code
  isam::WriteRecord(fb, 41, twin.data());
  ASSERT_TRUE(EngineOk) << EngineError;
  std::vector<KeyDisagreement> d;
  isam::CompareKeysWithRecords(fb, &BuildKey, d);
  ASSERT_TRUE(EngineOk);
  isam::CloseFileblock(fb);
  std::vector<std::string> got;
  for (const KeyDisagreement& x : d) {
    got.push_back(std::to_string(x.key) + "/" + std::to_string(x.record) + "/" +
                  std::to_string(x.kind) + "/" + x.text + "/" + std::to_string(x.holder) + "/" +
                  (x.record_in_use ? "u" : "-") + "/" + x.first_key_text);
  }
  const std::vector<std::string> want = {
      "1/23/0/" + Code(23) + "/0/-/" + Code(23),
      "1/24/1/WRONG/0/u/" + Code(24),
      "1/30/1/" + Code(30) + "/0/-/",
      "1/41/2/" + Code(42) + "/42/-/" + Code(42),  // 42 holds the code
      "1/41/1/" + Code(41) + "/0/u/" + Code(42),   // its old entry
      "2/17/0/1003/0/-/" + Code(17),
      "2/41/0/2222/0/-/" + Code(42),
      "2/41/1/1006/0/u/" + Code(42),
  };
  EXPECT_EQ(got, want);
}

TEST_F(RebuildTest, TheFirstRecordKeepsAKeyThatTwoRecordsBuild) {
  Make(50);
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "R", {});
  const std::string twin = Image(Code(12), "1005");
  isam::WriteRecord(fb, 30, twin.data());
  isam::WriteRecord(fb, 20, twin.data());
  isam::CloseFileblock(fb);
  const std::vector<std::uint8_t> dat = ReadFile(Path("R.DAT"));
  const isam::RebuildReport r = Rebuild();
  ASSERT_TRUE(r.rebuilt) << r.problem;
  ASSERT_EQ(r.duplicates.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.duplicates[i].kind, KeyDisagreement::kDuplicate);
    EXPECT_EQ(r.duplicates[i].key, 1);
    EXPECT_EQ(r.duplicates[i].holder, 12);
    EXPECT_EQ(r.duplicates[i].text, Code(12));
  }
  EXPECT_EQ(r.duplicates[0].record, 20);
  EXPECT_EQ(r.duplicates[1].record, 30);
  // The records stay as they were; the comparison finds only the two.
  const std::vector<std::uint8_t> after = ReadFile(Path("R.DAT"));
  EXPECT_TRUE(std::equal(dat.begin() + kLength, dat.end(), after.begin() + kLength));
  EXPECT_EQ(Verify(), "key 1 record 20 kind 2\nkey 1 record 30 kind 2\n");
}

TEST_F(RebuildTest, RefusesAndChangesNothing) {
  struct Case {
    const char* what;
    void (*damage)(const std::string&);
    const char* says;
  } cases[] = {
      {"link out of range",
       [](const std::string& d) {
         auto dat = ReadFile(d + "/R.DAT");
         Put32(dat, 14 * kLength, 999);  // record 14 is on the chain
         WriteFile(d + "/R.DAT", dat);
       },
       "links to 999"},
      {"cycle",
       [](const std::string& d) {
         auto dat = ReadFile(d + "/R.DAT");
         const std::int32_t head = Le32(dat, 0);
         Put32(dat, static_cast<std::size_t>(7 * kLength), head);  // the chain's tail
         WriteFile(d + "/R.DAT", dat);
       },
       "reached twice"},
      {"head beyond allocated",
       [](const std::string& d) {
         auto dat = ReadFile(d + "/R.DAT");
         Put32(dat, 0, 5000);
         WriteFile(d + "/R.DAT", dat);
       },
       "the header links to 5000"},
      {"leftover .SAV",
       [](const std::string& d) { WriteFile(d + "/R.SAV", {1, 2, 3}); }, "leftover repair files"},
      {"leftover .IX~",
       [](const std::string& d) { WriteFile(d + "/R.IX~", {1, 2, 3}); }, "leftover repair files"},
      {"other record length",
       [](const std::string& d) {
         auto dat = ReadFile(d + "/R.DAT");
         Put32(dat, 12, 41);
         WriteFile(d + "/R.DAT", dat);
       },
       "records of 41 bytes"},
      {"other number of keys",
       [](const std::string& d) {
         auto dat = ReadFile(d + "/R.DAT");
         dat[16] = 3;
         WriteFile(d + "/R.DAT", dat);
       },
       "made for 3 keys"},
      {"data file cut short",
       [](const std::string& d) {
         auto dat = ReadFile(d + "/R.DAT");
         dat.resize(dat.size() - 1);
         WriteFile(d + "/R.DAT", dat);
       },
       "shorter than its header says"},
      {"index of another layout",
       [](const std::string& d) {
         auto ix = ReadFile(d + "/R.IX");
         ix[20] = 1;  // key 1 said to allow duplicates
         WriteFile(d + "/R.IX", ix);
       },
       "another layout"},
      {"missing data file",
       [](const std::string& d) { std::filesystem::remove(d + "/R.DAT"); }, "R.DAT is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"R.DAT", "R.IX", "R.DIA", "R.SAV", "R.IX~"})
      std::filesystem::remove(Path(f));
    Make(60, 7);
    c.damage(dir_);
    const auto before = Files();
    const isam::RebuildReport r = Rebuild();
    EXPECT_FALSE(r.rebuilt);
    EXPECT_NE(r.problem.find(c.says), std::string::npos) << r.problem;
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(RebuildTest, RefusesAFileblockInUse) {
  Make(20);
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "R", {.read_only = true});
  ASSERT_TRUE(EngineOk);
  const auto before = Files();
  const isam::RebuildReport r = Rebuild();
  EXPECT_FALSE(r.rebuilt);
  EXPECT_NE(r.problem.find("in use"), std::string::npos) << r.problem;
  isam::CloseFileblock(fb);
  EXPECT_EQ(Files(), before);
}

TEST_F(RebuildTest, CorrectsTheFreeCountClearsTheMarkAndResetsTheDialogFile) {
  Make(80, 9);
  auto dat = ReadFile(Path("R.DAT"));
  const std::vector<std::uint8_t> records(dat.begin() + kLength, dat.end());
  Put32(dat, 4, 3);  // the chain holds 8
  dat[20] = 1;       // an interrupted change
  WriteFile(Path("R.DAT"), dat);
  std::vector<std::uint8_t> area(3 + 1000 * 1, 0);  // an area of 999 slots
  area[1] = 2000 & 0xFF;
  area[2] = 2000 >> 8;
  WriteFile(Path("R.DIA"), area);
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "R", {});
  EXPECT_EQ(EngineError, 10010);

  const isam::RebuildReport r = Rebuild();
  ASSERT_TRUE(r.rebuilt) << r.problem;
  EXPECT_EQ(r.free_count_header, 3);
  EXPECT_EQ(r.free_count_found, 8);
  dat = ReadFile(Path("R.DAT"));
  EXPECT_EQ(Le32(dat, 4), 8);
  EXPECT_EQ(dat[20], 0);
  EXPECT_EQ(std::vector<std::uint8_t>(dat.begin() + kLength, dat.end()), records);
  EXPECT_EQ(ReadFile(Path("R.DIA")).size(), 1u);
  EXPECT_EQ(Verify(), "");
}

// A journal of the old index: a header entry of key 1 taking the tree back
// to empty. Applied to the new index it would lose every key 1 entry.
void WriteJournal(const std::string& path) {
  std::vector<std::uint8_t> journal(1, 0);
  std::uint8_t header[28] = {};
  isam::Put32(header, -1);
  isam::Put32(header + 12, 6 + 62 * 19);
  isam::Put16(header + 26, 62);
  isam::EncodeHeaderEntry(1, header, isam::kNoRestore, &journal);
  WriteFile(path, journal);
}

TEST_F(RebuildTest, AnInterruptionAtAnyWriteLeavesTheOldOrTheNewIndex) {
  for (bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "with a journal" : "without a journal");
    for (const char* f : {"R.DAT", "R.IX", "R.DIA", "R.IXN"}) std::filesystem::remove(Path(f));
    Make(300, 11);
    if (journal) WriteJournal(Path("R.DIA"));
    const auto old_files = Files();
    // One clean run gives the new files and the number of changing calls.
    CrashOs os;
    int changes = 0;
    std::map<std::string, std::vector<std::uint8_t>> new_files;
    {
      isam::ScopedOs use(&os);
      ASSERT_TRUE(Rebuild().rebuilt);
      changes = os.changes();
      new_files = Files();
    }
    ASSERT_GT(changes, 3);
    for (int n = 0; n < changes; ++n) {
      SCOPED_TRACE(n);
      for (const auto& [name, bytes] : old_files) WriteFile(Path(name), bytes);
      std::filesystem::remove(Path("R.IXN"));
      {
        isam::ScopedOs use(&os);
        os.CrashAfter(n);
        EXPECT_FALSE(Rebuild().rebuilt);
        os.CrashAfter(-1);
      }
      const auto now = Files();
      // The records never change; the index is the old one or the new one.
      const auto& dat = now.at("R.DAT");
      const auto& old_dat = old_files.at("R.DAT");
      EXPECT_TRUE(std::equal(dat.begin() + kLength, dat.end(), old_dat.begin() + kLength));
      const bool old_index = now.at("R.IX") == old_files.at("R.IX");
      EXPECT_TRUE(old_index || now.at("R.IX") == new_files.at("R.IX"));
      if (journal) {
        const auto& dia = now.at("R.DIA");
        // Never the new index beside the old index's journal, and never the
        // journal gone without the mark that asks for a rebuild.
        if (!old_index) EXPECT_EQ(dia.size(), 1u);
        if (old_index && dia != old_files.at("R.DIA")) {
          EXPECT_EQ(dat[20], 1) << "journal dropped without the dirty mark";
        }
      } else {
        // Nothing marked the files: the old or the new index is usable as it is.
        EXPECT_EQ(Verify(), "");
      }
      // Run again, it completes the work.
      const isam::RebuildReport again = Rebuild();
      ASSERT_TRUE(again.rebuilt) << again.problem;
      auto done = Files();
      EXPECT_EQ(done, new_files);
    }
  }
}

// ---- the check open -------------------------------------------------------------

std::map<int, std::vector<std::pair<std::int32_t, std::string>>> AllEntries(
    isam::FileblockRef fb) {
  std::map<int, std::vector<std::pair<std::int32_t, std::string>>> out;
  const int keys = isam::KeyCount(fb);
  for (int k = 1; k <= keys; ++k) {
    isam::WalkKey(fb, static_cast<std::uint16_t>(k), [&](std::int32_t r, const std::string& t) {
      out[k].push_back({r, t});
      return true;
    });
    EXPECT_TRUE(EngineOk) << "key " << k << " " << EngineError;
  }
  return out;
}

TEST_F(RebuildTest, TheCheckOpenReadsADirtyFileblockAndSaysSo) {
  Make(40, 5);
  auto dat = ReadFile(Path("R.DAT"));
  dat[20] = 1;
  WriteFile(Path("R.DAT"), dat);
  const auto before = Files();
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "R", {.read_only = true, .lock_free_read_only = true, .net = true});
  EXPECT_EQ(EngineError, 10010);
  isam::OpenFileblockForCheck(fb, "R");
  ASSERT_TRUE(EngineOk) << EngineError;
  const std::vector<std::string> lines = isam::CheckFileblock(fb);
  EXPECT_EQ(lines, std::vector<std::string>{"data: dirty mark set on disk"});
  std::vector<KeyDisagreement> d;
  isam::CompareKeysWithRecords(fb, &BuildKey, d);
  EXPECT_TRUE(EngineOk);
  EXPECT_TRUE(d.empty());
  isam::CloseFileblock(fb);
  EXPECT_EQ(Files(), before);
}

TEST_F(RebuildTest, TheDirtyMarkIsReadWhileNobodyChangesTheFileblock) {
  Make(10);
  EXPECT_EQ(isam::DirtyMarkAtRest("R", 3, 1), 0);  // no dialog file: nobody shares it
  auto dat = ReadFile(Path("R.DAT"));
  dat[20] = 1;
  WriteFile(Path("R.DAT"), dat);
  WriteFile(Path("R.DIA"), {0});
  EXPECT_EQ(isam::DirtyMarkAtRest("R", 3, 1), 1);
  // A workstation holding the fileblock lock may be in the middle of a
  // change: its mark is not an interrupted one.
  isam::Os& os = isam::CurrentOs();
  isam::Handle other;
  ASSERT_EQ(os.Open(Path("R.DIA"), isam::OpenOptions{}, &other), isam::kOsOk);
  ASSERT_EQ(os.Lock(other, 3, 1000), isam::kOsOk);
  EXPECT_EQ(isam::DirtyMarkAtRest("R", 3, 1), -1);
  os.Unlock(other, 3, 1000);
  EXPECT_EQ(isam::DirtyMarkAtRest("R", 3, 1), 1);
  os.Close(other);
  EXPECT_EQ(ReadFile(Path("R.DAT")), dat);
  EXPECT_EQ(ReadFile(Path("R.DIA")), std::vector<std::uint8_t>{0});
}

// Windows' locks are mandatory: the bytes of a dialog file that a
// workstation holds locked (its slot, or the whole area while it changes the
// fileblock) cannot be read through another open. The whole-file read waits
// for them as for a fileblock lock, and then says that a lock stopped it.
TEST_F(RebuildTest, AWholeDialogFileIsReadOnceNoWorkstationHoldsItsBytes) {
  // Sleeps without waiting; the holder lets go at a chosen sleep.
  class ReleasingOs : public isam::MandatoryLockOs {
   public:
    using MandatoryLockOs::MandatoryLockOs;
    std::function<void()> on_sleep;
    void SleepMs(unsigned ms) override {
      if (on_sleep) on_sleep();
      MandatoryLockOs::SleepMs(ms);
    }
  };
  std::vector<std::uint8_t> area(3 + 1001 * 2, 0);
  area[1] = 2000 & 0xFF;
  area[2] = 2000 >> 8;
  area[3 + 7 * 2] = 0x81;
  WriteFile(Path("R.DIA"), area);
  for (const int release_at : {0, 5, -1}) {
    SCOPED_TRACE(release_at);
    isam::FaultOs clock;
    clock.UseVirtualClock();
    ReleasingOs windows(&clock);
    isam::ScopedOs use(&windows);
    isam::Handle other;
    ASSERT_EQ(windows.Open(Path("R.DIA"), isam::OpenOptions{}, &other), isam::kOsOk);
    // A reader of slot 7 (area from 3, two bytes a slot).
    if (release_at != 0) ASSERT_EQ(windows.Lock(other, 3 + 7 * 2, 2), isam::kOsOk);
    int sleeps = 0;
    windows.on_sleep = [&] {
      if (++sleeps == release_at) windows.Unlock(other, 3 + 7 * 2, 2);
    };
    std::vector<std::uint8_t> read{1, 2, 3};
    const int rc = isam::ReadWholeFile(Path("R.DIA"), 1 << 20, &read);
    if (release_at >= 0) {
      EXPECT_EQ(rc, isam::kOsOk);
      EXPECT_EQ(read, area);
      EXPECT_EQ(sleeps, release_at);
      EXPECT_EQ(windows.Refused(), release_at);
    } else {
      EXPECT_EQ(rc, isam::kOsLockViolation);
      EXPECT_TRUE(read.empty());
      EXPECT_GE(clock.SleptMs(), isam::kLockLongMs);
      windows.Unlock(other, 3 + 7 * 2, 2);
    }
    windows.Close(other);
  }
  std::vector<std::uint8_t> read;
  EXPECT_EQ(isam::ReadWholeFile(Path("R.DIA"), 100, &read), isam::kOsNotEnoughMemory);
  EXPECT_EQ(isam::ReadWholeFile(Path("NONE.DIA"), 100, &read), isam::kOsFileNotFound);
}

TEST_F(RebuildTest, TheCheckOpenReadsAJournalAsTheRepairWouldApplyIt) {
  if (!isam_test::HaveFixtures()) GTEST_FAIL() << "no fixtures";
  CopyFixture("company/DATA", "ICFILE02");
  const auto dia = ReadFile(Path("ICFILE02.DIA"));
  const auto ix = ReadFile(Path("ICFILE02.IX"));
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblockForCheck(fb, "ICFILE02");
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_TRUE(isam::CheckFileblock(fb).empty());
  const auto viewed = AllEntries(fb);
  isam::CloseFileblock(fb);
  EXPECT_EQ(ReadFile(Path("ICFILE02.DIA")), dia);
  EXPECT_EQ(ReadFile(Path("ICFILE02.IX")), ix);

  // The repair itself, by an open for writing.
  isam::OpenFileblock(fb, "ICFILE02", {});
  ASSERT_TRUE(EngineOk) << EngineError;
  const auto repaired = AllEntries(fb);
  isam::CloseFileblock(fb);
  EXPECT_EQ(viewed, repaired);
  EXPECT_NE(ReadFile(Path("ICFILE02.IX")), ix);  // it did change the index

  // A journal the repair would refuse is refused as the open would.
  CopyFixture("company/DATA", "ICFILE02");
  auto bad = dia;
  bad[1] = 0x55;  // an unknown tag
  bad[2] = 0x55;
  WriteFile(Path("ICFILE02.DIA"), bad);
  isam::OpenFileblockForCheck(fb, "ICFILE02");
  EXPECT_EQ(EngineError, 10180);
  EXPECT_EQ(ReadFile(Path("ICFILE02.DIA")), bad);
}

}  // namespace
