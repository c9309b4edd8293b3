// Output files: a failure on the way leaves the target as it was and no
// temporary file behind.
#include "app/output_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "base/os_fault.h"

namespace {

namespace fs = std::filesystem;

// For each case, a disk-full failure is placed at a write, the flush or the rename. Commit must
// then report that error, keep the old target contents and leave no ".part" file behind.
TEST(OutputFile, AFailureOnTheWayLeavesTheTargetAsItWas) {
  struct Case {
    const char* what;
    isam::OsCall call;
  } cases[] = {{"a write", isam::OsCall::kWrite},
               {"the flush", isam::OsCall::kFlush},
               {"the rename", isam::OsCall::kRename}};
  apptest::ScratchDir dir;
  const std::string target = dir.File("summary.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apptest::WriteFile(target, "the old summary");
    isam::FaultOs fault;
    // fault is declared before scoped, so fault is destroyed after it.
    isam::ScopedOs scoped(&fault);
    app::OutputFile out;
    ASSERT_EQ(out.Open(target, {}), "");
    // The fault is armed only after Open has succeeded, so only the later calls meet it.
    fault.FailFrom(c.call, 1, isam::kOsDiskFull);
    // The first write is larger than one buffer, so data reaches the OS before Commit is called.
    out.Write(std::string(100000, 'x'));  // more than one buffer
    out.Write("the end\n");
    const std::string why = out.Commit();
    EXPECT_NE(why.find(isam::OsErrorText(isam::kOsDiskFull)), std::string::npos) << why;
    EXPECT_EQ(apptest::ReadFile(target), "the old summary");
    EXPECT_FALSE(fs::exists(target + ".part"));
  }
  // Without a fault the whole text arrives.
  app::OutputFile out;
  ASSERT_EQ(out.Open(target, {}), "");
  out.Write(std::string(100000, 'x'));
  out.Write("the end\n");
  EXPECT_EQ(out.Commit(), "");
  EXPECT_EQ(apptest::ReadFile(target), std::string(100000, 'x') + "the end\n");
}

// Destroying the file without calling Commit must neither create the target nor leave a temporary
// file, so the directory stays empty.
TEST(OutputFile, AnAbandonedFileLeavesNothing) {
  apptest::ScratchDir dir;
  const std::string target = dir.File("changes.txt");
  {
    app::OutputFile out;
    ASSERT_EQ(out.Open(target, {}), "");
    out.Write("half");
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
