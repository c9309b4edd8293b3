// The access layer on real fileblocks in net mode: open and create with their
// messages, fetch and find, changes with their keys kept in step (and undone
// when they fail part-way), and the lock retries with another process
// holding the locks.
#include "access/myfiler.h"

#include <cerrno>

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
#include "config/myconfig.h"
#include "datafiles/fileblocks.h"
#include "isam/engine.h"
#include "base/os_fault.h"
#include "isam/verify.h"
#include "test_layout.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"
#include "tests/support/scripted_ui.h"
#include "ui/program_end.h"

namespace filer {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// ---- the layout (test_layout.h) ----------------------------------------------
using access_test::Fields;
using access_test::kKeys;
using access_test::kRecordLength;
using access_test::MakeRecord;
using access_test::TestKeyBuilder;
using access_test::TestKeyTable;

// An edit that makes the record exactly `image`.
RecordEdit Replace(const std::string& image) {
  return [image](std::string& record) { record = image; };
}
// An edit of one field.
RecordEdit SetField(int key, const std::string& value) {
  return [key, value](std::string& record) { access_test::SetField(record, key, value); };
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
  int TestLock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
    const int rc = FaultOs::TestLock(h, start, length);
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
    std::string bytes;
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
    writes.push_back({paths_[h], offset, n, std::string(static_cast<const char*>(buf), n)});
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
    dir_.Enter();
    ASSERT_GT(isam::StartEngine(isam::kNetMode, 64), 0);
    config::folders().start_directory = dir_.path();
    config::folders().cfg_file = dir_.File("ZQACC.CFG");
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
    ClearStopRequest();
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

  testing_support::ScratchDir dir_;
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
  WriteFile("ICFILE01.SAV", testing_support::Pattern(100, 'S'));
  // The product file's own layout.
  const datafiles::FileblockLayout& ic = datafiles::kICFile01;
  isam::KeyTable keys;
  for (int k = 0; k < ic.key_count; ++k) keys.keys[k] = {ic.keys[k].length, ic.keys[k].duplicates};
  isam::FileblockRef fb = nullptr;
  OpenDataFile(fb, ic.name, ic.record_length, keys, ic.key_count);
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
    // The record bytes outside the keys change in every case.
    std::string new_image = MakeRecord(c.fields, static_cast<char>(0x5A));
    log.writes.clear();
    EXPECT_EQ(ChangeRecord(fb, &TestKeyBuilder, kKeys, c.record, Replace(new_image)),
              ChangeOutcome::kChanged);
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
    bool drop_key2_entry;  // record 2's entry of key 2 is missing from the index
    Fields new_fields;
    std::int32_t status;
  } cases[] = {
      {"key 3 would duplicate record 1's", false, {"A9", "B9", "C1", "D2", "E"}, 10230},
      {"key 2 too long for its index (deleted, then the add refused)",
       false,
       {"A9", "BBBBBBBBBBBBBBBBBBBBBB", "C2", "D2", "E"},
       10125},
      {"old key 2 not in the index", true, {"A9", "B9", "C2", "D2", "E"}, 10220},
      {"the last key refused after all others were replaced",
       false,
       {"A9", "B9", "C9", "D1", "E"},
       10230},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string name = "UNDO" + std::to_string(&c - cases);
    isam::FileblockRef fb = OpenWithRecords(name, kRows);
    if (c.drop_key2_entry) {
      isam::LockFileblock(fb);
      isam::DeleteKey(fb, 2, 2, "B2");
      isam::UnlockFileblock(fb);
      ASSERT_TRUE(isam::EngineOk) << isam::EngineError;
    }
    const Entries entries_before = AllEntries(fb);
    const std::string old_image = images_[1];
    EXPECT_EQ(ChangeRecord(fb, &TestKeyBuilder, kKeys, 2, Replace(MakeRecord(c.new_fields))),
              ChangeOutcome::kFailed);
    EXPECT_FALSE(FilerSuccess);
    EXPECT_EQ(FilerStatus, c.status);
    EXPECT_TRUE(ui_.events().empty());
    EXPECT_FALSE(ProgramClosing());
    EXPECT_FALSE(isam::IsFileblockLocked(fb));
    EXPECT_EQ(Fetch(fb, 2), old_image);
    EXPECT_EQ(AllEntries(fb), entries_before);
    if (!c.drop_key2_entry) {
      EXPECT_TRUE(isam::CheckFileblock(fb).empty());
    }
    // The undo reached the disk: a fresh open sees the same.
    CloseDataFile(fb);
    OpenDataFile(fb, name, kRecordLength, TestKeyTable(), kKeys);
    EXPECT_EQ(AllEntries(fb), entries_before);
    CloseDataFile(fb);
  }
}

