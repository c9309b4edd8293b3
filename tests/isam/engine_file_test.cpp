// Engine file primitives over the OS layer: the status mapping, short
// transfers, the flush fall-back, and the region-lock table with its retry
// policy in both modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/engine_file.h"
#include "base/os_fault.h"
#include "isam/status.h"
#include "tests/isam/engine_fixture.h"

namespace {

using isam::EngineError;
using isam::EngineOk;
using isam::OsCall;

// Each row gives one operating-system error code and the statuses expected when it is mapped for
// open, create, delete and a read or write; 10140 appears wherever an operation has no status of
// its own for that code.
TEST(StatusMapping, OperatingSystemErrorsMapToStatusCodes) {
  struct Case {
    int os;
    std::int32_t open, create, del, io;
  };
  for (const Case& c : {Case{2, 9903, 10140, 9903, 10140}, Case{3, 9900, 9900, 9900, 10140},
                        Case{53, 9900, 9900, 9900, 10140}, Case{4, 9901, 9901, 10140, 10140},
                        Case{12, 9908, 10140, 10140, 10140}, Case{6, 10140, 10140, 10140, 9904},
                        Case{5, 10140, 10140, 10140, 10140},
                        // A read or write meeting another's byte-range lock
                        // (mandatory on Windows) is a lock conflict.
                        Case{32, 10140, 10140, 10140, 10397}, Case{33, 10140, 10140, 10140, 10397}}) {
    EXPECT_EQ(isam::MapOpenError(c.os), c.open) << c.os;
    EXPECT_EQ(isam::MapCreateError(c.os), c.create) << c.os;
    EXPECT_EQ(isam::MapDeleteError(c.os), c.del) << c.os;
    EXPECT_EQ(isam::MapIoError(c.os), c.io) << c.os;
  }
}

class EngineFileTest : public isam_test::EngineTest {
 protected:
  // A buffer count of 0 leaves the engine stopped; tests that use the region table start it
  // themselves.
  EngineFileTest() : EngineTest(0) {}
  void SetUp() override {
    EngineTest::SetUp();
    f_.name = "FILE.BIN";
    isam::ClearStatus();
    ASSERT_TRUE(isam::CreateEngineFile(f_));
    // Every test starts from a 10-byte file holding the digits.
    ASSERT_TRUE(isam::WriteAt(f_, 0, 10, "0123456789"));
  }
  void TearDown() override {
    isam::ClearStatus();
    isam::CloseEngineFile(f_);
    // Clears the region entries, so counts from one test never carry into the next.
    isam::ResetRegionTable();
    EngineTest::TearDown();
  }
  isam::EngineFile f_;
};

TEST_F(EngineFileTest, ShortTransfersAndTruncation) {
  char buf[16];
  EXPECT_FALSE(isam::ReadAt(f_, 5, 6, buf));  // one byte past the end
  EXPECT_EQ(EngineError, 10070);
  isam::ClearStatus();
  // A one-byte read starting at the end gets nothing and is also a short read.
  EXPECT_FALSE(isam::ReadAt(f_, 10, 1, buf));
  EXPECT_EQ(EngineError, 10070);
  isam::ClearStatus();
  {
    isam::FaultOs fault;
    isam::ScopedOs use(&fault);
    // The first write transfers only 3 of its 5 bytes, which is reported as 10075 rather than
    // success.
    fault.ShortNth(OsCall::kWrite, 1, 3);
    EXPECT_FALSE(isam::WriteAt(f_, 0, 5, "abcde"));
    EXPECT_EQ(EngineError, 10075);
    isam::ClearStatus();
    fault.FailNth(OsCall::kRead, 1, isam::kOsInvalidHandle);
    EXPECT_FALSE(isam::ReadAt(f_, 0, 1, buf));
    EXPECT_EQ(EngineError, 9904);
    // The first failure of an operation is the one reported.
    EXPECT_FALSE(isam::ReadAt(f_, 0, 1, buf));
    EXPECT_EQ(EngineError, 9904);
  }
  isam::ClearStatus();
  // The file is truncated at the offset, so its 10 bytes become 4.
  EXPECT_TRUE(isam::WriteAt(f_, 4, 0, nullptr));  // length 0 truncates
  EXPECT_EQ(isam::FileLength(f_), 4);
}

TEST_F(EngineFileTest, BytesLockedElsewhereAreALockConflict) {
  isam::FaultOs fault;
  isam::ScopedOs use(&fault);
  char buf[4];
  // Reads and writes are checked in turn, each after its own injected lock violation.
  for (const OsCall call : {OsCall::kRead, OsCall::kWrite}) {
    fault.FailNth(call, 1, isam::kOsLockViolation);
    EXPECT_FALSE(call == OsCall::kRead ? isam::ReadAt(f_, 0, 4, buf) : isam::WriteAt(f_, 0, 4, "abcd"));
    EXPECT_EQ(EngineError, 10397);
    EXPECT_EQ(isam::ErrorClass(), 2) << "retried by the caller";
    isam::ClearStatus();
  }
}

TEST_F(EngineFileTest, FlushFallsBackToReopeningOutsideNetMode) {
  isam::FaultOs fault;
  isam::ScopedOs use(&fault);
  // Injects a too-many-open-files failure into the next flush.
  fault.FailNth(OsCall::kFlush, 1, isam::kOsTooManyOpenFiles);
  bool reopened = false;
  // Outside net mode the flush recovers by reopening the file and reports this through reopened;
  // the handle stays usable for reads.
  EXPECT_TRUE(isam::FlushEngineFile(f_, false, &reopened));
  EXPECT_TRUE(reopened);
  EXPECT_TRUE(f_.is_open());
  char buf[10];
  EXPECT_TRUE(isam::ReadAt(f_, 0, 10, buf));
  fault.FailNth(OsCall::kFlush, 1, isam::kOsTooManyOpenFiles);
  // In net mode the same failure is not recovered and gives 10150.
  EXPECT_FALSE(isam::FlushEngineFile(f_, true, &reopened));
  EXPECT_EQ(EngineError, 10150);
  isam::ClearStatus();
  // Any other flush failure gets no fall-back and maps to 10140.
  fault.FailNth(OsCall::kFlush, 1, isam::kOsIoError);
  EXPECT_FALSE(isam::FlushEngineFile(f_, false, &reopened));
  EXPECT_EQ(EngineError, 10140);
}

TEST_F(EngineFileTest, RegionsAreCountedPerHandleAndStart) {
  // In single-user mode the table is kept without operating-system locks.
  ASSERT_EQ(isam::StartEngine(isam::kSingleUser, 8), 8);
  const isam::Handle h = f_.handle;
  // Entries are keyed by handle and start. A repeat with the same length raises the use count,
  // another length at the same start is refused, and another start makes a new entry.
  EXPECT_TRUE(isam::LockRegion(h, 100, 4, 0, 64));
  EXPECT_TRUE(isam::LockRegion(h, 100, 4, 0, 64));
  EXPECT_FALSE(isam::LockRegion(h, 100, 5, 0, 64));  // same start, other length
  EXPECT_TRUE(isam::LockRegion(h, 50, 4, 0, 64));
  EXPECT_EQ(isam::RegionUseCount(h, 100), 2u);
  // An unlock must match both the start and the length of an entry.
  EXPECT_FALSE(isam::UnlockRegion(h, 100, 5));
  EXPECT_FALSE(isam::UnlockRegion(h, 101, 4));
  EXPECT_TRUE(isam::UnlockRegion(h, 100, 4));
  EXPECT_EQ(isam::RegionUseCount(h, 100), 1u);
  EXPECT_TRUE(isam::UnlockRegion(h, 100, 4));
  EXPECT_EQ(isam::RegionUseCount(h, 100), 0u);
  // A count that is already zero leaves nothing to unlock.
  EXPECT_FALSE(isam::UnlockRegion(h, 100, 4));
  EXPECT_TRUE(isam::UnlockAllRegions(h));
  EXPECT_EQ(isam::RegionUseCount(h, 50), 0u);
  // The table is bounded.
  int taken = 0;
  while (taken < 5000 && isam::LockRegion(h, static_cast<std::uint32_t>(taken), 1, 0, 64)) ++taken;
  // Locks of 1 byte at starts 0, 1, 2 and so on fill the table at 4000 entries, and the next one
  // is refused.
  EXPECT_EQ(taken, 4000);
  EXPECT_TRUE(isam::UnlockAllRegions(h));
}

TEST_F(EngineFileTest, NetModeRetriesWithinTheTimeOut) {
  ASSERT_EQ(isam::StartEngine(isam::kNetMode, 8), 8);
  isam::EngineFile a, b;
  a.name = b.name = "SHARED.BIN";
  ASSERT_TRUE(isam::CreateEngineFile(a));
  ASSERT_TRUE(isam::CloseEngineFile(a));
  // Two handles on one file, so b meets the operating-system lock taken through a.
  ASSERT_TRUE(isam::OpenEngineFile(a, true, false));
  ASSERT_TRUE(isam::OpenEngineFile(b, true, false));
  // a now holds region 3 with a use count of 2.
  EXPECT_TRUE(isam::LockRegion(a.handle, 3, 1, 0, 64));
  EXPECT_TRUE(isam::LockRegion(a.handle, 3, 1, 0, 64));
  {
    isam::FaultOs fault;
    isam::ScopedOs use(&fault);
    // The virtual clock lets the retry loop sleep without taking real time.
    fault.UseVirtualClock();
    // With 768 and 64, b tries 768 / 64 = 12 times, with 11 sleeps between the tries, before
    // giving up.
    EXPECT_FALSE(isam::LockRegion(b.handle, 3, 1, 768, 64));
    EXPECT_EQ(fault.Calls(OsCall::kLock), 12);
    EXPECT_EQ(fault.Calls(OsCall::kSleep), 11);
    fault.Reset();
    // With 0 in place of 768, there is a single try and no sleep.
    EXPECT_FALSE(isam::LockRegion(b.handle, 3, 1, 0, 64));
    EXPECT_EQ(fault.Calls(OsCall::kLock), 1);
    EXPECT_EQ(fault.Calls(OsCall::kSleep), 0);
  }
  // One unlock of two leaves the lock held; closing the file releases it
  // whatever its use count.
  EXPECT_TRUE(isam::UnlockRegion(a.handle, 3, 1));
  EXPECT_FALSE(isam::LockRegion(b.handle, 3, 1, 0, 64));
  EXPECT_TRUE(isam::LockRegion(a.handle, 3, 1, 0, 64));
  EXPECT_TRUE(isam::CloseEngineFile(a));
  EXPECT_TRUE(isam::LockRegion(b.handle, 3, 1, 0, 64));
  EXPECT_TRUE(isam::CloseEngineFile(b));
}

TEST_F(EngineFileTest, SingleUserModeTakesNoOperatingSystemLock) {
  ASSERT_EQ(isam::StartEngine(isam::kSingleUser, 8), 8);
  isam::FaultOs fault;
  isam::ScopedOs use(&fault);
  // Even with waiting figures given, single-user locks are only counted in the table.
  EXPECT_TRUE(isam::LockRegion(f_.handle, 3, 1, 3072, 64));
  EXPECT_TRUE(isam::UnlockRegion(f_.handle, 3, 1));
  EXPECT_EQ(fault.Calls(OsCall::kLock), 0);
  EXPECT_EQ(fault.Calls(OsCall::kUnlock), 0);
}

}  // namespace
