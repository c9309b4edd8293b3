// The run in-process, with the lock question provoked: data that stays
// locked by another workstation makes the access layer ask; No stops the
// import before the next line, the AR import does not start, no completion
// is reported, and the close sequence still runs, once.
#include <filesystem>

#include <gtest/gtest.h>

#include "access/myfiler.h"
#include "app/demo.h"
#include "app/program.h"
#include "app_test_util.h"
#include "config/myconfig.h"
#include "datafiles/invfile.h"
#include "datafiles/text.h"
#include "index_reader.h"
#include "base/os.h"
#include "base/os_fault.h"
#include "tests/support/scratch.h"
#include "tests/support/scripted_ui.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class RunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new apptest::ScratchDir();
    testing_support::SetEnv("APPDATA", env_->path().c_str());
    testing_support::SetEnv("TEMP", env_->path().c_str());
    config::SettleFolders();
    config::ResetSettings();
    ASSERT_EQ(CreateDemoCommand(env_->File("demo")), 0);
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    start_ = isam::CurrentOs().CurrentDirectory();
    data_ = scratch_.File("DATA");
    fs::copy(env_->File("demo/DATADEMO"), data_, fs::copy_options::recursive);
  }
  void TearDown() override { isam::CurrentOs().SetCurrentDirectory(start_); }

  std::string Vendor(const std::string& code) {
    const std::string dat = apptest::ReadFile(data_ + "/ICFILE01.DAT");
    const auto trees = apptest::ReadIndex(apptest::ReadFile(data_ + "/ICFILE01.IX"),
                                         apptest::KeyLengths(datafiles::kICFile01));
    for (const auto& e : trees[0].entries)
      if (e.key == code)
        return datafiles::GetText(dat.substr(static_cast<std::size_t>(e.record) * datafiles::product::kRecordLength,
                                             datafiles::product::kRecordLength),
                                  datafiles::product::kVendor, 30);
    return "?";
  }

  static apptest::ScratchDir* env_;
  apptest::ScratchDir scratch_;
  std::string data_;
  std::string start_;
};
apptest::ScratchDir* RunTest::env_ = nullptr;

TEST_F(RunTest, LockQuestionAnsweredNoStopsTheRunAndClosesOnce) {
  struct Case {
    std::vector<bool> answers;  // to the lock question, in order
  } cases[] = {{{false}}, {{true, false}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.size());
    fs::remove_all(data_);
    fs::copy(env_->File("demo/DATADEMO"), data_, fs::copy_options::recursive);
    apptest::WriteFile(scratch_.File("ic.txt"), "P0051,LOCKED,,,,\nP0052,NEVER,,,,\n");
    apptest::WriteFile(scratch_.File("ar.txt"), "C0001,2,NEVER\n");
    testing_support::ScriptedUi ui;
    for (bool a : c.answers) ui.QueueAnswer(a);
    filer::ResetProgramClosing();
    StartCompany(data_);
    RunResult result;
    {
      // Every byte-range lock is refused, on a clock that does not wait.
      isam::FaultOs fault;
      fault.UseVirtualClock();
      isam::ScopedOs scoped(&fault);
      fault.FailFrom(isam::OsCall::kLock, 1, isam::kOsLockViolation);
      result = RunImports(',', scratch_.File("ic.txt"), scratch_.File("ar.txt"));
    }
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.completed());
    EXPECT_EQ(ui.Questions().size(), c.answers.size());
    for (const auto& q : ui.Questions())
      EXPECT_NE(q.find(") มีการล็อคข้อมูลซ้อนกัน. โปรดลองใหม่อีกครั้ง?"), std::string::npos) << q;
    EXPECT_EQ(result.ic.read, 1);  // stopped before the next line
    EXPECT_EQ(result.ar.read, 0);  // the AR import never started
    EXPECT_TRUE(filer::ProgramClosing());
    EXPECT_TRUE(CompanyOpen());
    EXPECT_TRUE(CloseSequence());
    EXPECT_FALSE(CompanyOpen());
    EXPECT_TRUE(CloseSequence());  // once only
    EXPECT_NE(Vendor("P0051"), "LOCKED");
    EXPECT_NE(Vendor("P0052"), "NEVER");
    isam::CurrentOs().SetCurrentDirectory(start_);
  }
}

}  // namespace
}  // namespace app