TEST_F(MyFilerTest, EditThatChangesTheLengthChangesNothing) {
  isam::FileblockRef fb = OpenWithRecords("LENGTH", kRows);
  const std::string index_before = ReadFile("LENGTH.IX");
  const std::string data_before = ReadFile("LENGTH.DAT");
  const std::string other = MakeRecord({"A9", "B9", "C9", "D9", "G"});
  for (const std::string& image : {other.substr(0, kRecordLength - 1), other + "X"}) {
    EXPECT_EQ(ChangeRecord(fb, &TestKeyBuilder, kKeys, 2, Replace(image)), ChangeOutcome::kFailed);
    EXPECT_FALSE(FilerSuccess);
  }
  ExpectRecordsAndIndexes(fb, images_);
  EXPECT_EQ(ReadFile("LENGTH.IX"), index_before);
  EXPECT_EQ(ReadFile("LENGTH.DAT"), data_before);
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
        testing_support::CopyFile("pristine/" + name + ext, name + ext);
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
      ChangeRecord(fb, &TestKeyBuilder, kKeys, 2, Replace(changed[1]));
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
        // The I/O error with the file it met, not the status's own text
        // (which for 10397 would blame a lock).
        ASSERT_EQ(FilerOsError, isam::kOsIoError);
        EXPECT_EQ(messages[0],
                  std::to_string(FilerStatus) + ": " + OsFailureText(FilerOsError, FilerOsFile));
        EXPECT_EQ(StopOsError(), isam::kOsIoError);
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
      isam::OpenFileblock(again, name, {.net = true});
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

// ---- the record as it is under the locks --------------------------------------------

// Two workstations (two opens in this process) change different fields of one
// record: the second applies its edit to the record as the first left it, so
// nothing of either is lost, and every index follows both.
TEST_F(MyFilerTest, ChangeAppliesTheEditToTheRecordAsItIsUnderTheLocks) {
  isam::FileblockRef a = OpenWithRecords("LOST", kRows);
  isam::FileblockRef b = nullptr;
  OpenDataFile(b, "LOST", kRecordLength, TestKeyTable(), kKeys);
  ASSERT_TRUE(FilerSuccess);
  std::int32_t record = 0;
  FindRecord(a, 1, record, "A2");
  ASSERT_EQ(record, 2);
  // Between A's find and A's change, B changes key 3 of the record.
  EXPECT_EQ(ChangeRecord(b, &TestKeyBuilder, kKeys, 2, SetField(3, "C7")), ChangeOutcome::kChanged);
  EXPECT_EQ(ChangeFoundRecord(a, &TestKeyBuilder, kKeys, 2, "A2", SetField(2, "B7")),
            ChangeOutcome::kChanged);
  access_test::SetField(images_[1], 3, "C7");
  access_test::SetField(images_[1], 2, "B7");
  ExpectRecordsAndIndexes(a, images_);
  ExpectRecordsAndIndexes(b, images_);

  // An edit that gives the record what it holds by now writes nothing at all.
  WriteLogOs log;
  isam::ScopedOs scoped(&log);
  EXPECT_EQ(ChangeRecord(a, &TestKeyBuilder, kKeys, 2, SetField(3, "C7")),
            ChangeOutcome::kUnchanged);
  EXPECT_TRUE(FilerSuccess);
  EXPECT_TRUE(log.writes.empty()) << log.writes.size() << " writes";
  CloseDataFile(b);
}

// Before a found record is changed, key 1 of the record as read under the
// locks must be the key it was found by, and that key must still lead to it.
TEST_F(MyFilerTest, ChangeOfAFoundRecordChecksKeyOneUnderTheLocks) {
  // Key 1's entry of A2 made to point at record 3.
  const auto misdirect = [](isam::FileblockRef fb, isam::FileblockRef) {
    isam::LockFileblock(fb);
    isam::DeleteKey(fb, 1, 2, "A2");
    isam::AddKey(fb, 1, 3, "A2");
    isam::UnlockFileblock(fb);
    ASSERT_TRUE(isam::EngineOk) << isam::EngineError;
  };
  const struct {
    const char* title;
    std::function<void(isam::FileblockRef, isam::FileblockRef)> prepare;
    std::int32_t record;  // the record the change is given
    ChangeOutcome outcome;
  } cases[] = {
      {"A2 leads to record 3, which carries A3", misdirect, 3, ChangeOutcome::kWrongRecord},
      {"record 2 carries A2, but A2 leads to record 3", misdirect, 2, ChangeOutcome::kWrongRecord},
      {"record 2 was given another code after the find",
       [](isam::FileblockRef, isam::FileblockRef other) {
         ASSERT_EQ(ChangeRecord(other, &TestKeyBuilder, kKeys, 2, SetField(1, "A7")),
                   ChangeOutcome::kChanged);
       },
       2, ChangeOutcome::kMoved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string name = "GUARD" + std::to_string(&c - cases);
    isam::FileblockRef a = OpenWithRecords(name, kRows);
    isam::FileblockRef b = nullptr;
    OpenDataFile(b, name, kRecordLength, TestKeyTable(), kKeys);
    c.prepare(a, b);
    const std::string data_before = ReadFile(name + ".DAT");
    const std::string index_before = ReadFile(name + ".IX");
    EXPECT_EQ(ChangeFoundRecord(a, &TestKeyBuilder, kKeys, c.record, "A2", SetField(2, "B9")),
              c.outcome);
    EXPECT_FALSE(FilerSuccess);
    EXPECT_EQ(ReadFile(name + ".DAT"), data_before);
    EXPECT_EQ(ReadFile(name + ".IX"), index_before);
    EXPECT_FALSE(ProgramClosing());
    EXPECT_TRUE(ui_.events().empty());
    EXPECT_FALSE(isam::IsFileblockLocked(a));
    CloseDataFile(b);
    CloseDataFile(a);
  }
}

// ---- the dirty mark ----------------------------------------------------------------

// The dirty mark goes to disk before the first write of a change that replaces
// keys (the record's included) and back to 0 by the publication, after every
// page and header; a change of no key text writes no mark.
TEST_F(MyFilerTest, DirtyMarkFramesEveryWriteOfAChangeThatReplacesKeys) {
  WriteLogOs log;
  isam::ScopedOs scoped(&log);
  isam::FileblockRef fb = OpenWithRecords("MARK", kRows);
  const auto is = [](const WriteLogOs::Write& w, const char* file) {
    return fs::path(w.path).filename() == file;
  };
  // The value a data-file write gives the mark, or -1 when it does not cover it.
  const auto mark = [&](const WriteLogOs::Write& w) {
    if (!is(w, "MARK.DAT") || w.offset > 20 || w.offset + w.length <= 20) return -1;
    return static_cast<int>(w.bytes[20 - w.offset]);
  };

  log.writes.clear();
  EXPECT_EQ(ChangeRecord(fb, &TestKeyBuilder, kKeys, 2, SetField(2, "B9")), ChangeOutcome::kChanged);
  const auto& w = log.writes;
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(mark(w.front()), 1) << "the first write sets the mark";
  std::size_t cleared = w.size(), record_at = w.size(), pages = 0;
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (mark(w[i]) == 0) cleared = i;
    if (is(w[i], "MARK.DAT") && w[i].offset == 2 * kRecordLength) record_at = i;
    if (is(w[i], "MARK.IX")) {
      ++pages;
      EXPECT_LT(i, cleared) << "index written after the mark was cleared";
    }
    EXPECT_NE(mark(w[i]), 1) << "the mark written twice";
  }
  EXPECT_LT(record_at, cleared);
  EXPECT_GT(pages, 0u);
  ASSERT_LT(cleared, w.size()) << "the mark is never cleared";
  for (std::size_t i = cleared + 1; i < w.size(); ++i) EXPECT_TRUE(is(w[i], "MARK.DIA")) << i;
  EXPECT_EQ(ReadFile("MARK.DAT")[20], 0);

  // Bytes of the record outside every key: the record alone is written.
  log.writes.clear();
  EXPECT_EQ(ChangeRecord(fb, &TestKeyBuilder, kKeys, 2,
                         [](std::string& record) { record[150] ^= 0x7F; }),
            ChangeOutcome::kChanged);
  ASSERT_EQ(log.writes.size(), 1u);
  EXPECT_TRUE(is(log.writes[0], "MARK.DAT"));
  EXPECT_EQ(log.writes[0].offset, 2u * kRecordLength);
}

// A workstation killed at each write of one change, whole or torn half-way
// (the mark, the record, each page and key header, the mark's 0, the
// publication): afterwards the fileblock either refuses to open with 10010
// (its index must be rebuilt) or opens with the record as before or as
// changed and every index exactly the keys built from the records. Never
// silently out of step.
TEST_F(MyFilerTest, KilledAtEachWriteOfAChangeLeavesNoSilentDamage) {
  // Every key spans several leaves; the change moves keys 1 to 3 of record 2
  // from the first leaf to the last.
  std::vector<Fields> rows;
  for (int n = 1; n <= 150; ++n) rows.push_back(access_test::ManyRow(n));
  isam::FileblockRef fb = OpenWithRecords("KILL", rows);
  CloseDataFile(fb);
  const std::vector<std::string> original = images_;
  const Fields next = {"Z902", "Y902", "X902", "D002", "F"};
  std::vector<std::string> changed = original;
  changed[1] = MakeRecord(next, static_cast<char>(0x5A));
  fs::create_directory("pristine");
  for (const char* ext : {".DAT", ".IX", ".DIA"}) fs::copy_file(std::string("KILL") + ext, std::string("pristine/KILL") + ext);

  int killed = 0, marked = 0, old_ones = 0, new_ones = 0;
  for (const int torn : {0, 1}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(torn ? "torn " : "") + "write " + std::to_string(n));
      ASSERT_LT(n, 300) << "the change never ends";
      for (const char* ext : {".DAT", ".IX", ".DIA"}) {
        testing_support::CopyFile(std::string("pristine/KILL") + ext, std::string("KILL") + ext);
      }
      const int code =
          testing_support::RunChild(ACCESS_CHANGE_CHILD, {"KILL", std::to_string(n), std::to_string(torn),
                                                          next[0], next[1], next[2], next[3], next[4]})
              .exit_code;
      if (code == 0) break;
      ASSERT_EQ(code, testing_support::kKilledExitCode);
      ++killed;
      isam::FileblockRef again = nullptr;
      isam::OpenFileblock(again, "KILL", {.net = true});
      if (!isam::EngineOk) {
        EXPECT_EQ(isam::EngineError, 10010);
        ++marked;
        continue;
      }
      std::string record(kRecordLength, '\0');
      isam::ReadRecord(again, 2, record.data());
      const bool is_new = record == changed[1];
      EXPECT_TRUE(is_new || record == original[1]) << "record 2 neither as before nor as changed";
      ++(is_new ? new_ones : old_ones);
      EXPECT_EQ(AllEntries(again), ExpectedEntries(is_new ? changed : original));
      EXPECT_TRUE(isam::CheckFileblock(again).empty());
      isam::CloseFileblock(again);
    }
  }
  // Killed at every write of the change and its publication; both ends met.
  EXPECT_GT(killed, 10);
  EXPECT_GT(marked, 0);
  EXPECT_GT(old_ones, 0);
  EXPECT_GT(new_ones, 0);
}

