// Whole-record files: reading whole records, creating only missing files,
// bounded retries, and writing back only what would change.
#include "datafiles/record_file.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "datafiles/fileblocks.h"
#include "base/os.h"
#include "base/os_fault.h"
#include "tests/datafiles/test_util.h"

namespace datafiles {
namespace {

using OnCreateFailure = WholeRecordFile::OnCreateFailure;

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataDirectory(dir_.path());
    fault_.UseVirtualClock();
    SetRetryPolicy(RetryPolicy{5, 100});
  }
  void TearDown() override {
    SetDataDirectory("");
    SetRetryPolicy(RetryPolicy{});
  }
  std::string Path(const std::string& name) { return dir_.File(name); }

  dftest::ScratchDir dir_;
  isam::FaultOs fault_;
  isam::ScopedOs scoped_{&fault_};
};

TEST_F(RecordFileTest, ReadsWholeRecordsUpToTheLimit) {
  struct Case {
    std::size_t file_bytes, max_records, expect_bytes;
  } cases[] = {
      {0, 5, 0},     // empty
      {12, 5, 12},   // three records of 4
      {14, 5, 12},   // a trailing partial record is not a record
      {40, 5, 20},   // only the first five
      {3, 5, 0},     // less than one record
  };
  for (const auto& c : cases) {
    std::string bytes;
    for (std::size_t i = 0; i < c.file_bytes; ++i) bytes += static_cast<char>('a' + i % 26);
    dftest::WriteFile(Path("T.DAT"), bytes);
    WholeRecordFile file("T.DAT", 4);
    EXPECT_EQ(file.Load(c.max_records, false), bytes.substr(0, c.expect_bytes)) << c.file_bytes;
    EXPECT_EQ(file.known_length(), c.file_bytes);
  }
}

TEST_F(RecordFileTest, CreatesOnlyAMissingFile) {
  WholeRecordFile file("NEW.DAT", 4);
  EXPECT_EQ(file.Load(3, false), "");
  EXPECT_TRUE(std::filesystem::exists(Path("NEW.DAT")));
  EXPECT_EQ(std::filesystem::file_size(Path("NEW.DAT")), 0u);

  bool missing = false;
  WholeRecordFile other("OTHER.DAT", 4);
  EXPECT_EQ(other.Load(3, false, &missing), "");
  EXPECT_TRUE(missing);
  EXPECT_FALSE(std::filesystem::exists(Path("OTHER.DAT")));

  // A file that exists but cannot be opened is reported, never replaced.
  dftest::WriteFile(Path("HELD.DAT"), "abcdefgh");
  for (int error : {isam::kOsAccessDenied, isam::kOsIoError, isam::kOsTooManyOpenFiles,
                    isam::kOsSharingViolation}) {
    fault_.Reset();
    fault_.FailNth(isam::OsCall::kOpen, 1, error);
    WholeRecordFile held("HELD.DAT", 4);
    try {
      held.Load(3, false);
      ADD_FAILURE() << "no error for " << error;
    } catch (const FileIoError& e) {
      EXPECT_EQ(e.os_error(), error);
      EXPECT_EQ(e.file(), "HELD.DAT");
      EXPECT_NE(std::string(e.what()).find("HELD.DAT"), std::string::npos);
    }
    EXPECT_EQ(fault_.Calls(isam::OsCall::kCreate), 0);
    EXPECT_EQ(dftest::ReadFile(Path("HELD.DAT")), "abcdefgh");
  }
}

TEST_F(RecordFileTest, RetriesAnOpenRefusedByAnotherProgramABoundedNumberOfTimes) {
  dftest::WriteFile(Path("I.DAT"), "abcd");
  fault_.FailNth(isam::OsCall::kOpen, 1, isam::kOsSharingViolation);
  fault_.FailNth(isam::OsCall::kOpen, 2, isam::kOsLockViolation);
  WholeRecordFile file("I.DAT", 4);
  EXPECT_EQ(file.Load(1, true), "abcd");
  EXPECT_EQ(fault_.Calls(isam::OsCall::kOpen), 3);

  fault_.Reset();
  fault_.FailFrom(isam::OsCall::kOpen, 1, isam::kOsSharingViolation);
  EXPECT_THROW(file.Load(1, true), FileIoError);
  EXPECT_EQ(fault_.Calls(isam::OsCall::kOpen), 5);
  EXPECT_EQ(fault_.Calls(isam::OsCall::kCreate), 0);

  fault_.Reset();  // without retry: one try
  fault_.FailFrom(isam::OsCall::kOpen, 1, isam::kOsSharingViolation);
  EXPECT_THROW(file.Load(1, false), FileIoError);
  EXPECT_EQ(fault_.Calls(isam::OsCall::kOpen), 1);
}

