// The access layer on real fileblocks in net mode: open and create with their
// messages, fetch and find, changes with their keys kept in step (and undone
// when they fail part-way), and the lock retries with another process
// holding the locks.
#include "access/myfiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access/run_control.h"
#include "child_process.h"
#include "config/myconfig.h"
#include "isam/engine.h"
#include "base/os_fault.h"
#include "isam/verify.h"
#include "scratch_dir.h"
#include "tests/support/scripted_ui.h"
#include "ui/program_end.h"

namespace filer {
namespace {

namespace fs = std::filesystem;
using access_test::ReadFile;
using access_test::WriteFile;

// ---- a small layout: five keys over text fields --------------------------
// Each field holds up to 24 characters but its key only 20, so a longer text
// makes AddKey refuse (10125). Key 5 allows duplicates.
constexpr std::int32_t kRecordLength = 160;
constexpr std::uint16_t kKeys = 5;
constexpr std::size_t kFieldCapacity = 24;
using Fields = std::array<std::string, kKeys>;

std::size_t FieldOffset(int key) { return 4 + static_cast<std::size_t>(key - 1) * 25; }

isam::KeyTable TestKeyTable() {
  isam::KeyTable table;
  for (int k = 0; k < kKeys; ++k) table.keys[k] = {20, k == 4};
  return table;
}

std::string MakeRecord(const Fields& fields, char filler = '\0') {
  std::string image(kRecordLength, filler);
  for (int k = 1; k <= kKeys; ++k) {
    const std::string text = fields[k - 1].substr(0, kFieldCapacity);
    image[FieldOffset(k)] = static_cast<char>(text.size());
    image.replace(FieldOffset(k) + 1, text.size(), text);
  }
  return image;
}

std::string TestKeyBuilder(const std::string& image, int key) {
  const std::size_t at = FieldOffset(key);
  const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(image[at]), kFieldCapacity);
  return image.substr(at + 1, n);
}


// Every entry of every key, in key order.
using Entries = std::vector<std::vector<std::pair<std::int32_t, std::string>>>;

Entries AllEntries(isam::FileblockRef fb) {
  Entries entries(kKeys);
  for (std::uint16_t k = 1; k <= kKeys; ++k) {
    isam::WalkKey(fb, k, [&](std::int32_t record, const std::string& key) {
      entries[k - 1].emplace_back(record, key);
      return true;
    });
    EXPECT_TRUE(isam::EngineOk) << "walk of key " << k << ": " << isam::EngineError;
  }
  return entries;
}

// The entries the records imply: per key sorted by key bytes, then record.
Entries ExpectedEntries(const std::vector<std::string>& images) {
  Entries entries(kKeys);
  for (std::uint16_t k = 1; k <= kKeys; ++k) {
    for (std::size_t r = 0; r < images.size(); ++r) {
      entries[k - 1].emplace_back(static_cast<std::int32_t>(r + 1), TestKeyBuilder(images[r], k));
    }
    std::sort(entries[k - 1].begin(), entries[k - 1].end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
  }
  return entries;
}

// The bytes of each key's section of the index file on disk (its header in
// row 0 and its pages in the rows after it).
std::vector<std::string> IndexSections(isam::FileblockRef fb, const std::string& index_file) {
  isam::FileStat stat;
  isam::GetFileStat(fb, stat);
  EXPECT_TRUE(isam::EngineOk);
  const std::string bytes = ReadFile(index_file);
  std::vector<std::string> sections(stat.keys.size());
  if (stat.row_length <= 0) return sections;
  std::size_t offset = 0;
  for (std::size_t k = 0; k < stat.keys.size(); ++k) {
    const std::size_t length = static_cast<std::size_t>(stat.keys[k].page_length);
    for (std::size_t row = 0; (row + 1) * stat.row_length <= bytes.size(); ++row) {
      sections[k] += bytes.substr(row * stat.row_length + offset, length);
    }
    offset += length;
  }
  return sections;
}

// ---- an OS layer that reports lock conflicts ---------------------------------
class LockWatchOs : public isam::FaultOs {
 public:
  int violations = 0;
  std::function<void()> on_violation;

  int Lock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
    const int rc = FaultOs::Lock(h, start, length);
    if (rc == isam::kOsLockViolation) {
      ++violations;
      if (on_violation) on_violation();
    }
    return rc;
  }
};

// Notes every write with the file it went to.
class WriteLogOs : public isam::FaultOs {
 public:
  struct Write {
    std::string path;
    std::uint64_t offset;
    std::size_t length;
  };
  std::vector<Write> writes;