// The same for several lines under one hold of the fileblock lock: the
// records are written line by line, the index pages at the one publication.
// Killed at any write, the fileblock refuses to open with 10010 (the mark
// went to disk before the first record) or opens with every record and
// every index in step: never several records changed behind an old index.
TEST_F(MyFilerTest, KilledAtEachWriteOfALineHoldLeavesNoSilentDamage) {
  std::vector<Fields> rows;
  for (int n = 1; n <= 150; ++n) rows.push_back(access_test::ManyRow(n));
  isam::FileblockRef fb = OpenWithRecords("HOLD", rows);
  CloseDataFile(fb);
  const std::vector<std::string> original = images_;
  constexpr int kLines = 5;
  std::vector<std::string> changed = original;
  for (int r = 1; r <= kLines; ++r) {
    changed[static_cast<std::size_t>(r - 1)] = MakeRecord(access_test::HeldRow(r), static_cast<char>(0x5A));
  }
  fs::create_directory("pristine");
  for (const char* ext : {".DAT", ".IX", ".DIA"}) fs::copy_file(std::string("HOLD") + ext, std::string("pristine/HOLD") + ext);

  int killed = 0, marked = 0, old_ones = 0, new_ones = 0;
  for (const int torn : {0, 1}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(torn ? "torn " : "") + "write " + std::to_string(n));
      ASSERT_LT(n, 400) << "the lines never end";
      for (const char* ext : {".DAT", ".IX", ".DIA"}) {
        testing_support::CopyFile(std::string("pristine/HOLD") + ext, std::string("HOLD") + ext);
      }
      const int code = testing_support::RunChild(ACCESS_CHANGE_CHILD, {"HOLD", std::to_string(n), std::to_string(torn),
                                                                       "hold", std::to_string(kLines)})
                           .exit_code;
      if (code == 0) break;
      ASSERT_EQ(code, testing_support::kKilledExitCode);
      ++killed;
      isam::FileblockRef again = nullptr;
      isam::OpenFileblock(again, "HOLD", {.net = true});
      if (!isam::EngineOk) {
        EXPECT_EQ(isam::EngineError, 10010);
        ++marked;
        continue;
      }
      std::vector<std::string> now = original;
      for (std::int32_t r = 1; r <= kLines; ++r) {
        std::string record(kRecordLength, '\0');
        isam::ReadRecord(again, r, record.data());
        const std::size_t i = static_cast<std::size_t>(r - 1);
        EXPECT_TRUE(record == changed[i] || record == original[i]) << "record " << r;
        now[i] = record;
      }
      ++(now == changed ? new_ones : old_ones);
      EXPECT_EQ(AllEntries(again), ExpectedEntries(now));
      EXPECT_TRUE(isam::CheckFileblock(again).empty());
      isam::CloseFileblock(again);
    }
  }
  EXPECT_GT(killed, 2 * kLines);
  EXPECT_GT(marked, 0);
  EXPECT_GT(old_ones, 0);
  EXPECT_GT(new_ones, 0);
}