TEST_F(RecordFileTest, AnInfoFileShorterThanItsRecordIsDamaged) {
  dftest::WriteFile(Path("INFO.DAT"), std::string(7, 'x'));
  WholeRecordFile file("INFO.DAT", 10);
  std::string record = "new-values";
  EXPECT_THROW(file.LoadInfoRecord(record, false), FileIoError);
  EXPECT_EQ(record, "new-values");
  EXPECT_EQ(dftest::ReadFile(Path("INFO.DAT")), std::string(7, 'x'));

  // Empty is damaged too: it is what an interrupted write leaves.
  dftest::WriteFile(Path("INFO.DAT"), "");
  EXPECT_THROW(file.LoadInfoRecord(record, false), FileIoError);
  EXPECT_EQ(record, "new-values");
  EXPECT_EQ(dftest::ReadFile(Path("INFO.DAT")), "");

  // A missing one is created holding the new record, never empty.
  std::filesystem::remove(Path("INFO.DAT"));
  EXPECT_FALSE(file.LoadInfoRecord(record, false));
  EXPECT_EQ(record, "new-values");
  EXPECT_EQ(dftest::ReadFile(Path("INFO.DAT")), "new-values");
  EXPECT_FALSE(file.WriteIfChanged("new-values", OnCreateFailure::kFail));

  dftest::WriteFile(Path("INFO.DAT"), "0123456789extra");
  EXPECT_TRUE(file.LoadInfoRecord(record, false));
  EXPECT_EQ(record, "0123456789");
}

TEST_F(RecordFileTest, WritesBackOnlyWhatWouldChange) {
  dftest::WriteFile(Path("B.DAT"), "aaaabbbb");
  WholeRecordFile file("B.DAT", 4);
  std::string rows = file.Load(2, false);
  fault_.Reset();
  EXPECT_FALSE(file.WriteIfChanged(rows, OnCreateFailure::kFail));
  EXPECT_EQ(fault_.Calls(isam::OsCall::kCreate), 0);

  // Another program changes the file meanwhile: an unchanged table does not
  // overwrite its work.
  dftest::WriteFile(Path("B.DAT"), "aaaaXXXX");
  EXPECT_FALSE(file.WriteIfChanged(rows, OnCreateFailure::kFail));
  EXPECT_EQ(dftest::ReadFile(Path("B.DAT")), "aaaaXXXX");

  // A change is written, and then known.
  EXPECT_TRUE(file.WriteIfChanged("aaaacccc", OnCreateFailure::kFail));
  EXPECT_EQ(dftest::ReadFile(Path("B.DAT")), "aaaacccc");
  EXPECT_FALSE(file.WriteIfChanged("aaaacccc", OnCreateFailure::kFail));

  // A file holding more records than are written back is rewritten.
  dftest::WriteFile(Path("C.DAT"), "aaaabbbbcccc");
  WholeRecordFile longer("C.DAT", 4);
  std::string two = longer.Load(2, false);
  EXPECT_TRUE(longer.WriteIfChanged(two, OnCreateFailure::kFail));
  EXPECT_EQ(dftest::ReadFile(Path("C.DAT")), "aaaabbbb");

  // A file that was never read is written.
  WholeRecordFile unread("D.DAT", 4);
  EXPECT_TRUE(unread.WriteIfChanged("dddd", OnCreateFailure::kFail));
  EXPECT_EQ(dftest::ReadFile(Path("D.DAT")), "dddd");
}

TEST_F(RecordFileTest, ReCreateFailuresFollowTheChosenPolicy) {
  WholeRecordFile file("W.DAT", 4);
  fault_.FailFrom(isam::OsCall::kCreate, 1, isam::kOsSharingViolation);
  EXPECT_FALSE(file.Write("abcd", OnCreateFailure::kSkip));
  EXPECT_EQ(fault_.Calls(isam::OsCall::kCreate), 1);

  fault_.Reset();
  fault_.FailFrom(isam::OsCall::kCreate, 1, isam::kOsSharingViolation);
  EXPECT_THROW(file.Write("abcd", OnCreateFailure::kFail), FileIoError);
  EXPECT_EQ(fault_.Calls(isam::OsCall::kCreate), 1);

  fault_.Reset();
  fault_.FailFrom(isam::OsCall::kCreate, 1, isam::kOsSharingViolation);
  EXPECT_THROW(file.Write("abcd", OnCreateFailure::kRetryThenFail), FileIoError);
  EXPECT_EQ(fault_.Calls(isam::OsCall::kCreate), 5);  // bounded
  EXPECT_EQ(fault_.SleptMs(), 400u);

  fault_.Reset();
  fault_.FailNth(isam::OsCall::kCreate, 1, isam::kOsSharingViolation);
  fault_.FailNth(isam::OsCall::kCreate, 2, isam::kOsAccessDenied);
  EXPECT_TRUE(file.Write("abcd", OnCreateFailure::kRetryThenFail));
  EXPECT_EQ(dftest::ReadFile(Path("W.DAT")), "abcd");

  // A lasting failure is not retried. The file exists now: it is opened for
  // writing, not re-created.
  fault_.Reset();
  fault_.FailFrom(isam::OsCall::kOpen, 1, isam::kOsPathNotFound);
  EXPECT_THROW(file.Write("abcd", OnCreateFailure::kRetryThenFail), FileIoError);
  EXPECT_EQ(fault_.Calls(isam::OsCall::kOpen), 1);
  EXPECT_EQ(fault_.Calls(isam::OsCall::kCreate), 0);
}