  int Open(const std::string& path, const isam::OpenOptions& opt, isam::Handle* h) override {
    const int rc = FaultOs::Open(path, opt, h);
    if (rc == isam::kOsOk) paths_[*h] = path;
    return rc;
  }
  int Create(const std::string& path, isam::Handle* h) override {
    const int rc = FaultOs::Create(path, h);
    if (rc == isam::kOsOk) paths_[*h] = path;
    return rc;
  }
  int WriteAt(isam::Handle h, std::uint64_t offset, const void* buf, std::size_t n,
              std::size_t* done) override {
    writes.push_back({paths_[h], offset, n});
    return FaultOs::WriteAt(h, offset, buf, n, done);
  }

 private:
  std::map<isam::Handle, std::string> paths_;
};

// The keys (1-based) whose sections of the index file the writes to
// `index_file` fell into; 0 for a write outside every section.
std::set<int> KeysWritten(isam::FileblockRef fb, const std::vector<WriteLogOs::Write>& writes,
                          const std::string& index_file) {
  isam::FileStat stat;
  isam::GetFileStat(fb, stat);
  std::set<int> keys;
  for (const auto& w : writes) {
    if (fs::path(w.path).filename() != index_file) continue;
    const std::uint64_t in_row = w.offset % static_cast<std::uint64_t>(stat.row_length);
    std::uint64_t section = 0;
    int key = 0;
    for (std::size_t k = 0; k < stat.keys.size(); ++k) {
      const std::uint64_t length = static_cast<std::uint64_t>(stat.keys[k].page_length);
      if (in_row >= section && in_row + w.length <= section + length) key = static_cast<int>(k + 1);
      section += length;
    }
    keys.insert(key);
  }
  return keys;
}

// The scripted backend, noting how many lock conflicts had been met when
// each question came, and running an action at each question.
class WatchingUi : public testing_support::ScriptedUi {
 public:
  explicit WatchingUi(const LockWatchOs& os) : os_(os) {}
  std::vector<int> violations_at_question;
  std::function<void()> on_question;

  bool AskForYesNo(int kind, ui::QuestionId id, const std::string& question) override {
    violations_at_question.push_back(os_.violations);
    if (on_question) on_question();
    return ScriptedUi::AskForYesNo(kind, id, question);
  }

 private:
  const LockWatchOs& os_;
};

const char kLockQuestionText[] = ") มีการล็อคข้อมูลซ้อนกัน. โปรดลองใหม่อีกครั้ง?";

// ---- fixture -------------------------------------------------------------------
class MyFilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(isam::StartEngine(isam::kNetMode, 64), 0);
    config::folders().start_directory = dir_.path().string();
    config::folders().cfg_file = (dir_.path() / "ZQACC.CFG").string();
    config::CurrentSelection() = {"/data/company", "Company", true};
    // As the program runs: save mode and flush after change off.
    SaveMode = false;
    FlushAfterChange = false;
    ResetProgramClosing();
    SetMainWindowShown(false);
    SetCloseRequestHandler([this] {
      ++close_requests_;
      if (on_close_) on_close_();
    });
    SetStatusHook([this](const std::string& text) { status_texts_.push_back(text); });
  }
  void TearDown() override {
    isam::StopEngine();  // closes what a test left open
    SetCloseRequestHandler(nullptr);
    SetStatusHook(nullptr);
    ResetProgramClosing();
  }

  // Opens (creating) NAME with the test layout and adds the records.
  isam::FileblockRef OpenWithRecords(const std::string& name, const std::vector<Fields>& rows) {
    isam::FileblockRef fb = nullptr;
    OpenDataFile(fb, name, kRecordLength, TestKeyTable(), kKeys);
    images_.clear();
    isam::LockFileblock(fb);
    for (const Fields& fields : rows) {
      const std::string image = MakeRecord(fields, static_cast<char>(0xA5));
      std::int32_t record = 0;
      isam::NewRecord(fb, record);
      isam::WriteRecord(fb, record, image.data());
      for (std::uint16_t k = 1; k <= kKeys; ++k) {
        isam::AddKey(fb, k, record, TestKeyBuilder(image, k));
      }
      EXPECT_TRUE(isam::EngineOk) << isam::EngineError;
      images_.push_back(image);
    }
    isam::UnlockFileblock(fb);
    EXPECT_TRUE(isam::EngineOk) << isam::EngineError;
    status_texts_.clear();
    return fb;
  }

  std::string Fetch(isam::FileblockRef fb, std::int32_t record) {
    std::string buffer;
    FetchRecord(fb, record, buffer);
    EXPECT_TRUE(FilerSuccess) << "fetch of " << record << ": " << FilerStatus;
    return buffer;
  }

  // Records and index entries are exactly `images` (record r = images[r-1]).
  void ExpectRecordsAndIndexes(isam::FileblockRef fb, const std::vector<std::string>& images) {
    for (std::size_t r = 0; r < images.size(); ++r) {
      EXPECT_EQ(Fetch(fb, static_cast<std::int32_t>(r + 1)), images[r]) << "record " << r + 1;
    }
    EXPECT_EQ(AllEntries(fb), ExpectedEntries(images));
    EXPECT_TRUE(isam::CheckFileblock(fb).empty());
  }

  access_test::ScratchDir dir_;
  testing_support::ScriptedUi ui_;
  std::vector<std::string> status_texts_;
  std::vector<std::string> images_;
  int close_requests_ = 0;
  std::function<void()> on_close_;
};