// ---- operating-system errors --------------------------------------------------------

// An operating-system error at open is not waited out as a lock: it is
// reported with the file it met and ends the program with its own code; no
// file is deleted.
TEST_F(MyFilerTest, OperatingSystemErrorAtOpenEndsWithItsOwnCode) {
  {
    isam::FileblockRef fb = OpenWithRecords("OSERR", kRows);
    CloseDataFile(fb);
  }
  fs::create_directory("pristine");
  for (const char* ext : {".DAT", ".IX", ".DIA"}) fs::copy_file(std::string("OSERR") + ext, std::string("pristine/OSERR") + ext);
  const struct {
    const char* title;
    std::function<void()> prepare;
    isam::OsCall call;
    int os_error;  // 0: no injected fault
    int exit_code;
    std::string first_message;
  } cases[] = {
      {"read-only file system", [] {}, isam::OsCall::kOpen, isam::kOsWriteProtect, kExitReadOnly,
       "10355: OSERR.DIA: read-only file system (write protected) (operating-system error 19)"},
      {"access denied", [] {}, isam::OsCall::kOpen, isam::kOsAccessDenied, kExitAccessDenied,
       "10355: OSERR.DIA: access denied (operating-system error 5)"},
      {"disk full while the dialog file is made", [] { fs::remove("OSERR.DIA"); },
       isam::OsCall::kWrite, isam::kOsDiskFull, kExitDiskFull,
       "10355: OSERR.DIA: disk full (operating-system error 39)"},
      {"a folder where the data file should be",
       [] {
         fs::remove("OSERR.DAT");
         fs::create_directory("OSERR.DAT");
       },
       isam::OsCall::kOpen, 0, kExitNotAFile,
       "10355: OSERR.DAT: a folder where a file is expected (operating-system error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all("OSERR.DAT");
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      testing_support::CopyFile(std::string("pristine/OSERR") + ext, std::string("OSERR") + ext);
    }
    c.prepare();
    ui_.Clear();
    status_texts_.clear();
    ResetProgramClosing();
    isam::FaultOs fault;
    isam::ScopedOs scoped(&fault);
    if (c.os_error != 0) fault.FailFrom(c.call, 1, c.os_error);
    isam::FileblockRef fb = nullptr;
    int exit_code = -1;
    testing::internal::CaptureStdout();
    try {
      OpenDataFile(fb, "OSERR", kRecordLength, TestKeyTable(), kKeys);
    } catch (const ui::ProgramEnd& end) {
      exit_code = end.exit_code;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(status_texts_.size(), 1u) << "retried as if it were a lock";
    const std::vector<std::string> messages = ui_.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], c.first_message);
    EXPECT_EQ(messages[1], "ไม่สามารถเปิดแฟ้มข้อมูล OSERR ได้.");
    EXPECT_TRUE(fs::exists("OSERR.IX"));
  }
  fs::remove_all("OSERR.DAT");
}