TEST_F(RecordFileTest, AnInterruptedRewriteLeavesEveryByteOldOrNewAndNothingShorter) {
  const std::string shorter = "NNNNNNNN", same = "NNNNNNNNNNNN", longer = "NNNNNNNNNNNNNNNN";
  struct Fault {
    const char* what;
    void (*arm)(isam::FaultOs&);
  } faults[] = {
      {"first write fails", [](isam::FaultOs& f) { f.FailNth(isam::OsCall::kWrite, 1, isam::kOsDiskFull); }},
      {"second write fails",
       [](isam::FaultOs& f) {
         f.ShortNth(isam::OsCall::kWrite, 1, 5);
         f.FailNth(isam::OsCall::kWrite, 2, isam::kOsDiskFull);
       }},
      {"cut to length fails",
       [](isam::FaultOs& f) { f.FailNth(isam::OsCall::kTruncate, 1, isam::kOsIoError); }},
      {"flush fails", [](isam::FaultOs& f) { f.FailNth(isam::OsCall::kFlush, 1, isam::kOsIoError); }},
      {"flush after the cut fails",
       [](isam::FaultOs& f) { f.FailNth(isam::OsCall::kFlush, 2, isam::kOsIoError); }},
  };
  for (const std::string& next : {shorter, same, longer}) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(fault.what) + ", " + std::to_string(next.size()) + " bytes");
      const std::string old(12, 'o');
      dftest::WriteFile(Path("R.DAT"), old);
      WholeRecordFile file("R.DAT", 4);
      file.Load(3, false);
      fault_.Reset();
      fault.arm(fault_);
      try {
        file.Write(next, OnCreateFailure::kFail);
      } catch (const FileIoError&) {
      }
      EXPECT_EQ(fault_.Calls(isam::OsCall::kCreate), 0) << "re-created";
      const std::string now = dftest::ReadFile(Path("R.DAT"));
      // Cut to a shorter length only once the new bytes are all there.
      EXPECT_TRUE(now.size() >= old.size() || now == next) << "shortened to " << now.size();
      for (std::size_t i = 0; i < now.size(); ++i) {
        const bool is_old = i < old.size() && now[i] == old[i];
        const bool is_new = i < next.size() && now[i] == next[i];
        EXPECT_TRUE(is_old || is_new) << "byte " << i;
      }
      // Whatever it holds, it still holds a whole first record.
      std::string record = "xxxx";
      fault_.Reset();
      EXPECT_TRUE(WholeRecordFile("R.DAT", 4).LoadInfoRecord(record, false));
    }
  }
}

TEST_F(RecordFileTest, AFailedWriteIsWrittenAgainNextTime) {
  dftest::WriteFile(Path("F.DAT"), "abcd");
  WholeRecordFile file("F.DAT", 4);
  file.Load(1, false);
  fault_.FailNth(isam::OsCall::kWrite, 1, isam::kOsDiskFull);
  EXPECT_THROW(file.WriteIfChanged("wxyz", OnCreateFailure::kFail), FileIoError);
  // The file may hold old and new bytes mixed now: the same records must be
  // written again, even those it held before.
  EXPECT_TRUE(file.WriteIfChanged("abcd", OnCreateFailure::kFail));
  EXPECT_EQ(dftest::ReadFile(Path("F.DAT")), "abcd");

  fault_.ShortNth(isam::OsCall::kWrite, 1, 2);  // a short write is carried on
  EXPECT_TRUE(file.Write("efgh", OnCreateFailure::kFail));
  EXPECT_EQ(dftest::ReadFile(Path("F.DAT")), "efgh");
}

}  // namespace
}  // namespace datafiles