const std::vector<Fields> kRows = {
    {"A1", "B1", "C1", "D1", "E"},
    {"A2", "B2", "C2", "D2", "E"},
    {"A3", "B3", "C3", "D3", "F"},
};

// ---- open ------------------------------------------------------------------------

TEST_F(MyFilerTest, OpenOfAMissingFileCreatesItSilentlyWithTheGivenLayout) {
  const fs::path fixtures = CHGMST_FIXTURES_DIR "/created";
  if (!fs::exists(fixtures / "ICFILE01.DAT")) GTEST_FAIL() << "fixtures not found";
  // A .SAV without its .DAT is no reason to ask: the file is created and
  // the .SAV stays.
  WriteFile("ICFILE01.SAV", access_test::Content(100, 'S'));
  isam::KeyTable keys;
  const int lengths[] = {30, 60, 32, 80, 80};
  for (int k = 0; k < 5; ++k) keys.keys[k] = {static_cast<std::uint8_t>(lengths[k]), k == 4};
  isam::FileblockRef fb = nullptr;
  OpenDataFile(fb, "ICFILE01", 3411, keys, 5);
  ASSERT_TRUE(FilerSuccess);
  ASSERT_NE(fb, nullptr);
  EXPECT_TRUE(ui_.events().empty());
  // One status text per attempt: the failed open, then the open of the new file.
  EXPECT_EQ(status_texts_, std::vector<std::string>(2, "กำลังเปิดแฟ้มข้อมูล ICFILE01.DAT"));
  CloseDataFile(fb);
  EXPECT_TRUE(FilerSuccess);
  EXPECT_EQ(fb, nullptr);
  // Byte for byte what another implementation's create writes.
  EXPECT_EQ(ReadFile("ICFILE01.DAT"), ReadFile((fixtures / "ICFILE01.DAT").string()));
  EXPECT_EQ(ReadFile("ICFILE01.IX"), ReadFile((fixtures / "ICFILE01.IX").string()));
  EXPECT_TRUE(fs::exists("ICFILE01.SAV"));
}

TEST_F(MyFilerTest, StatusTextOfATemporaryFileHidesItsName) {
  isam::FileblockRef fb = nullptr;
  OpenDataFile(fb, "~TMP0001", kRecordLength, TestKeyTable(), kKeys);
  ASSERT_TRUE(FilerSuccess);
  ASSERT_FALSE(status_texts_.empty());
  for (const std::string& text : status_texts_) {
    EXPECT_EQ(text, "กำลังเปิดแฟ้มข้อมูล Temporary File");
  }
}

TEST_F(MyFilerTest, RecordLengthOfExactlyTheMaximumIsAccepted) {
  isam::FileblockRef fb = nullptr;
  OpenDataFile(fb, "BIG", 6000, TestKeyTable(), 1);
  ASSERT_TRUE(FilerSuccess);
  EXPECT_EQ(isam::RecordLength(fb), 6000);
  EXPECT_TRUE(ui_.events().empty());
}