// During a run: reported with the file, not retried, and the run stops with
// the error kept for the program's exit code.
TEST_F(MyFilerTest, OperatingSystemErrorInARunStopsItWithItsOwnCode) {
  const struct {
    const char* title;
    bool change;  // else a find
    isam::OsCall call;
    int os_error;
    int exit_code;
  } cases[] = {
      {"disk full at the first write of a change", true, isam::OsCall::kWrite, isam::kOsDiskFull,
       kExitDiskFull},
      {"read-only file system at a change", true, isam::OsCall::kWrite, isam::kOsWriteProtect,
       kExitReadOnly},
      {"access denied at a find", false, isam::OsCall::kRead, isam::kOsAccessDenied,
       kExitAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string name = "RUNERR" + std::to_string(&c - cases);
    isam::FileblockRef fb = OpenWithRecords(name, kRows);
    ui_.Clear();
    ResetProgramClosing();
    close_requests_ = 0;
    {
      isam::FaultOs fault;
      isam::ScopedOs scoped(&fault);
      fault.FailFrom(c.call, 1, c.os_error);
      if (c.change) {
        EXPECT_EQ(ChangeRecord(fb, &TestKeyBuilder, kKeys, 2, SetField(2, "B9")),
                  ChangeOutcome::kFailed);
      } else {
        std::int32_t record = 0;
        FindRecord(fb, 1, record, "A2");
      }
      EXPECT_LE(fault.Calls(c.call), 4) << "retried as if it were a lock";
    }
    EXPECT_FALSE(FilerSuccess);
    EXPECT_EQ(FilerOsError, c.os_error);
    EXPECT_TRUE(ProgramClosing());
    EXPECT_EQ(close_requests_, 1);
    EXPECT_EQ(StopOsError(), c.os_error);
    EXPECT_EQ(ExitCodeForOsError(StopOsError(), StopOsFile()), c.exit_code);
    const std::vector<std::string> messages = ui_.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], std::to_string(FilerStatus) + ": " + OsFailureText(c.os_error, FilerOsFile));
    EXPECT_NE(messages[0].find(name + "."), std::string::npos) << messages[0];
    ResetProgramClosing();
    CloseDataFile(fb);
    // Nothing half-done on disk: sound with the record as before, or marked.
    isam::FileblockRef again = nullptr;
    isam::OpenFileblock(again, name, {.net = true});
    if (!isam::EngineOk) {
      EXPECT_EQ(isam::EngineError, 10010);
      continue;
    }
    EXPECT_EQ(AllEntries(again), ExpectedEntries(images_));
    isam::CloseFileblock(again);
  }
}

