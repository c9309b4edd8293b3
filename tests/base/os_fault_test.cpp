// The fault-injecting OS layer: counting, failing chosen calls, short
// transfers and the virtual clock.
#include <string>

#include <gtest/gtest.h>

#include "base/os_fault.h"
#include "tests/support/scratch.h"

namespace isam {
namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

// Each test starts with an eight-byte file opened through FaultOs, so every test has one kOpen
// call on record; TearDown closes through PlatformOs instead of os.
class OsFaultTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string file = dir.File("F.DAT");
  FaultOs os;
  Handle h = kInvalidHandle;
  void SetUp() override {
    WriteFile(file, "abcdefgh");
    ASSERT_EQ(os.Open(file, OpenOptions{}, &h), kOsOk);
  }
  void TearDown() override {
    if (h != kInvalidHandle) PlatformOs().Close(h);
  }
  // The buffer holds 16 bytes, so n must not exceed 16.
  int Read(std::uint64_t off, std::size_t n, std::size_t* done) {
    char buf[16];
    return os.ReadAt(h, off, buf, n, done);
  }
};

TEST_F(OsFaultTest, FailsTheNthCallOnly) {
  // Only the second read fails; the first and third pass through, and the failed one is still
  // counted, giving three reads.
  os.FailNth(OsCall::kRead, 2, kOsIoError);
  std::size_t done = 0;
  EXPECT_EQ(Read(0, 4, &done), kOsOk);
  EXPECT_EQ(Read(0, 4, &done), kOsIoError);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(Read(0, 4, &done), kOsOk);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(os.Calls(OsCall::kRead), 3);
  EXPECT_EQ(os.Calls(OsCall::kWrite), 0);
  EXPECT_EQ(os.Calls(OsCall::kOpen), 1);
}

TEST_F(OsFaultTest, FailsEveryCallFromTheNth) {
  // From the second lock on, every lock fails; Reset clears the armed failure and the counts, so
  // only the lock made after it is counted.
  os.FailFrom(OsCall::kLock, 2, kOsLockViolation);
  EXPECT_EQ(os.Lock(h, 0, 1), kOsOk);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(os.Lock(h, 10, 1), kOsLockViolation);
  os.Reset();
  EXPECT_EQ(os.Lock(h, 10, 1), kOsOk) << "Reset disarms";
  EXPECT_EQ(os.Calls(OsCall::kLock), 1);
}

TEST_F(OsFaultTest, FailedCallsAreNotForwarded) {
  os.FailNth(OsCall::kWrite, 1, kOsDiskFull);
  os.FailNth(OsCall::kDelete, 1, kOsAccessDenied);
  // Starts at 9 so the test shows that a failed call sets it back to 0.
  std::size_t done = 9;
  EXPECT_EQ(os.WriteAt(h, 0, "XY", 2, &done), kOsDiskFull);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(testing_support::ReadFile(file), "abcdefgh");
  EXPECT_EQ(os.Delete(dir.File("nothing")), kOsAccessDenied);
  Handle bad;
  os.FailNth(OsCall::kOpen, 1, kOsTooManyOpenFiles);
  EXPECT_EQ(os.Open(file, OpenOptions{}, &bad), kOsTooManyOpenFiles);
  EXPECT_EQ(bad, kInvalidHandle);
}

TEST_F(OsFaultTest, ShortTransfers) {
  // Only the first read is cut to 3 bytes and only the first write to 1; the later read is not
  // affected and returns all 8.
  os.ShortNth(OsCall::kRead, 1, 3);
  os.ShortNth(OsCall::kWrite, 1, 1);
  std::size_t done = 0;
  EXPECT_EQ(Read(0, 8, &done), kOsOk);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(os.WriteAt(h, 0, "XY", 2, &done), kOsOk);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(testing_support::ReadFile(file), "Xbcdefgh");
  EXPECT_EQ(Read(0, 8, &done), kOsOk);
  EXPECT_EQ(done, 8u);
}

TEST_F(OsFaultTest, VirtualClockDoesNotWait) {
  // The clock starts at 5000 and each SleepMs only adds to it: 1000 sleeps of 3,600,000 ms move it
  // forward by 3,600,000,000 ms at once.
  os.UseVirtualClock(5000);
  EXPECT_EQ(os.NowMs(), 5000u);
  for (int i = 0; i < 1000; ++i) os.SleepMs(3600 * 1000);  // would be 1000 hours
  EXPECT_EQ(os.NowMs(), 5000u + 3600ull * 1000 * 1000);
  EXPECT_EQ(os.SleptMs(), 3600ull * 1000 * 1000);
  EXPECT_EQ(os.Calls(OsCall::kSleep), 1000);
}

TEST_F(OsFaultTest, ScopedOsInstallsAndRestores) {
  Os* before = &CurrentOs();
  {
    // Installs os as the current layer for this block only; leaving the block puts the previous
    // layer back.
    ScopedOs scoped(&os);
    EXPECT_EQ(&CurrentOs(), &os);
    os.FailNth(OsCall::kFlush, 1, kOsIoError);
    EXPECT_EQ(CurrentOs().Flush(h), kOsIoError);
  }
  EXPECT_EQ(&CurrentOs(), before);
}

}  // namespace
}  // namespace isam