// Opens that end the program: the messages, the message-file lookup, the
// switch-off of auto-select and the exit code.
TEST_F(MyFilerTest, FailedOpensReportAndEndTheProgram) {
  WriteFile("ZQERROR.MSG",
            "%ERROR%10010\nRebuild the index.\n%ERROR%10020\nRecord too short.\n");
  for (const char* name : {"DAMAGED", "OTHERLEN"}) {
    isam::FileblockRef fb = nullptr;
    OpenDataFile(fb, name, kRecordLength, TestKeyTable(), kKeys);
    CloseDataFile(fb);
  }
  {  // a dirty mark left by a program that stopped in the middle of a change
    std::string bytes = ReadFile("DAMAGED.DAT");
    bytes[20] = 1;
    WriteFile("DAMAGED.DAT", bytes);
  }
  const struct {
    const char* name;
    std::int32_t record_length;
    std::vector<std::string> messages;
    std::string looked_up;  // message-file lines written to stdout
    bool auto_select_off;
  } cases[] = {
      {"BIGREC", 6001, {"BIGREC: Record size too big.! (Size = 6001, Max = 6000)"}, "", false},
      {"DAMAGED",
       kRecordLength,
       {"10010: File defect, that can be corrected by reindexing",
        "ไม่สามารถเปิดแฟ้มข้อมูล DAMAGED ได้."},
       "Rebuild the index.\n",
       true},
      {"SHORTREC",
       10,
       {"10020: Record length less than 22 or more than 2147483647 bytes",
        "ไม่สามารถสร้างแฟ้มข้อมูล SHORTREC"},
       "Record too short.\n",
       true},
      // Records of another length than the file set's: not the expected file.
      {"OTHERLEN",
       200,
       {"OTHERLEN: Record size mismatch.! (Size = 160, Expected = 200)",
        "ไม่สามารถเปิดแฟ้มข้อมูล OTHERLEN ได้."},
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.Clear();
    fs::remove("ZQACC.CFG");
    config::CurrentSelection().select = true;
    isam::FileblockRef fb = nullptr;
    int exit_code = -1;
    testing::internal::CaptureStdout();
    try {
      OpenDataFile(fb, c.name, c.record_length, TestKeyTable(), kKeys);
    } catch (const ui::ProgramEnd& end) {
      exit_code = end.exit_code;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exit_code, kExitFileError);
    EXPECT_FALSE(FilerSuccess);
    EXPECT_EQ(ui_.Messages(), c.messages);
    EXPECT_EQ(out, c.looked_up);
    EXPECT_EQ(!config::CurrentSelection().select, c.auto_select_off);
    if (c.auto_select_off) {
      EXPECT_NE(ReadFile("ZQACC.CFG").find("OPENCOMPANY_SELECT=0"), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists("ZQACC.CFG"));
    }
    EXPECT_EQ(close_requests_, 0);  // before the main window exists: at once
  }
  // Nothing of the refused files was created.
  EXPECT_FALSE(fs::exists("BIGREC.DAT"));
  EXPECT_FALSE(fs::exists("SHORTREC.DAT"));
}

TEST_F(MyFilerTest, EngineErrorReportClosesTheShownMainWindow) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "window shown" : "during start-up");
    ui_.Clear();
    ResetProgramClosing();
    close_requests_ = 0;
    SetMainWindowShown(shown);
    int exit_code = -1;
    testing::internal::CaptureStdout();
    try {
      ReportEngineError(10451);  // a code without engine text
    } catch (const ui::ProgramEnd& end) {
      exit_code = end.exit_code;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exit_code, kExitFileError);
    EXPECT_EQ(ui_.Messages(), (std::vector<std::string>{"10451: ", ""}));
    EXPECT_EQ(close_requests_, shown ? 1 : 0);
    EXPECT_TRUE(ProgramClosing());
  }
}

// ---- fetch and find ----------------------------------------------------------------

TEST_F(MyFilerTest, FetchAndFind) {
  isam::FileblockRef fb = OpenWithRecords("FIND", kRows);
  std::int32_t record = -1;
  FindRecord(fb, 2, record, "B3");
  EXPECT_TRUE(FilerSuccess);
  EXPECT_EQ(record, 3);
  EXPECT_EQ(Fetch(fb, record), images_[2]);

  FindRecord(fb, 1, record, "A9");  // not there: at once, no message
  EXPECT_FALSE(FilerSuccess);
  EXPECT_EQ(FilerStatus, 10200);

  std::string buffer;
  FetchRecord(fb, 99, buffer);  // beyond the end of the file
  EXPECT_FALSE(FilerSuccess);
  EXPECT_NE(FilerStatus, 0);
  EXPECT_TRUE(ui_.events().empty());
}

TEST_F(MyFilerTest, FindCutsTheKeyToOneHundredCharacters) {
  isam::KeyTable table;
  table.keys[0] = {100, false};
  isam::FileblockRef fb = nullptr;
  OpenDataFile(fb, "LONGKEY", 128, table, 1);
  const std::string stored(100, 'K');
  std::string image(128, '\0');
  std::int32_t record = 0;
  isam::LockFileblock(fb);
  isam::NewRecord(fb, record);
  isam::WriteRecord(fb, record, image.data());
  isam::AddKey(fb, 1, record, stored);
  isam::UnlockFileblock(fb);
  ASSERT_TRUE(isam::EngineOk);

  std::int32_t found = 0;
  FindRecord(fb, 1, found, stored + std::string(20, 'Z'));
  EXPECT_TRUE(FilerSuccess);
  EXPECT_EQ(found, record);
  FindRecord(fb, 1, found, std::string(99, 'K'));
  EXPECT_FALSE(FilerSuccess);
}

// ---- change ---------------------------------------------------------------------------