// A data file that vanished while its index or dialog file is still there is
// not made anew (which would throw the index away): the program ends naming
// the missing file, and nothing is deleted or created.
TEST_F(MyFilerTest, DataFileMissingBesideItsIndexOrDialogFileIsNotCreatedAnew) {
  const struct {
    const char* title;
    std::vector<const char*> removed;
    const char* named;  // the other file the message names
  } cases[] = {
      {"index and dialog file there", {".DAT"}, "GONE0.IX"},
      {"only the dialog file there", {".DAT", ".IX"}, "GONE1.DIA"},
      {"only the index there", {".DAT", ".DIA"}, "GONE2.IX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string name = "GONE" + std::to_string(&c - cases);
    isam::FileblockRef fb = OpenWithRecords(name, kRows);
    CloseDataFile(fb);
    for (const char* ext : c.removed) fs::remove(name + ext);
    std::map<std::string, std::string> before;
    for (const char* ext : {".IX", ".DIA"})
      if (fs::exists(name + ext)) before[name + ext] = ReadFile(name + ext);
    ui_.Clear();
    int exit_code = -1;
    try {
      OpenDataFile(fb, name, kRecordLength, TestKeyTable(), kKeys);
    } catch (const ui::ProgramEnd& end) {
      exit_code = end.exit_code;
    }
    EXPECT_EQ(exit_code, kExitFileError);
    EXPECT_FALSE(fs::exists(name + ".DAT"));
    for (const auto& [file, bytes] : before) EXPECT_EQ(ReadFile(file), bytes) << file;
    for (const char* ext : {".IX", ".DIA"})
      EXPECT_EQ(fs::exists(name + ext), before.count(name + ext) == 1) << ext;
    const std::vector<std::string> messages = ui_.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], name + ".DAT: file not found, but " + c.named +
                               " is there. The data file is not created anew: restore it from a backup.");
    EXPECT_EQ(messages[1], "ไม่สามารถเปิดแฟ้มข้อมูล " + name + " ได้.");
    ResetProgramClosing();
  }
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
  std::unique_ptr<testing_support::ChildProcess> Hold(const std::vector<std::string>& lock) {
    std::vector<std::string> args = {"SHARED"};
    args.insert(args.end(), lock.begin(), lock.end());
    auto child = std::make_unique<testing_support::ChildProcess>(ACCESS_LOCK_HOLDER, args);
    EXPECT_TRUE(child->started());
    EXPECT_EQ(child->ReadLine(), "locked");
    isam::SetOs(&os_);
    return child;
  }
  void RealClock() { isam::SetOs(platform_); }
  static void Release(testing_support::ChildProcess& child) {
    child.WriteLine("release");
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
    ChangeRecord(run_copy, &TestKeyBuilder, kKeys, 2, Replace(images_[1]));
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

// Windows refuses to read a record another workstation has locked (its
// byte-range locks are mandatory): the fetch is retried as a lock conflict,
// asked about after as many attempts as any lock, and gets through once the
// other workstation lets go.
TEST_F(MyFilerLockTest, FetchOfARecordLockedElsewhereIsRetriedAsALock) {
  auto child = Hold({"record", "2"});
  isam::MandatoryLockOs windows(&os_);
  isam::SetOs(&windows);
  WatchingUi ui(os_);
  ui.QueueAnswer(true);
  ui.on_question = [&] { Release(*child); };
  EXPECT_TRUE(Read(false));
  EXPECT_EQ(ui.Questions(), std::vector<std::string>{"(10397" + std::string(kLockQuestionText)});
  EXPECT_EQ(windows.Refused(), kLockAttemptsBeforeQuestion);
  EXPECT_TRUE(ui.Messages().empty());
  EXPECT_FALSE(ProgramClosing());
  // A find by key reads no record: nothing to refuse.
  EXPECT_TRUE(Read(true));
  RealClock();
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
    EXPECT_EQ(LockWaitStopped(), stop);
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
    EXPECT_FALSE(LockWaitStopped());
  }
}

