// The counting layer: every call it forwards is counted by kind, and it
// changes nothing of what the layer below does.
#include "base/os_count.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/os_fault.h"

namespace isam {
namespace {

namespace fs = std::filesystem;

// Stands below the counting layer and reports a version whose windows flag is set, so the test can
// tell that GetSystemVersion is forwarded rather than answered by CountingOs itself.
class Versioned : public FaultOs {
 public:
  SystemVersion GetSystemVersion() override { return {true, true, 10, 0}; }
};

TEST(CountingOs, CountsEachCallByKindAndForwardsIt) {
  // The process id keeps parallel runs apart, and remove_all clears whatever an earlier run left
  // behind.
  const fs::path dir = fs::temp_directory_path() / ("os_count_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Versioned below;
  // Every call made on os goes through the counter and then on to below.
  CountingOs os(&below);
  const std::string path = (dir / "A.DAT").string();

  Handle h = kInvalidHandle;
  ASSERT_EQ(os.Create(path, &h), kOsOk);
  std::size_t done = 0;
  ASSERT_EQ(os.WriteAt(h, 0, "abcd", 4, &done), kOsOk);
  char buf[4];
  ASSERT_EQ(os.ReadAt(h, 0, buf, 4, &done), kOsOk);
  ASSERT_EQ(os.ReadAt(h, 2, buf, 2, &done), kOsOk);
  std::uint64_t length = 0;
  ASSERT_EQ(os.Length(h, &length), kOsOk);
  EXPECT_EQ(length, 4u);
  ASSERT_EQ(os.Lock(h, 0, 1), kOsOk);
  ASSERT_EQ(os.Unlock(h, 0, 1), kOsOk);
  ASSERT_EQ(os.Close(h), kOsOk);
  EXPECT_TRUE(os.FileExists(path));
  EXPECT_EQ(os.FileSize(path), 4);
  ASSERT_EQ(os.Delete(path), kOsOk);
  os.SleepMs(0);
  (void)os.NowMs();

  // Counts returns a snapshot; the calls made later leave c unchanged, and Since uses it as the
  // base.
  const FileCallCounts c = os.Counts();
  EXPECT_EQ(c[FileCall::kOpen], 1u);
  EXPECT_EQ(c[FileCall::kWrite], 1u);
  EXPECT_EQ(c[FileCall::kRead], 2u);
  EXPECT_EQ(c[FileCall::kLength], 1u);
  EXPECT_EQ(c[FileCall::kLock], 1u);
  EXPECT_EQ(c[FileCall::kUnlock], 1u);
  EXPECT_EQ(c[FileCall::kClose], 1u);
  // FileExists and FileSize are both path queries; Create counts as an open and Delete as other,
  // which gives the totals above.
  EXPECT_EQ(c[FileCall::kPathQuery], 2u);
  EXPECT_EQ(c[FileCall::kOther], 1u);
  EXPECT_EQ(c.Total(), 11u);  // sleeping and the clock are no file calls
  // Everything reached the layer below.
  EXPECT_EQ(below.Calls(OsCall::kRead), 2);
  EXPECT_EQ(below.Calls(OsCall::kDelete), 1);
  EXPECT_TRUE(os.GetSystemVersion().windows);
  // Calls with a default in the interface reach the layer below too.
  EXPECT_EQ(os.RealPath(dir.string()), fs::canonical(dir).string());
  std::vector<std::string> names;
  EXPECT_EQ(os.ListDirectory(dir.string(), &names), kOsOk);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(os.IsSymbolicLink(dir.string()));
  const FileCallCounts later = os.Counts();
  // RealPath, ListDirectory and IsSymbolicLink add one path query each, so the difference from c
  // is 3.
  EXPECT_EQ(later.Since(c).Total(), 3u);
  EXPECT_EQ(later.Since(c)[FileCall::kPathQuery], 3u);

  // The total comes first, then the kinds in this fixed order.
  EXPECT_EQ(c.Describe(),
            "11 (read 2, write 1, lock 1, unlock 1, length 1, open 1, close 1, path 2, other 1)");
  os.ResetCounts();
  EXPECT_EQ(os.Counts().Total(), 0u);
  EXPECT_EQ(FileCallCounts().Describe(), "0");
  fs::remove_all(dir);
}

TEST(CountingOs, TheProcessCounterCountsTheCallsOfTheLayerInUse) {
  // Before InstallFileCallCounter has run, the process counter reports zero.
  EXPECT_EQ(ProcessFileCalls().Total(), 0u);  // not installed yet
  InstallFileCallCounter();
  const FileCallCounts before = ProcessFileCalls();
  EXPECT_FALSE(CurrentOs().FileExists("/no/such/file/anywhere"));
  EXPECT_EQ(ProcessFileCalls().Since(before)[FileCall::kPathQuery], 1u);
  // The installed counter keeps its counts, so the difference from before grows to 2 rather than
  // starting over.
  InstallFileCallCounter();  // a second install changes nothing
  EXPECT_FALSE(CurrentOs().FileExists("/no/such/file/anywhere"));
  EXPECT_EQ(ProcessFileCalls().Since(before)[FileCall::kPathQuery], 2u);
}

}  // namespace
}  // namespace isam