TEST_F(MyFilerTest, ChangeTouchesExactlyTheIndexesWhoseKeysDiffer) {
  WriteLogOs log;
  isam::ScopedOs scoped(&log);
  const struct {
    const char* title;
    std::int32_t record;
    Fields fields;
    std::set<int> touched;  // keys whose indexes the change writes to
  } cases[] = {
      {"only key 2", 2, {"A2", "B9", "C2", "D2", "E"}, {2}},
      {"equal keys, other bytes changed", 2, {"A2", "B2", "C2", "D2", "E"}, {}},
      {"keys 1, 3 and 5", 1, {"A0", "B1", "C9", "D1", "F"}, {1, 3, 5}},
      {"every key", 3, {"Z3", "Y3", "X3", "W3", "V"}, {1, 2, 3, 4, 5}},
      {"same length, one byte differs", 1, {"A1", "B1", "C1", "D2x", "E"}, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    isam::FileblockRef fb = OpenWithRecords(std::string("CHG") + std::to_string(&c - cases), kRows);
    const std::string index_file = std::string("CHG") + std::to_string(&c - cases) + ".IX";
    const std::vector<std::string> before = IndexSections(fb, index_file);
    const std::string old_image = images_[c.record - 1];
    // The record bytes outside the keys change in every case.
    std::string new_image = MakeRecord(c.fields, static_cast<char>(0x5A));
    log.writes.clear();
    ChangeRecord(fb, &TestKeyBuilder, kKeys, c.record, old_image, new_image);
    EXPECT_EQ(KeysWritten(fb, log.writes, index_file), c.touched);
    EXPECT_TRUE(FilerSuccess) << FilerStatus;
    EXPECT_EQ(FilerStatus, 0);
    EXPECT_TRUE(ui_.events().empty());
    EXPECT_FALSE(isam::IsFileblockLocked(fb));

    const std::vector<std::string> after = IndexSections(fb, index_file);
    ASSERT_EQ(after.size(), before.size());
    for (int k = 1; k <= kKeys; ++k) {
      if (c.touched.count(k) == 0) {
        EXPECT_EQ(after[k - 1], before[k - 1]) << "index " << k;
      }
    }
    images_[c.record - 1] = new_image;
    ExpectRecordsAndIndexes(fb, images_);
    CloseDataFile(fb);
  }
}

// A change that the engine refuses part-way (nothing of that step done) is
// undone: the record and every index are exactly as before, and the run
// goes on with the next line.
TEST_F(MyFilerTest, ChangeRefusedPartWayIsUndone) {
  const struct {
    const char* title;
    Fields old_fields;  // the caller's old image of record 2
    Fields new_fields;
    std::int32_t status;
  } cases[] = {
      {"key 3 would duplicate record 1's",
       kRows[1],
       {"A9", "B9", "C1", "D2", "E"},
       10230},
      {"key 2 too long for its index (deleted, then the add refused)",
       kRows[1],
       {"A9", "BBBBBBBBBBBBBBBBBBBBBB", "C2", "D2", "E"},
       10125},
      {"old key 2 not in the index (a stale old image)",
       {"A2", "STALE", "C2", "D2", "E"},
       {"A9", "B9", "C2", "D2", "E"},
       10220},
      {"the last key refused after all others were replaced",
       kRows[1],
       {"A9", "B9", "C9", "D1", "E"},
       10230},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string name = "UNDO" + std::to_string(&c - cases);
    isam::FileblockRef fb = OpenWithRecords(name, kRows);
    const Entries entries_before = AllEntries(fb);
    std::string old_image = images_[1];
    if (c.old_fields != kRows[1]) old_image = MakeRecord(c.old_fields, static_cast<char>(0xA5));
    ChangeRecord(fb, &TestKeyBuilder, kKeys, 2, old_image, MakeRecord(c.new_fields));
    EXPECT_FALSE(FilerSuccess);
    EXPECT_EQ(FilerStatus, c.status);
    EXPECT_TRUE(ui_.events().empty());
    EXPECT_FALSE(ProgramClosing());
    EXPECT_FALSE(isam::IsFileblockLocked(fb));
    EXPECT_EQ(Fetch(fb, 2), old_image);
    EXPECT_EQ(AllEntries(fb), entries_before);
    EXPECT_TRUE(isam::CheckFileblock(fb).empty());
    // The undo reached the disk: a fresh open sees the same.
    CloseDataFile(fb);
    OpenDataFile(fb, name, kRecordLength, TestKeyTable(), kKeys);
    EXPECT_EQ(AllEntries(fb), entries_before);
    CloseDataFile(fb);
  }
}

TEST_F(MyFilerTest, ChangeWithImagesOfTheWrongLengthChangesNothing) {
  isam::FileblockRef fb = OpenWithRecords("LENGTH", kRows);
  const std::string index_before = ReadFile("LENGTH.IX");
  std::string short_image = MakeRecord(kRows[0]).substr(0, kRecordLength - 1);
  ChangeRecord(fb, &TestKeyBuilder, kKeys, 2, images_[1], short_image);
  EXPECT_FALSE(FilerSuccess);
  ChangeRecord(fb, &TestKeyBuilder, kKeys, 2, short_image, images_[1]);
  EXPECT_FALSE(FilerSuccess);
  ExpectRecordsAndIndexes(fb, images_);
  EXPECT_EQ(ReadFile("LENGTH.IX"), index_before);
}

// An I/O error at every read and every write a change makes, one at a time.
// Each outcome is one of: the change is complete; it failed and record and
// indexes are as before (the run goes on); or the status was reported and the
// run stops (the closing flag). Whatever happened, the files are never left
// silently inconsistent: sound, or marked for the repair.
TEST_F(MyFilerTest, ChangeMeetingAnIoErrorIsUndoneOrStopsTheRun) {
  const std::string name = "FAULT";
  {
    isam::FileblockRef fb = OpenWithRecords(name, kRows);
    CloseDataFile(fb);
  }
  const std::vector<std::string> original = images_;
  fs::create_directory("pristine");
  for (const char* ext : {".DAT", ".IX", ".DIA"}) {
    fs::copy_file(name + ext, "pristine/" + name + ext);
  }
  std::vector<std::string> changed = original;
  changed[1] = MakeRecord({"A9", "B9", "C2", "D9", "E"});

  isam::FaultOs fault;
  isam::ScopedOs scoped(&fault);
  int outcomes[3] = {0, 0, 0};  // complete, undone, stopped
  // One failing call, or every call from the n-th on (a drive that is gone).
  for (const bool lasting : {false, true})
  for (const isam::OsCall kind : {isam::OsCall::kRead, isam::OsCall::kWrite}) {
    bool reached_end = false;
    for (int n = 1; n <= 200 && !reached_end; ++n) {
      SCOPED_TRACE(std::string(lasting ? "from " : "") +
                   (kind == isam::OsCall::kRead ? "read " : "write ") + std::to_string(n));
      for (const char* ext : {".DAT", ".IX", ".DIA"}) {
        fs::copy_file("pristine/" + name + ext, name + ext, fs::copy_options::overwrite_existing);
      }
      ui_.Clear();
      ResetProgramClosing();
      close_requests_ = 0;
      isam::FileblockRef fb = nullptr;
      OpenDataFile(fb, name, kRecordLength, TestKeyTable(), kKeys);
      ASSERT_TRUE(FilerSuccess);

      fault.Reset();
      if (lasting) {
        fault.FailFrom(kind, n, isam::kOsIoError);
      } else {
        fault.FailNth(kind, n, isam::kOsIoError);
      }
      ChangeRecord(fb, &TestKeyBuilder, kKeys, 2, original[1], changed[1]);
      reached_end = fault.Calls(kind) < n;
      fault.Reset();

      if (FilerSuccess) {
        ++outcomes[0];
        EXPECT_FALSE(ProgramClosing());
        EXPECT_TRUE(ui_.events().empty());
        ExpectRecordsAndIndexes(fb, changed);
      } else if (!ProgramClosing()) {
        ++outcomes[1];
        EXPECT_NE(FilerStatus, 0);
        EXPECT_TRUE(ui_.events().empty());
        ExpectRecordsAndIndexes(fb, original);
      } else {
        ++outcomes[2];
        EXPECT_EQ(close_requests_, 1);
        const std::vector<std::string> messages = ui_.Messages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0],
                  std::to_string(FilerStatus) + ": " + isam::EngineErrorText(FilerStatus));
        EXPECT_NE(messages[1].find(name), std::string::npos) << messages[1];
        // Nothing more of the run may use the fileblock.
        std::string buffer;
        FetchRecord(fb, 1, buffer);
        EXPECT_FALSE(FilerSuccess);
      }
      if (!ProgramClosing()) {
        EXPECT_FALSE(isam::IsFileblockLocked(fb));
      }
      CloseDataFile(fb);
      if (fb != nullptr) isam::CloseFileblock(fb);

      // On disk: either marked for the repair (the next open reports 10010),
      // or sound, with record 2 before or after the change and its keys.
      isam::FileblockRef again = nullptr;
      isam::OpenFileblock(again, name, false, false, false, true);
      if (!isam::EngineOk) {
        EXPECT_EQ(isam::EngineError, 10010);
        continue;
      }
      std::string record(kRecordLength, '\0');
      isam::ReadRecord(again, 2, record.data());
      EXPECT_TRUE(record == original[1] || record == changed[1]);
      EXPECT_EQ(AllEntries(again), ExpectedEntries(record == changed[1] ? changed : original));
      EXPECT_TRUE(isam::CheckFileblock(again).empty());
      isam::CloseFileblock(again);
    }
    EXPECT_TRUE(reached_end) << "the change never ran without meeting the fault";
  }
  // The sweep met every kind of outcome at least once.
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1] + outcomes[2], 0);
  ResetProgramClosing();
}