// A change does not retry: a record another process has locked fails the
// change at once (after the engine's own wait), with nothing written.
TEST_F(MyFilerLockTest, ChangeOfARecordLockedElsewhereFailsWithoutWriting) {
  auto child = Hold({"record", "2"});
  const std::string index_before = ReadFile("SHARED.IX");
  ChangeRecord(fb_, &TestKeyBuilder, kKeys, 2, Replace(MakeRecord({"A9", "B9", "C9", "D9", "G"})));
  EXPECT_FALSE(FilerSuccess);
  EXPECT_EQ(FilerStatus, 10335);
  EXPECT_TRUE(ui_.events().empty());
  EXPECT_FALSE(ProgramClosing());
  EXPECT_FALSE(isam::IsFileblockLocked(fb_));
  EXPECT_EQ(ReadFile("SHARED.IX"), index_before);
  // Meanwhile the other records can be changed.
  const std::string new_first = MakeRecord({"A0", "B1", "C1", "D1", "E"});
  ChangeRecord(fb_, &TestKeyBuilder, kKeys, 1, Replace(new_first));
  EXPECT_TRUE(FilerSuccess) << FilerStatus;
  images_[0] = new_first;
  RealClock();
  Release(*child);
  ExpectRecordsAndIndexes(fb_, images_);
}

