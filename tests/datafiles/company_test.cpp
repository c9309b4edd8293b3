// Whole company directories through the access layer and the engine: the
// start-up and close sequences of the file sets on a new company and on a
// copy of the independent fixture company, and records added with keys.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/myfiler.h"
#include "datafiles/company_files.h"
#include "datafiles/new_company.h"
#include "datafiles/real10.h"
#include "datafiles/record_file.h"
#include "datafiles/text.h"
#include "isam/engine.h"
#include "base/os_fault.h"
#include "isam/verify.h"
#include "tests/datafiles/test_util.h"
#include "tests/support/scripted_ui.h"
#include "base/cp874.h"
#include "ui/program_end.h"

namespace datafiles {
namespace {

namespace fs = std::filesystem;

const char* const kWholeFiles[] = {"GLINFO.DAT", "ICINFO.DAT", "ARINFO.DAT", "BIINFO.DAT",
                                   "GLBOOK.DAT", "ICDPMT.DAT", "ICSUBW.DAT", "ARTYPE.DAT"};

struct FileState {
  std::string bytes;
  fs::file_time_type written;
};

std::map<std::string, FileState> WholeFileStates(const std::string& dir) {
  std::map<std::string, FileState> out;
  for (const char* name : kWholeFiles) {
    std::string path = dir + "/" + name;
    out[name] = FileState{dftest::ReadFile(path), fs::last_write_time(path)};
  }
  return out;
}

// Walks every key of a fileblock and compares its entries with what the
// key builder makes of every record in use.
void ExpectIndexMatchesBuilder(isam::FileblockRef fb, filer::KeyBuilder builder, int key_count) {
  std::vector<bool> free;
  isam::CollectFreeRecords(fb, free);
  ASSERT_TRUE(isam::EngineOk);
  std::vector<std::string> images(free.size());
  std::size_t in_use = 0;
  for (std::size_t r = 1; r < free.size(); ++r) {
    if (free[r]) continue;
    filer::FetchRecord(fb, static_cast<std::int32_t>(r), images[r]);
    ASSERT_TRUE(filer::FilerSuccess) << r;
    ++in_use;
  }
  for (int key = 1; key <= key_count; ++key) {
    std::vector<std::pair<std::string, std::int32_t>> walked, built;
    isam::WalkKey(fb, static_cast<std::uint16_t>(key), [&](std::int32_t record, const std::string& text) {
      walked.emplace_back(text, record);
      return true;
    });
    ASSERT_TRUE(isam::EngineOk) << key;
    for (std::size_t r = 1; r < free.size(); ++r) {
      if (!free[r]) built.emplace_back(builder(images[r], key), static_cast<std::int32_t>(r));
    }
    std::sort(built.begin(), built.end());
    EXPECT_EQ(walked.size(), in_use) << "key " << key;
    EXPECT_EQ(walked, built) << "key " << key;  // the walk is in key order, ties by record
  }
}

// Records the file names the file sets open and close, in order: a
// fileblock's files (.DAT, .IX, .DIA) count as its name.
class RecordingOs : public isam::FaultOs {
 public:
  int Open(const std::string& path, const isam::OpenOptions& opt, isam::Handle* h) override {
    int rc = FaultOs::Open(path, opt, h);
    if (rc == isam::kOsOk) Note(opened, path, *h);
    return rc;
  }
  int Create(const std::string& path, isam::Handle* h) override {
    int rc = FaultOs::Create(path, h);
    if (rc == isam::kOsOk) Note(opened, path, *h);
    return rc;
  }
  int Close(isam::Handle h) override {
    auto it = names_.find(h);
    if (it != names_.end()) {
      Append(closed, it->second);
      names_.erase(it);
    }
    return FaultOs::Close(h);
  }
  std::vector<std::string> opened, closed;