// ---- lock conflicts with another process ---------------------------------------------

class MyFilerLockTest : public MyFilerTest {
 protected:
  void SetUp() override {
    MyFilerTest::SetUp();
    fb_ = OpenWithRecords("SHARED", kRows);
    os_.UseVirtualClock();
  }
  void TearDown() override {
    isam::SetOs(platform_);
    MyFilerTest::TearDown();
  }
  // Another workstation holding a lock on SHARED. From here on the engine's
  // waits in this process run on the virtual clock.
  std::unique_ptr<access_test::ChildProcess> Hold(const std::vector<std::string>& lock) {
    std::vector<std::string> argv = {ACCESS_LOCK_HOLDER, "SHARED"};
    argv.insert(argv.end(), lock.begin(), lock.end());
    auto child = std::make_unique<access_test::ChildProcess>(argv);
    EXPECT_TRUE(child->running());
    EXPECT_EQ(child->ReadLine(), "locked");
    isam::SetOs(&os_);
    return child;
  }
  void RealClock() { isam::SetOs(platform_); }
  static void Release(access_test::ChildProcess& child) {
    child.Send("release");
    EXPECT_EQ(child.ReadLine(), "released");
  }
  // Runs a find of record 2 by key 1, or a fetch of record 2.
  bool Read(bool find) {
    if (find) {
      std::int32_t record = 0;
      FindRecord(fb_, 1, record, "A2");
      return FilerSuccess && record == 2;
    }
    std::string buffer;
    FetchRecord(fb_, 2, buffer);
    return FilerSuccess && buffer == images_[1];
  }