// A lock met while the file is opened is waited out like a read's: 901
// attempts, then the question; Yes goes on, No ends the program as a failed
// open. A stop request ends the wait at once.
TEST_F(MyFilerLockTest, LockMetWhileOpeningIsRetriedAndAsked) {
  const struct {
    const char* title;
    std::vector<bool> answers;
    bool stop;          // a stop request before the open
    int exit_code;      // -1: opened
  } cases[] = {
      {"No", {false}, false, kExitFileError},
      {"Yes, and the lock goes meanwhile", {true}, false, -1},
      {"a stop request", {}, true, kExitInterrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ResetProgramClosing();
    auto child = Hold({"fileblock"});
    WatchingUi ui(os_);
    for (const bool yes : c.answers) ui.QueueAnswer(yes);
    ui.on_question = [&] { if (ui.PendingAnswers() == 1 && c.answers[0]) Release(*child); };
    if (c.stop) RequestStop(StopReason::kSignal);
    os_.violations = 0;
    isam::FileblockRef second = nullptr;
    int exit_code = -1;
    testing::internal::CaptureStdout();
    try {
      OpenDataFile(second, "SHARED", kRecordLength, TestKeyTable(), kKeys);
    } catch (const ui::ProgramEnd& end) {
      exit_code = end.exit_code;
    }
    testing::internal::GetCapturedStdout();
    ClearStopRequest();
    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(ui.Questions().size(), c.answers.size());
    // Each attempt waits for the open mutex, 3072 ms in steps of 64 (48 tries).
    if (c.stop) {
      EXPECT_EQ(os_.violations, 48);
    }
    if (!c.answers.empty()) {
      EXPECT_EQ(ui.violations_at_question, std::vector<int>{kLockAttemptsBeforeQuestion * 48});
    }
    if (exit_code == -1) {
      EXPECT_NE(second, nullptr);
      CloseDataFile(second);
    } else {
      EXPECT_EQ(second, nullptr);
    }
    RealClock();
  }
}

// A stop request (Cancel, a signal) ends the wait of a read at once: one
// attempt, no question, and the line can tell why it ended.
TEST_F(MyFilerLockTest, StopRequestEndsALockWaitAtOnce) {
  auto child = Hold({"fileblock"});
  RequestStop(StopReason::kCancel);
  os_.violations = 0;
  EXPECT_FALSE(Read(true));
  EXPECT_EQ(os_.violations, 12);  // one read lock's wait: 768 ms in steps of 64
  EXPECT_TRUE(LockWaitStopped());
  EXPECT_EQ(FilerStatus, 10399);
  EXPECT_TRUE(ui_.events().empty());
  EXPECT_FALSE(ProgramClosing());
  ClearStopRequest();
  RealClock();
  Release(*child);
  EXPECT_TRUE(Read(true));
  EXPECT_FALSE(LockWaitStopped());
}

// ---- lines under one hold of the fileblock lock --------------------------------

// Lines under one hold: the lock is taken once and the changes published
// once, at the end of the hold. Until then another workstation reads
// nothing of them (its find waits for the lock and gives up); afterwards it
// finds every one. Records and indexes agree; the dirty mark is back to 0.
TEST_F(MyFilerLockTest, LinesOfAHoldArePublishedTogether) {
  testing_support::ChildProcess reader(ACCESS_LOCK_HOLDER, {"SHARED", "open"});
  ASSERT_EQ(reader.ReadLine(), "locked");
  WriteLogOs log;
  isam::SetOs(&log);
  BeginHold(fb_);
  for (std::int32_t r = 1; r <= 3; ++r) {
    HoldBeforeLine();
    std::int32_t found = 0;
    FindRecord(fb_, 1, found, TestKeyBuilder(images_[static_cast<std::size_t>(r - 1)], 1));
    ASSERT_TRUE(FilerSuccess);
    ASSERT_EQ(found, r);
    const std::string key2 = "Q" + std::to_string(r);
    EXPECT_EQ(ChangeFoundRecord(fb_, &TestKeyBuilder, kKeys, r, TestKeyBuilder(images_[static_cast<std::size_t>(r - 1)], 1),
                                SetField(2, key2)),
              ChangeOutcome::kChanged);
    access_test::SetField(images_[static_cast<std::size_t>(r - 1)], 2, key2);
    EXPECT_TRUE(HoldingLock());
  }
  const HoldCounts counts = HoldStatistics();
  EXPECT_EQ(counts.holds, 1);
  EXPECT_EQ(counts.lines, 3);
  EXPECT_EQ(counts.shared_holds, 1);  // the reader has SHARED open
  const auto dialog_writes = [&] {
    return std::count_if(log.writes.begin(), log.writes.end(), [](const WriteLogOs::Write& w) {
      return fs::path(w.path).filename() == "SHARED.DIA";
    });
  };
  EXPECT_EQ(dialog_writes(), 0) << "published before the hold ended";
  isam::SetOs(platform_);

  reader.WriteLine("find 2 Q1");
  EXPECT_EQ(reader.ReadLine(), "failed 10399");  // 768 ms without the lock
  EndHold();
  EXPECT_FALSE(HoldingLock());
  EXPECT_FALSE(isam::IsFileblockLocked(fb_));
  EXPECT_EQ(ReadFile("SHARED.DAT")[20], 0);  // the dirty mark
  for (const char* key : {"find 2 Q1", "find 2 Q2", "find 2 Q3"}) {
    reader.WriteLine(key);
    EXPECT_EQ(reader.ReadLine(), std::string("found ") + key[8]);
  }
  ExpectRecordsAndIndexes(fb_, images_);
}

// Within a hold a record lock is tried once: a record that another
// workstation holds ends the hold, which publishes, so that workstation
// (which may be waiting for the fileblock lock) gets in; the line then
// takes its locks in the usual order and waits as any change does. Once the
// other lets go, the line is done; when it does not, the line fails with
// 10335 and the run goes on. Either way the next line takes a new hold.
TEST_F(MyFilerLockTest, RecordLockedElsewhereEndsTheHoldAndTheLineWaitsItsTurn) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released during the wait" : "kept");
    const std::string p = released ? "R" : "S";  // new values in each round
    auto child = Hold({"record", "2"});
    BeginHold(fb_);
    HoldBeforeLine();
    EXPECT_EQ(ChangeRecord(fb_, &TestKeyBuilder, kKeys, 1, SetField(2, p + "1")), ChangeOutcome::kChanged);
    access_test::SetField(images_[0], 2, p + "1");
    EXPECT_TRUE(HoldingLock());

    HoldBeforeLine();
    os_.violations = 0;
    std::string seen_by_other;
    os_.on_violation = [&] {
      // The first try was the hold's test; from the second the line waits in the
      // usual order, holding no fileblock lock: the other workstation reads
      // what the hold published. (No engine call here: the engine is inside
      // the line's operation.)
      if (os_.violations != 2) return;
      EXPECT_FALSE(HoldingLock());
      child->WriteLine("find 2 " + p + "1");
      seen_by_other = child->ReadLine();
      if (released) Release(*child);
    };
    const ChangeOutcome second = ChangeRecord(fb_, &TestKeyBuilder, kKeys, 2, SetField(2, p + "2"));
    os_.on_violation = nullptr;
    EXPECT_EQ(seen_by_other, "found 1");
    if (released) {
      EXPECT_EQ(second, ChangeOutcome::kChanged);
      access_test::SetField(images_[1], 2, p + "2");
      EXPECT_EQ(os_.violations, 2);
    } else {
      EXPECT_EQ(second, ChangeOutcome::kFailed);
      EXPECT_EQ(FilerStatus, 10335);
      EXPECT_EQ(os_.violations, 1 + 12);  // the hold's try, then 768 ms in steps of 64
      EXPECT_FALSE(ProgramClosing());
    }
    EXPECT_FALSE(HoldingLock());

    HoldBeforeLine();
    EXPECT_TRUE(HoldingLock());
    EXPECT_EQ(ChangeRecord(fb_, &TestKeyBuilder, kKeys, 3, SetField(2, p + "3")), ChangeOutcome::kChanged);
    access_test::SetField(images_[2], 2, p + "3");
    EndHold();
    const HoldCounts counts = HoldStatistics();
    EXPECT_EQ(counts.holds, 2);
    EXPECT_EQ(counts.ended_by_record, 1);
    EXPECT_TRUE(ui_.events().empty());
    RealClock();
    child.reset();
    ExpectRecordsAndIndexes(fb_, images_);
  }
}

}  // namespace
}  // namespace filer
