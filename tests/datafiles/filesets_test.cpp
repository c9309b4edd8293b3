// The file sets' start-up and close steps on whole-record files: loading,
// upgrading with immediate writes, defaults, and writing back at the end
// only what changed.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "datafiles/arfile.h"
#include "datafiles/bifile.h"
#include "datafiles/glfile.h"
#include "datafiles/invfile.h"
#include "datafiles/real10.h"
#include "datafiles/record_file.h"
#include "datafiles/text.h"
#include "base/os_fault.h"
#include "tests/datafiles/test_util.h"

namespace datafiles {
namespace {

class FileSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataDirectory(dir_.path());
    // The clock seen by the OS calls is switched to the fault layer's virtual one before any test
    // file is written.
    fault_.UseVirtualClock();
  }
  // Clearing the data directory stops later tests from resolving file names into this test's
  // scratch directory.
  void TearDown() override { SetDataDirectory(""); }
  std::string Path(const std::string& name) { return dir_.File(name); }
  std::string Read(const std::string& name) { return dftest::ReadFile(Path(name)); }
  void Write(const std::string& name, const std::string& bytes) { dftest::WriteFile(Path(name), bytes); }
  // Whole-record files are rewritten in place: a write call is a file written.
  int Writes() { return fault_.Calls(isam::OsCall::kWrite); }

  dftest::ScratchDir dir_;
  isam::FaultOs fault_;
  // scoped_ is declared after fault_, so fault_ exists before it is installed, and the ScopedOs is
  // destroyed before fault_ is.
  isam::ScopedOs scoped_{&fault_};
};

// Trace: the loaded record has version 0, so LoadICInfo sets it to 2 and writes the whole record
// at once (one write call); memory then matches the disk, so WriteICInfo returns false and adds no
// second write.
TEST_F(FileSetTest, ICInfoVersionZeroIsRewrittenAtOnceAndNotAgain) {
  std::string r = NewICInfo();
  SetText(r, icinfo::kCompanyName, 100, "ACME");
  r[icinfo::kVersion] = 0;
  Write("ICINFO.DAT", r);
  LoadICInfo();
  r[icinfo::kVersion] = 2;
  EXPECT_EQ(Read("ICINFO.DAT"), r);
  EXPECT_EQ(ICInfo, r);
  EXPECT_EQ(Writes(), 1);
  EXPECT_FALSE(WriteICInfo());
  EXPECT_EQ(Writes(), 1);
}

// A version other than 0 needs no upgrade, so the load writes nothing and the write-back has
// nothing to do.
TEST_F(FileSetTest, ICInfoVersionOneIsLeftAlone) {
  std::string r = NewICInfo();
  r[icinfo::kVersion] = 1;
  Write("ICINFO.DAT", r);
  LoadICInfo();
  EXPECT_EQ(ICInfo, r);
  EXPECT_FALSE(WriteICInfo());
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Read("ICINFO.DAT"), r);
}