  isam::FileblockRef fb_ = nullptr;
  LockWatchOs os_;
  isam::Os* const platform_ = &isam::CurrentOs();
};

// A fileblock lock held for a short time is waited out without a question.
TEST_F(MyFilerLockTest, BriefHoldIsRetriedWithoutAQuestion) {
  for (const bool find : {true, false}) {
    SCOPED_TRACE(find ? "find" : "fetch");
    auto child = Hold({"fileblock"});
    os_.violations = 0;
    // Let go after a few dozen attempts.
    os_.on_violation = [&] {
      if (os_.violations == 40) Release(*child);
    };
    EXPECT_TRUE(Read(find));
    os_.on_violation = nullptr;
    EXPECT_GE(os_.violations, 40);
    EXPECT_TRUE(ui_.events().empty());
    RealClock();
  }
}

// A lasting hold: after 901 attempts the question with the engine's status;
// Yes starts another 901 attempts; No ends the run, and nothing touches the
// fileblock after the close sequence has closed it.
TEST_F(MyFilerLockTest, LastingHoldAsksAndNoStopsTheRun) {
  const struct {
    const char* title;
    bool find;
    std::vector<bool> answers;
    bool release_at_last_question;  // the other process lets go then
    bool succeeds;
  } cases[] = {
      {"find: Yes, then No", true, {true, false}, false, false},
      {"fetch: No", false, {false}, false, false},
      {"find: Yes, and the lock goes meanwhile", true, {true}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ResetProgramClosing();
    close_requests_ = 0;
    if (fb_ == nullptr) OpenDataFile(fb_, "SHARED", kRecordLength, TestKeyTable(), kKeys);
    auto child = Hold({"fileblock"});
    WatchingUi ui(os_);
    for (const bool yes : c.answers) ui.QueueAnswer(yes);
    os_.violations = 0;
    ui.on_question = [&] {
      if (c.release_at_last_question && ui.PendingAnswers() == 1) Release(*child);
    };
    // The close sequence closes the fileblock while the run is still on the
    // stack; the run keeps its own copy of the reference.
    const isam::FileblockRef run_copy = fb_;
    on_close_ = [&] { CloseDataFile(fb_); };

    EXPECT_EQ(Read(c.find), c.succeeds);
    const std::string question = "(10399" + std::string(kLockQuestionText);
    EXPECT_EQ(ui.Questions(), std::vector<std::string>(c.answers.size(), question));
    // Each attempt is one read lock that waits 768 ms in steps of 64 (12 tries).
    std::vector<int> expected_violations;
    for (std::size_t i = 1; i <= c.answers.size(); ++i) {
      expected_violations.push_back(static_cast<int>(i) * kLockAttemptsBeforeQuestion * 12);
    }
    EXPECT_EQ(ui.violations_at_question, expected_violations);
    EXPECT_TRUE(ui.Messages().empty());

    if (c.succeeds) {
      EXPECT_FALSE(ProgramClosing());
      EXPECT_EQ(close_requests_, 0);
      RealClock();
      continue;
    }
    EXPECT_EQ(FilerStatus, 10399);
    EXPECT_TRUE(ProgramClosing());
    EXPECT_EQ(close_requests_, 1);
    EXPECT_EQ(fb_, nullptr);
    // The rest of the line and the next ones: refused without a call into the
    // engine, which would have set its status.
    os_.Reset();
    isam::EngineOk = true;
    isam::EngineError = 0;
    std::string buffer;
    std::int32_t record = 0;
    FetchRecord(run_copy, 2, buffer);
    EXPECT_FALSE(FilerSuccess);
    FindRecord(run_copy, 1, record, "A2");
    EXPECT_FALSE(FilerSuccess);
    ChangeRecord(run_copy, &TestKeyBuilder, kKeys, 2, images_[1], images_[1]);
    EXPECT_FALSE(FilerSuccess);
    EXPECT_TRUE(isam::EngineOk);
    EXPECT_EQ(isam::EngineError, 0);
    for (const auto kind : {isam::OsCall::kRead, isam::OsCall::kWrite, isam::OsCall::kLock}) {
      EXPECT_EQ(os_.Calls(kind), 0);
    }
    on_close_ = nullptr;
    RealClock();
  }
}

// A wait is told at the first refused attempt, naming the file, after every
// attempt, and once at its end; a stop request (Cancel) ends it at once,
// without the question and without closing the program.
TEST_F(MyFilerLockTest, LockWaitIsToldAndAStopRequestEndsIt) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop requested" : "the lock goes");
    auto child = Hold({"fileblock"});
    std::vector<LockWait> told;
    SetLockWaitHook([&](const LockWait& w) {
      told.push_back(w);
      if (w.state != LockWait::kWaiting || w.attempts != 5) return;
      if (stop) {
        RequestStop(StopReason::kCancel);
      } else {
        Release(*child);
      }
    });
    const bool ok = Read(/*find=*/true);
    SetLockWaitHook(nullptr);
    ClearStopRequest();
    EXPECT_EQ(ok, !stop);
    EXPECT_EQ(StoppedWhileLocked(), stop);
    EXPECT_FALSE(ProgramClosing());
    EXPECT_TRUE(ui_.events().empty());  // no question, no message
    ASSERT_EQ(told.size(), 6u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(told[i].state, LockWait::kWaiting);
      EXPECT_EQ(told[i].attempts, i + 1);
      EXPECT_EQ(told[i].file, "SHARED");
      EXPECT_EQ(told[i].status, 10399);
      if (i > 0) EXPECT_GT(told[i].waited_ms, told[i - 1].waited_ms);
    }
    EXPECT_EQ(told.back().state, LockWait::kEnded);
    EXPECT_EQ(told.back().acquired, !stop);
    // The next read is told nothing: no wait, no notice.
    RealClock();
    if (stop) Release(*child);
    told.clear();
    SetLockWaitHook([&](const LockWait& w) { told.push_back(w); });
    EXPECT_TRUE(Read(/*find=*/false));
    SetLockWaitHook(nullptr);
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(StoppedWhileLocked());
  }
}