 private:
  static std::string Name(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    if (name.find("FILE0") != std::string::npos) name = name.substr(0, name.find('.'));
    // A missing whole-record file is made under this name and renamed.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0) name.resize(name.size() - 4);
    return name;
  }
  static void Append(std::vector<std::string>& list, const std::string& name) {
    if (list.empty() || list.back() != name) list.push_back(name);
  }
  void Note(std::vector<std::string>& list, const std::string& path, isam::Handle h) {
    names_[h] = Name(path);
    Append(list, Name(path));
  }
  std::map<isam::Handle, std::string> names_;
};

// Key 2 the same for every record: a unique key that refuses the second.
std::string SameKeyTwo(const std::string& image, int key) {
  return key == 2 ? std::string("SAME") : BuildProductKey(image, key);
}

class CompanyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    filer::ResetProgramClosing();
    ASSERT_GT(isam::StartEngine(isam::kNetMode, 500), 0) << isam::EngineError;
  }
  void TearDown() override {
    isam::StopEngine();
    SetDataDirectory("");
  }

  dftest::ScratchDir dir_;
  testing_support::ScriptedUi ui_;
};

TEST_F(CompanyTest, ANewCompanyOpensComparesAndClosesWithoutWritingAnything) {
  const std::string name = ui::Utf8ToCp874("บริษัท ตัวอย่าง จำกัด");
  CreateEmptyCompany(dir_.path(), name, "01/01/2567");
  for (const FileblockLayout* spec : CompanyFileblocks()) {
    EXPECT_TRUE(fs::exists(dir_.File(std::string(spec->name) + ".DAT"))) << spec->name;
  }
  auto before = WholeFileStates(dir_.path());
  EXPECT_EQ(before["GLBOOK.DAT"].bytes.size(), 30u * 270u);
  EXPECT_EQ(before["ARTYPE.DAT"].bytes.size(), 60u * 52u);
  EXPECT_EQ(before["ICSUBW.DAT"].bytes, DefaultICSubwRecords());

  SetDataDirectory(dir_.path());
  OpenCompanyFiles(0);
  for (isam::FileblockRef fb : {ICFile01, ICFile02, ICFile03, ICFile04, ICFile06, ARFile01, ARFile02,
                                ARFile03, ARFile04, GLFile01, BIFile01, BIFile02, BIFile03}) {
    EXPECT_NE(fb, nullptr);
  }
  EXPECT_EQ(isam::RecordLength(ICFile01), 3411);
  EXPECT_EQ(isam::KeyCount(ARFile02), 6);
  EXPECT_TRUE(CompanyNamesMatch(ARInfo, ICInfo));
  EXPECT_TRUE(PeriodStartsMatch(ARInfo, ICInfo));
  EXPECT_EQ(GetText(ICInfo, icinfo::kCompanyName, 255), name);
  CloseCompanyFiles();
  EXPECT_EQ(ICFile01, nullptr);
  EXPECT_EQ(BIFile03, nullptr);

  auto after = WholeFileStates(dir_.path());
  for (const char* file : kWholeFiles) {
    EXPECT_EQ(after[file].bytes, before[file].bytes) << file;
    EXPECT_EQ(after[file].written, before[file].written) << file << " was rewritten";
  }
  EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(CompanyTest, FilesAreOpenedAndClosedInTheirOrder) {
  CreateEmptyCompany(dir_.path(), "ACME", "01/01/2567");
  // Remove one whole file of each kind so that loading writes too.
  fs::remove(dir_.File("ICSUBW.DAT"));
  fs::remove(dir_.File("GLBOOK.DAT"));
  SetDataDirectory(dir_.path());
  RecordingOs os;
  {
    isam::ScopedOs scoped(&os);
    OpenCompanyFiles(0);
    const std::vector<std::string> open_order = {
        "GLINFO.DAT", "ICINFO.DAT", "ARINFO.DAT", "GLFILE01", "GLBOOK.DAT", "ICFILE01",
        "ICFILE02", "ICFILE03", "ICFILE04", "ICFILE06", "ICDPMT.DAT", "ICSUBW.DAT",
        "ARFILE01", "ARFILE02", "ARFILE03", "ARFILE04", "ARTYPE.DAT", "BIFILE01",
        "BIFILE02", "BIFILE03", "BIINFO.DAT"};
    EXPECT_EQ(os.opened, open_order);
    os.closed.clear();
    CloseCompanyFiles();
  }
  // Only the book table (missing at start-up) is written back.
  const std::vector<std::string> close_order = {
      "GLFILE01", "GLBOOK.DAT", "ICFILE01", "ICFILE03", "ICFILE02", "ICFILE04", "ICFILE06",
      "ARFILE01", "ARFILE02", "ARFILE03", "ARFILE04", "BIFILE01", "BIFILE02", "BIFILE03"};
  EXPECT_EQ(os.closed, close_order);
}

TEST_F(CompanyTest, AddedRecordsAreFoundByEveryKey) {
  CreateEmptyCompany(dir_.path(), "ACME", "01/01/2567");
  SetDataDirectory(dir_.path());
  OpenCompanyFiles(0);

  ProductFields p;
  p.code = "P1";
  p.name = ui::Utf8ToCp874("เกาะ ไก่");
  p.vendor = "AB";
  p.vendor_product = "X-1";
  p.price_a = 7;
  std::string image = MakeProductImage(p);
  EXPECT_EQ(GetReal10(image, product::kPriceA), DoubleToReal10(7.0));
  std::int32_t record = 0;
  ASSERT_EQ(AddProductRecord(ICFile01, image, &record), 0);
  EXPECT_EQ(record, 1);
  for (int key = 1; key <= 5; ++key) {
    std::int32_t found = 0;
    isam::FindKey(ICFile01, static_cast<std::uint16_t>(key), found, BuildProductKey(image, key));
    EXPECT_TRUE(isam::EngineOk) << key;
    EXPECT_EQ(found, 1) << key;
  }
  std::string read(product::kRecordLength, '\0');
  isam::ReadRecord(ICFile01, 1, read.data());
  EXPECT_EQ(read, image);

  // A second product with the same code is refused and leaves nothing
  // behind.
  ProductFields dup = p;
  dup.vendor = "OTHER";
  dup.vendor_product = "Y-2";
  dup.name = "Other";
  std::string dup_image = MakeProductImage(dup);
  std::int32_t dup_record = 0;
  EXPECT_NE(AddProductRecord(ICFile01, dup_image, &dup_record), 0);
  EXPECT_EQ(dup_record, 0);
  for (int key : {2, 4, 5}) {
    std::int32_t found = 0;
    isam::FindKey(ICFile01, static_cast<std::uint16_t>(key), found, BuildProductKey(dup_image, key));
    EXPECT_FALSE(isam::EngineOk) << key;
  }
  // A refusal at a later key takes back the keys already added and the
  // record number.
  p.code = "P2";
  const std::string p2 = MakeProductImage(p);
  ASSERT_EQ(AddRecordWithKeys(ICFile01, SameKeyTwo, 5, p2, &record), 0);
  EXPECT_EQ(record, 2);
  p.code = "P3";
  EXPECT_NE(AddRecordWithKeys(ICFile01, SameKeyTwo, 5, MakeProductImage(p), &record), 0);
  std::int32_t found = 0;
  isam::FindKey(ICFile01, 1, found, "P3");
  EXPECT_FALSE(isam::EngineOk);
  ASSERT_EQ(AddProductRecord(ICFile01, MakeProductImage(p), &record), 0);
  EXPECT_EQ(record, 3);
  EXPECT_EQ(AddProductRecord(ICFile01, "short", &record), -1);
  // P2 gets its real key 2 back.
  isam::LockFileblock(ICFile01);
  isam::DeleteKey(ICFile01, 2, 2, "SAME");
  EXPECT_TRUE(isam::EngineOk);
  isam::AddKey(ICFile01, 2, 2, BuildProductKey(p2, 2));
  EXPECT_TRUE(isam::EngineOk);
  isam::UnlockFileblock(ICFile01);
  EXPECT_EQ(isam::CheckFileblock(ICFile01), std::vector<std::string>{});

  CustomerFields c;
  c.code = "C1";
  c.name = ui::Utf8ToCp874("แดง ดี");
  c.salesperson = "S01";
  c.type = 3;
  std::string cimage = MakeCustomerImage(c);
  ASSERT_EQ(AddCustomerRecord(ARFile01, cimage, &record), 0);
  filer::FindRecord(ARFile01, 2, found, BuildCustomerKey(cimage, 2));
  EXPECT_TRUE(filer::FilerSuccess);
  EXPECT_EQ(found, record);
  EXPECT_EQ(static_cast<unsigned char>(cimage[customer::kType]), 3);
  ExpectIndexMatchesBuilder(ICFile01, BuildProductKey, 5);
  ExpectIndexMatchesBuilder(ARFile01, BuildCustomerKey, 2);
  CloseCompanyFiles();
}

TEST_F(CompanyTest, TheFixtureIndexesHoldWhatTheKeyBuildersMake) {
  if (!dftest::HaveFixtures()) GTEST_FAIL() << "no fixtures beside the checkout";
  dftest::CopyFixtureData(dir_.path());
  SetDataDirectory(dir_.path());
  OpenFileblockOf(kICFile01, ICFile01);
  OpenFileblockOf(kARFile01, ARFile01);
  ExpectIndexMatchesBuilder(ICFile01, BuildProductKey, 5);
  ExpectIndexMatchesBuilder(ARFile01, BuildCustomerKey, 2);
  filer::CloseDataFile(ICFile01);
  filer::CloseDataFile(ARFile01);
}

// The independent fixture: a start-up and close with nothing imported
// leaves the whole-record files as the suite leaves them after a run.
// Opening it rolls back the journal of ICFILE02 and repairs the one-slot
// coordination areas.
TEST_F(CompanyTest, TheFixtureCompanyEndsAsTheSuiteLeavesIt) {
  if (!dftest::HaveFixtures()) GTEST_FAIL() << "no fixtures beside the checkout";
  dftest::CopyFixtureData(dir_.path());
  auto before = WholeFileStates(dir_.path());
  SetDataDirectory(dir_.path());
  try {
    OpenCompanyFiles(0);
  } catch (const ui::ProgramEnd& end) {
    for (const auto& m : ui_.Messages()) ADD_FAILURE() << m;
    FAIL() << "start-up ended the program with " << end.exit_code;
  }
  EXPECT_TRUE(CompanyNamesMatch(ARInfo, ICInfo));
  EXPECT_TRUE(PeriodStartsMatch(ARInfo, ICInfo));
  // Products and customers are found by their stored keys.
  std::int32_t record = 0;
  filer::FindRecord(ICFile01, 1, record, "P791375");
  EXPECT_TRUE(filer::FilerSuccess);
  EXPECT_EQ(record, 9);
  CloseCompanyFiles();

  auto after = WholeFileStates(dir_.path());
  const std::string expected = dftest::FixtureCompany() + "/expect/expected/";
  for (const char* file : kWholeFiles) {
    std::string expect = dftest::ReadFile(expected + file);
    if (std::string(file) == "BIINFO.DAT") {
      ASSERT_EQ(after[file].bytes.size(), expect.size());
      expect[biinfo::kOldForm] = after[file].bytes[biinfo::kOldForm];  // configuration
      EXPECT_EQ(after[file].bytes[biinfo::kOldForm], 0);
    } else {
      // Unchanged, so not even rewritten.
      EXPECT_EQ(after[file].written, before[file].written) << file << " was rewritten";
    }
    EXPECT_EQ(after[file].bytes, expect) << file;
  }
}

TEST_F(CompanyTest, AFileblockThatCannotBeOpenedEndsTheProgramAtThatPoint) {
  CreateEmptyCompany(dir_.path(), "ACME", "01/01/2567");
  // ARFILE03.DAT turned into a folder: it can be neither opened nor created.
  fs::remove(dir_.File("ARFILE03.DAT"));
  fs::create_directory(dir_.File("ARFILE03.DAT"));
  auto before = WholeFileStates(dir_.path());
  SetDataDirectory(dir_.path());
  try {
    OpenCompanyFiles(0);
    ADD_FAILURE() << "start-up went on";
  } catch (const ui::ProgramEnd& end) {
    EXPECT_NE(end.exit_code, 0);
  }
  EXPECT_NE(ARFile02, nullptr);   // opened before
  EXPECT_EQ(ARFile03, nullptr);
  EXPECT_EQ(BIFile01, nullptr);   // never reached
  EXPECT_FALSE(ui_.Messages().empty());
  auto after = WholeFileStates(dir_.path());
  EXPECT_EQ(after["ARTYPE.DAT"].written, before["ARTYPE.DAT"].written);
}

}  // namespace
}  // namespace datafiles