// Each of the four info files is made zero-length in turn; the load must throw FileIoError naming
// the damage, and the following write-back must neither write nor put new-record bytes in place of
// the empty file.
TEST_F(FileSetTest, AnEmptyInfoFileIsDamagedAndKept) {
  // What an interrupted write leaves: new-record values must not pass for
  // the lost record, at start-up nor at the end.
  struct Case {
    const char* name;
    void (*load)();
    bool (*write)();
  } cases[] = {
      {"ICINFO.DAT", [] { LoadICInfo(); }, [] { return WriteICInfo(); }},
      {"ARINFO.DAT", [] { LoadARInfo(); }, [] { return WriteARInfo(); }},
      {"GLINFO.DAT", [] { LoadGLInfo(); }, [] { return WriteGLInfo(); }},
      {"BIINFO.DAT", [] { LoadBIInfo(0); }, [] { return WriteBIInfo(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, "");
    try {
      c.load();
      ADD_FAILURE() << "loaded";
    } catch (const FileIoError& e) {
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
    // After a failed load the write-back returns false, which is what keeps the damaged file as it
    // is.
    EXPECT_FALSE(c.write());
    EXPECT_EQ(Read(c.name), "");
  }
  // Counted over all four cases together, so a single write in any of them fails the test.
  EXPECT_EQ(Writes(), 0);
}

// Trace: the rate is zero and the earlier rate is 7.0, so the load copies 7.0 into kRate, copies
// the earlier setting 3 into kSetting and raises version 1 to 2; the earlier fields keep their
// values, and all of it is already on disk.
TEST_F(FileSetTest, ARInfoUpgradesAreWrittenAtOnce) {
  std::string r = NewARInfo();
  SetReal10(r, arinfo::kRate, Real10{});
  SetReal10(r, arinfo::kEarlierRate, DoubleToReal10(7.0));
  r[arinfo::kEarlierSetting] = 3;
  r[arinfo::kVersion] = 1;
  Write("ARINFO.DAT", r);
  LoadARInfo();
  std::string expect = r;
  SetReal10(expect, arinfo::kRate, DoubleToReal10(7.0));
  expect[arinfo::kSetting] = 3;
  expect[arinfo::kVersion] = 2;
  EXPECT_EQ(Read("ARINFO.DAT"), expect);
  EXPECT_FALSE(WriteARInfo());  // already there
}

// A nonzero rate is not replaced by the earlier one, and nothing else needs a step here, so the
// record stays as read and nothing is written.
TEST_F(FileSetTest, ARInfoWithARateIsLeftAlone) {
  std::string r = NewARInfo();
  SetReal10(r, arinfo::kRate, DoubleToReal10(10.0));
  SetReal10(r, arinfo::kEarlierRate, DoubleToReal10(7.0));
  Write("ARINFO.DAT", r);
  LoadARInfo();
  EXPECT_EQ(ARInfo, r);
  EXPECT_EQ(Writes(), 0);
}

TEST_F(FileSetTest, EmptyOrMissingTypeTableGetsItsDefaultsWritten) {
  // The zero-length table and the missing table are both run, and both must end with the same
  // defaults on disk.
  for (bool missing : {false, true}) {
    std::string info = NewARInfo();
    SetText(info, arinfo::kType1Account, 10, "1130-01");
    SetText(info, arinfo::kType2Account, 10, "1130-02");
    Write("ARINFO.DAT", info);
    if (missing) {
      std::filesystem::remove(Path("ARTYPE.DAT"));
    } else {
      Write("ARTYPE.DAT", "");
    }
    LoadARInfo();
    LoadARType();
    std::string table = Read("ARTYPE.DAT");
    // 60 rows of 52 bytes, 3120 bytes in all, written whole.
    ASSERT_EQ(table.size(), 60u * 52u) << missing;
    EXPECT_EQ(table, ARType);
    // Row 1 takes the type 1 account and row 2, at offset 52, the type 2 account; rows 3 to 60,
    // from offset 104, stay zero.
    EXPECT_EQ(GetText(table, artype::kAccount, 10), "1130-01");
    EXPECT_EQ(GetText(table, 52 + artype::kAccount, 10), "1130-02");
    EXPECT_EQ(table.substr(104), std::string(58 * 52, '\0'));
    std::string stored = Read("ARINFO.DAT");
    EXPECT_EQ(GetText(stored, arinfo::kType1Account, 10), "1130-01");
    // The second account is emptied in ARINFO.DAT on disk as well, and memory matches it, so
    // WriteARInfo finds nothing left to write.
    EXPECT_EQ(GetText(stored, arinfo::kType2Account, 10), "");
    EXPECT_EQ(stored, ARInfo);
    EXPECT_FALSE(WriteARInfo());
  }
}

// A table whose only text is row 1's account still counts as in use: no defaults and no write,
// even though the file holds just 3 rows; in memory it is padded to 60 rows with the file's bytes
// first.
TEST_F(FileSetTest, ATypeTableWithOnlyAnAccountInRowOneIsKept) {
  std::string info = NewARInfo();
  SetText(info, arinfo::kType2Account, 10, "X");
  Write("ARINFO.DAT", info);
  std::string table(3 * 52, '\0');
  SetText(table, artype::kAccount, 10, "1130");
  Write("ARTYPE.DAT", table);
  LoadARInfo();
  LoadARType();
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Read("ARTYPE.DAT"), table);
  EXPECT_EQ(ARType.substr(0, table.size()), table);
  EXPECT_EQ(ARType.size(), 60u * 52u);
}

TEST_F(FileSetTest, MissingBIInfoIsCreatedAndWrittenWithTheConfiguredForm) {
  // For form 2 the stored kOldForm is 1 and for form 0 it is 0; apart from that the stored record
  // is the new record with byte 948 at 2.
  for (int form : {0, 2}) {
    std::filesystem::remove(Path("BIINFO.DAT"));
    LoadBIInfo(form);
    EXPECT_TRUE(std::filesystem::exists(Path("BIINFO.DAT")));
    EXPECT_TRUE(WriteBIInfo());
    std::string stored = Read("BIINFO.DAT");
    std::string expect = NewBIInfo();
    expect[948] = 2;
    expect[biinfo::kOldForm] = form == 2 ? 1 : 0;
    EXPECT_EQ(stored, expect) << form;
  }
}

// These bytes trigger steps that write at once: 939 goes from 7 to 1 and the texts at 684 and 765
// are emptied; because the whole record is written, the form byte reaches disk too, leaving
// nothing for WriteBIInfo.
TEST_F(FileSetTest, BIInfoWrittenStepsGoToDiskAtOnceAndTheFormAtTheEnd) {
  std::string r = NewBIInfo();
  r[948] = 2;
  r[939] = 7;
  r[684] = 3;
  r[685] = 'A';
  r[765] = 2;
  Write("BIINFO.DAT", r);
  LoadBIInfo(2);
  std::string disk = Read("BIINFO.DAT");
  EXPECT_EQ(disk[939], 1);
  EXPECT_EQ(disk[684], 0);
  EXPECT_EQ(disk[765], 0);
  EXPECT_EQ(disk[biinfo::kOldForm], 1);  // the whole record was written
  EXPECT_FALSE(WriteBIInfo());

  // Only the form changed: kept in memory, written at the end.
  r = NewBIInfo();
  r[948] = 2;
  Write("BIINFO.DAT", r);
  // Reset clears the counted calls so that Writes() counts only what the next load does.
  fault_.Reset();
  LoadBIInfo(2);
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Read("BIINFO.DAT")[biinfo::kOldForm], 0);
  EXPECT_TRUE(WriteBIInfo());
  EXPECT_EQ(Read("BIINFO.DAT")[biinfo::kOldForm], 1);

  // Nothing changed: nothing written.
  fault_.Reset();
  LoadBIInfo(2);
  EXPECT_FALSE(WriteBIInfo());
  EXPECT_EQ(Writes(), 0);
}

// Five 270-byte rows are loaded first with zeros after them; WriteGLBook sees the grown table and
// writes all 30 rows, 8100 bytes.
TEST_F(FileSetTest, BookTableGrowsToThirtyRows) {
  std::string five;
  for (int i = 0; i < 5; ++i) five += std::string(270, static_cast<char>('a' + i));
  Write("GLBOOK.DAT", five);
  LoadGLBook();
  EXPECT_EQ(GLBook.substr(0, five.size()), five);
  EXPECT_TRUE(WriteGLBook());
  std::string stored = Read("GLBOOK.DAT");
  ASSERT_EQ(stored.size(), 30u * 270u);
  EXPECT_EQ(stored.substr(0, five.size()), five);
  EXPECT_EQ(stored.substr(five.size()), std::string(25 * 270, '\0'));

  fault_.Reset();
  // Reloading the full 30 rows changes nothing, so the write-back makes no write.
  LoadGLBook();
  EXPECT_FALSE(WriteGLBook());
  EXPECT_EQ(Writes(), 0);

  // A file that cannot be opened for writing is skipped silently.
  Write("GLBOOK.DAT", five);
  LoadGLBook();
  // With the open failing by a sharing violation, WriteGLBook returns false without throwing, and
  // the file keeps its five rows.
  fault_.FailFrom(isam::OsCall::kOpen, 1, isam::kOsSharingViolation);
  EXPECT_FALSE(WriteGLBook());
  EXPECT_EQ(Read("GLBOOK.DAT"), five);
}

TEST_F(FileSetTest, AMissingGLInfoIsCreatedHoldingTheNewRecord) {
  std::filesystem::remove(Path("GLINFO.DAT"));
  LoadGLInfo();
  EXPECT_EQ(GLInfo, NewGLInfo());
  // Created whole at once, never empty, so it is not written again.
  EXPECT_EQ(Read("GLINFO.DAT"), NewGLInfo());
  EXPECT_FALSE(WriteGLInfo());
  // Loading the file it created finds the same bytes, so there is still nothing to write.
  LoadGLInfo();
  EXPECT_FALSE(WriteGLInfo());
}

// 95 records of 63 bytes, each filled with its own byte value, go into 101 slots: slot 0 stays
// zero, slots 1 to 90 take the first 90 records, the last 5 records are dropped and slots 91 to
// 100 are zero.
TEST_F(FileSetTest, InventoryTablesFillTheirSlots) {
  std::string dpmt;
  for (int i = 0; i < 95; ++i) dpmt += std::string(63, static_cast<char>(i + 1));
  Write("ICDPMT.DAT", dpmt);
  LoadICDpmt();
  ASSERT_EQ(ICDpmt.size(), 101u * 63u);
  EXPECT_EQ(ICDpmt.substr(0, 63), std::string(63, '\0'));           // slot 0
  EXPECT_EQ(ICDpmt.substr(63, 90 * 63), dpmt.substr(0, 90 * 63));  // 90 records
  EXPECT_EQ(ICDpmt.substr(91 * 63), std::string(10 * 63, '\0'));

  // A missing ICSUBW.DAT is created with the main warehouse.
  LoadICSubw();
  EXPECT_EQ(Read("ICSUBW.DAT"), DefaultICSubwRecords());
  // The table in memory starts with an empty slot 0, so the 150 default records begin at offset
  // 141.
  EXPECT_EQ(ICSubw.substr(141, 150 * 141), DefaultICSubwRecords());
  // An existing one is read as it is, and never written.
  std::string subw(3 * 141, 'w');
  Write("ICSUBW.DAT", subw);
  fault_.Reset();
  LoadICSubw();
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(ICSubw.substr(141, subw.size()), subw);
  // The 3 records fill slots 1 to 3, and slots 4 to 150, 147 of them, are zero.
  EXPECT_EQ(ICSubw.substr(4 * 141), std::string(147 * 141, '\0'));
  // An empty one leaves the default in slot 1, in memory only.
  Write("ICSUBW.DAT", "");
  LoadICSubw();
  EXPECT_EQ(ICSubw.substr(141, 141), DefaultICSubwRecords().substr(0, 141));
  EXPECT_EQ(Read("ICSUBW.DAT"), "");
  // Releasing the tables empties both strings, so the next load starts again from nothing.
  ReleaseICTables();
  EXPECT_TRUE(ICDpmt.empty());
  EXPECT_TRUE(ICSubw.empty());
}

TEST_F(FileSetTest, RecordsThatWereNeverLoadedAreNeverWritten) {
  // A start-up that stopped early leaves later records unloaded: writing
  // them back would empty the files.
  for (const char* name : {"GLINFO.DAT", "ICINFO.DAT", "ARINFO.DAT", "BIINFO.DAT", "GLBOOK.DAT"}) {
    Write(name, "keep");
  }
  // Cleared globals stand for records that were never loaded; each write-back must return false,
  // and every file keeps its "keep" bytes.
  GLInfo.clear();
  ICInfo.clear();
  ARInfo.clear();
  BIInfo.clear();
  GLBook.clear();
  EXPECT_FALSE(WriteGLBook());
  EXPECT_FALSE(WriteGLInfo());
  EXPECT_FALSE(WriteARInfo());
  EXPECT_FALSE(WriteICInfo());
  EXPECT_FALSE(WriteBIInfo());
  EXPECT_EQ(Writes(), 0);
  for (const char* name : {"GLINFO.DAT", "ICINFO.DAT", "ARINFO.DAT", "BIINFO.DAT", "GLBOOK.DAT"}) {
    EXPECT_EQ(Read(name), "keep") << name;
  }
}

TEST_F(FileSetTest, AnInfoFileThatCannotBeReadStopsWithAnErrorAndIsKept) {
  std::string r = NewICInfo();
  SetText(r, icinfo::kCompanyName, 100, "KEEP");
  Write("ICINFO.DAT", r);
  // Reads fail with an I/O error, so the load throws, and the write-back after it must leave the
  // file alone.
  fault_.FailFrom(isam::OsCall::kRead, 1, isam::kOsIoError);
  EXPECT_THROW(LoadICInfo(), FileIoError);
  EXPECT_FALSE(WriteICInfo());  // a close sequence after it writes nothing
  fault_.Reset();
  EXPECT_EQ(Read("ICINFO.DAT"), r);
  EXPECT_EQ(Writes(), 0);
}

}  // namespace
}  // namespace datafiles