// A change does not retry: a record another process has locked fails the
// change at once (after the engine's own wait), with nothing written.
TEST_F(MyFilerLockTest, ChangeOfARecordLockedElsewhereFailsWithoutWriting) {
  auto child = Hold({"record", "2"});
  const std::string index_before = ReadFile("SHARED.IX");
  ChangeRecord(fb_, &TestKeyBuilder, kKeys, 2, images_[1],
               MakeRecord({"A9", "B9", "C9", "D9", "G"}));
  EXPECT_FALSE(FilerSuccess);
  EXPECT_EQ(FilerStatus, 10335);
  EXPECT_TRUE(ui_.events().empty());
  EXPECT_FALSE(ProgramClosing());
  EXPECT_FALSE(isam::IsFileblockLocked(fb_));
  EXPECT_EQ(ReadFile("SHARED.IX"), index_before);
  // Meanwhile the other records can be changed.
  const std::string new_first = MakeRecord({"A0", "B1", "C1", "D1", "E"});
  ChangeRecord(fb_, &TestKeyBuilder, kKeys, 1, images_[0], new_first);
  EXPECT_TRUE(FilerSuccess) << FilerStatus;
  images_[0] = new_first;
  RealClock();
  Release(*child);
  ExpectRecordsAndIndexes(fb_, images_);
}

}  // namespace
}  // namespace filer
