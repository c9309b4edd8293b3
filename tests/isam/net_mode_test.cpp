// Net mode inside one process: two opens of one fileblock are two users with
// their own slots, locks and caches. Byte-range locks are mandatory
// throughout, as on Windows: a user never reads or writes bytes that the
// other has locked, except where the engine expects a lock conflict. Covers registration, refresh and
// publication, the lock statuses, record locks, repair of an invalid area,
// single-user behaviour, dialog files of other programs, and the dirty mark
// after a failed key change.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/journal_format.h"
#include "isam/net_area.h"
#include "base/os_fault.h"
#include "isam/verify.h"
#include "tests/isam/proc_support.h"
#include "tests/support/scratch.h"

namespace isam {
namespace {

using proc_support::Key;
using proc_support::ReadBytes;
using proc_support::WriteBytes;
using testing_support::ScratchDir;

// Fileblock NET: record length 40, key 1 (10 characters, unique), key 2
// (6 characters, duplicates) and 7 keys more, so that a slot has 2 bytes.
class NetMode : public ::testing::Test {
 protected:
  static constexpr int kKeys = 9;

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    name_ = dir_ / "NET";
    ASSERT_EQ(StartEngine(kSingleUser, 16), 16);
    KeyTable keys;
    keys.keys[0] = {10, false};
    keys.keys[1] = {6, true};
    for (int k = 2; k < kKeys; ++k) keys.keys[k] = {4, false};
    CreateFileblock(name_, 40, kKeys, keys);
    ASSERT_TRUE(EngineOk) << EngineError;
    FileblockRef fb = nullptr;
    OpenFileblock(fb, name_, {});
    ASSERT_TRUE(EngineOk);
    std::vector<char> rec(40, 0);
    for (int i = 1; i <= 10; ++i) {
      std::int32_t r;
      NewRecord(fb, r);
      WriteRecord(fb, r, rec.data());
    }
    for (int i = 0; i < 200; ++i) AddKey(fb, 1, 1 + i % 10, Key(2 * i));  // two levels
    ASSERT_TRUE(EngineOk) << EngineError;
    CloseFileblock(fb);
    StopEngine();
  }
  void TearDown() override {
    for (FileblockRef* fb : {&a_, &b_}) {
      if (*fb != nullptr) CloseFileblock(*fb);
    }
    StopEngine();
  }
  void Start(std::uint8_t mode = kNetMode) { ASSERT_GT(StartEngine(mode, 32), 0); }
  void Open(FileblockRef& fb, bool net = true, bool lock_free = false, bool save = false) {
    OpenFileblock(fb, name_,
                  {.read_only = lock_free, .lock_free_read_only = lock_free, .save_mode = save,
                   .net = net});
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  std::string Path(const char* ext) const { return name_ + ext; }
  // Slots 1..count of the area that carry no news.
  int QuietSlots() const {
    std::vector<std::uint8_t> d = ReadBytes(Path(".DIA"));
    const std::uint16_t m = SlotWidth(kKeys);
    int quiet = 0;
    for (int s = 1; s <= kNetSlotCount; ++s) {
      if (SlotBits::FromBytes(&d[SlotOffset(s, m)], m).Empty()) ++quiet;
    }
    return quiet;
  }
  std::uint8_t DirtyMark() const { return ReadBytes(Path(".DAT"))[20]; }

  ScratchDir dir_;
  testing_support::HeldFilesOs held_;
  MandatoryLockOs windows_locks_{&held_};
  ScopedOs mandatory_{&windows_locks_};
  std::string name_;
  FileblockRef a_ = nullptr, b_ = nullptr;
};

TEST_F(NetMode, TwoUsersGetSlotsAndSeeEachOthersChanges) {
  Start();
  Open(a_);
  // The first open made a 1000-slot area in which every other user would
  // refresh everything.
  std::vector<std::uint8_t> dia = ReadBytes(Path(".DIA"));
  const std::uint16_t m = SlotWidth(kKeys);
  ASSERT_EQ(m, 2);
  ASSERT_EQ(dia.size(), 3u + AreaLength(kNetSlotCount, m));
  EXPECT_EQ(dia[1] | (dia[2] << 8), 2000);
  EXPECT_EQ(QuietSlots(), 1);
  // The second open needs no exclusive use: the area is valid.
  Open(b_);
  std::int32_t r = 0;
  FindKey(b_, 1, r, Key(10));  // B caches the path to K00010
  ASSERT_TRUE(EngineOk) << EngineError;
  const int quiet_before = QuietSlots();
  EXPECT_EQ(quiet_before, 2);  // A's and B's slots

  LockFileblock(a_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_TRUE(IsFileblockLocked(a_));
  EXPECT_FALSE(IsFileblockLocked(b_));
  for (int i = 0; i < 100; ++i) AddKey(a_, 1, 3, Key(2 * i + 1));  // splits pages B has cached
  ASSERT_TRUE(EngineOk) << EngineError;
  UnlockFileblock(a_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_FALSE(IsFileblockLocked(a_));
  EXPECT_EQ(DirtyMark(), 0);
  EXPECT_EQ(QuietSlots(), 1);  // only A's own slot

  // B's next read refreshes from its slot and clears it.
  for (int i = 0; i < 100; ++i) {
    FindKey(b_, 1, r, Key(2 * i + 1));
    ASSERT_TRUE(EngineOk) << i << ": " << EngineError;
    EXPECT_EQ(r, 3);
  }
  EXPECT_EQ(QuietSlots(), 2);
  // B's change reaches A's slot (quiet until now) as key 2 and the summary.
  auto quiet = [&] {
    std::vector<int> q;
    dia = ReadBytes(Path(".DIA"));
    for (int s = 1; s <= kNetSlotCount; ++s) {
      if (SlotBits::FromBytes(&dia[SlotOffset(s, m)], m).Empty()) q.push_back(s);
    }
    return q;
  };
  const std::vector<int> before = quiet();
  ASSERT_EQ(before.size(), 2u);
  LockFileblock(b_);
  AddKey(b_, 2, 4, "X");
  UnlockFileblock(b_);
  const std::vector<int> after = quiet();
  ASSERT_EQ(after.size(), 1u);
  const int slot_a = after[0] == before[0] ? before[1] : before[0];
  SlotBits news = SlotBits::FromBytes(&dia[SlotOffset(slot_a, m)], m);
  SlotBits want;
  want.Set(2);
  want.Set(SummaryBit(kKeys));
  EXPECT_EQ(std::vector<std::uint8_t>(news.bytes(), news.bytes() + m),
            std::vector<std::uint8_t>(want.bytes(), want.bytes() + m));
  FindKey(a_, 2, r, "X");
  EXPECT_EQ(r, 4);
  EXPECT_EQ(CheckFileblock(a_), std::vector<std::string>{});
}

// A user skips writing a key header that its change left as it was on
// disk. What it knows of the disk must follow the other users' published
// changes: after B removes the key A added, A's next add must write the
// header although it matches what A itself wrote before.
TEST_F(NetMode, AKeyHeaderIsWrittenWhenAnotherUserChangedIt) {
  Start();
  Open(a_);
  Open(b_);
  auto change = [](FileblockRef fb, bool add, std::int32_t record, const std::string& key) {
    LockFileblock(fb);
    ASSERT_TRUE(EngineOk) << EngineError;
    if (add) {
      AddKey(fb, 1, record, key);
    } else {
      DeleteKey(fb, 1, record, key);
    }
    ASSERT_TRUE(EngineOk) << EngineError;
    UnlockFileblock(fb);
    ASSERT_TRUE(EngineOk) << EngineError;
  };
  change(a_, true, 5, "NEW");
  change(b_, false, 5, "NEW");
  change(a_, true, 6, "NEW");
  // A delete and add of one key in one lock leaves the header unchanged.
  LockFileblock(a_);
  DeleteKey(a_, 1, 6, "NEW");
  AddKey(a_, 1, 6, "NEW");
  UnlockFileblock(a_);
  ASSERT_TRUE(EngineOk) << EngineError;
  change(b_, false, 1, Key(0));
  CloseFileblock(a_);
  CloseFileblock(b_);
  FileblockRef c = nullptr;
  Open(c);
  EXPECT_EQ(CheckFileblock(c), std::vector<std::string>{});
  FileStat st;
  GetFileStat(c, st);
  EXPECT_EQ(st.keys[0].stored_entries, 200);
  std::int32_t r = 0;
  FindKey(c, 1, r, "NEW");
  EXPECT_EQ(r, 6);
  CloseFileblock(c);
}

TEST_F(NetMode, LockStatusesBetweenTwoUsers) {
  Start();
  Open(a_);
  Open(b_);
  FaultOs os(&CurrentOs());
  os.UseVirtualClock();
  ScopedOs scoped(&os);
  LockFileblock(a_);
  ASSERT_TRUE(EngineOk);
  LockFileblock(a_);  // already held: nothing to do
  EXPECT_TRUE(EngineOk);

  struct Case {
    const char* what;
    std::int32_t status;
    std::uint64_t waited;  // virtual ms
  };
  std::vector<std::pair<Case, std::function<void()>>> cases;
  std::int32_t r = 0;
  std::vector<char> rec(40);
  const std::uint64_t t0 = os.SleptMs();
  LockFileblock(b_);
  EXPECT_EQ(EngineError, 10330);
  EXPECT_EQ(os.SleptMs() - t0, 3072u - 64u);  // 48 tries, 47 sleeps
  const std::uint64_t t1 = os.SleptMs();
  FindKey(b_, 1, r, Key(0));
  EXPECT_EQ(EngineError, 10399);
  EXPECT_EQ(os.SleptMs() - t1, 768u - 64u);  // 12 tries, 11 sleeps
  ReadRecord(b_, 1, rec.data());
  EXPECT_EQ(EngineError, 10399);
  ReadRecord(b_, 1, rec.data(), true);  // no lock asked for
  EXPECT_TRUE(EngineOk);
  AddKey(b_, 1, 1, "NEW");
  EXPECT_EQ(EngineError, 10398);
  WriteRecord(b_, 1, rec.data());
  EXPECT_EQ(EngineError, 10398);
  // The lock holder reads and writes without read locks.
  FindKey(a_, 1, r, Key(0));
  EXPECT_TRUE(EngineOk);
  WriteRecord(a_, 1, rec.data());
  EXPECT_TRUE(EngineOk);
  UnlockFileblock(a_);
  UnlockFileblock(a_);  // not locked: nothing to do
  EXPECT_TRUE(EngineOk);
  FindKey(b_, 1, r, Key(0));
  EXPECT_TRUE(EngineOk);
  LockFileblock(b_);
  EXPECT_TRUE(EngineOk);
  UnlockFileblock(b_);
}

TEST_F(NetMode, RecordLocks) {
  Start();
  Open(a_);
  Open(b_);
  FaultOs os(&CurrentOs());
  os.UseVirtualClock();
  ScopedOs scoped(&os);
  LockRecord(a_, 3);
  LockRecord(a_, 3);  // held once
  ASSERT_TRUE(EngineOk);
  LockRecord(b_, 3);
  EXPECT_EQ(EngineError, 10335);
  LockRecord(b_, 4);  // another record
  EXPECT_TRUE(EngineOk);
  UnlockRecord(a_, 3);
  EXPECT_TRUE(EngineOk);
  LockRecord(b_, 3);
  EXPECT_TRUE(EngineOk) << "one unlock releases a record locked twice";
  UnlockRecord(a_, 99);  // not held
  EXPECT_TRUE(EngineOk);
  LockRecord(b_, -1);
  EXPECT_EQ(EngineError, 10335);
  // Close releases every record lock.
  CloseFileblock(b_);
  ASSERT_TRUE(EngineOk);
  LockRecord(a_, 3);
  LockRecord(a_, 4);
  EXPECT_TRUE(EngineOk);
}

// The one read of bytes another user may lock: a record under its record
// lock. Windows refuses it; the engine reports a lock conflict, which the
// access layer retries, and every other record reads as usual.
TEST_F(NetMode, ReadingARecordAnotherUserLockedIsALockConflict) {
  Start();
  Open(a_);
  Open(b_);
  std::vector<char> rec(40, 'r'), got(40);
  LockFileblock(a_);
  WriteRecord(a_, 3, rec.data());
  UnlockFileblock(a_);
  LockRecord(a_, 3);
  ASSERT_TRUE(EngineOk);
  const int refused = windows_locks_.Refused();
  for (bool no_lock : {false, true}) {
    ReadRecord(b_, 3, got.data(), no_lock);
    EXPECT_EQ(EngineError, 10397);
    EXPECT_EQ(ErrorClass(), 2);
  }
  EXPECT_EQ(windows_locks_.Refused(), refused + 2);
  ReadRecord(b_, 4, got.data());
  EXPECT_TRUE(EngineOk);
  ReadRecord(a_, 3, got.data());  // the holder reads its own record
  EXPECT_TRUE(EngineOk);
  UnlockRecord(a_, 3);
  ReadRecord(b_, 3, got.data());
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(got, rec);
}

// The one-try locks fail at once where the waiting ones wait; the test for
// other users sees every other open (another process or, here, another open
// in this one), never the own registration, and nothing in single-user mode.
TEST_F(NetMode, OneTryLocksAndOthersHavingTheFileblockOpen) {
  Start();
  Open(a_);
  EXPECT_FALSE(OthersHaveOpen(a_));
  EXPECT_TRUE(EngineOk);
  Open(b_);
  EXPECT_TRUE(OthersHaveOpen(a_));
  EXPECT_TRUE(OthersHaveOpen(b_));
  FaultOs os;
  os.UseVirtualClock();
  {
    ScopedOs scoped(&os);
    LockFileblock(a_);
    LockRecord(a_, 3);
    ASSERT_TRUE(EngineOk);
    os.Reset();
    TryLockFileblock(b_);
    EXPECT_EQ(EngineError, 10330);
    TryLockRecord(b_, 3);
    EXPECT_EQ(EngineError, 10335);
    EXPECT_EQ(os.Calls(OsCall::kLock), 2);  // one try each
    EXPECT_EQ(os.SleptMs(), 0u);
    TryLockRecord(b_, 4);
    EXPECT_TRUE(EngineOk);
    UnlockRecord(b_, 4);
    // The test of a record lock takes nothing.
    os.Reset();
    TestRecordLock(b_, 3);
    EXPECT_EQ(EngineError, 10335);
    TestRecordLock(b_, 5);
    EXPECT_TRUE(EngineOk);
    TestRecordLock(a_, 3);  // its own
    EXPECT_TRUE(EngineOk);
    EXPECT_EQ(os.Calls(OsCall::kLock), 2);
    LockRecord(a_, 5);
    EXPECT_TRUE(EngineOk);
    UnlockRecord(a_, 5);
    UnlockRecord(a_, 3);
    UnlockFileblock(a_);
    TryLockFileblock(b_);
    EXPECT_TRUE(EngineOk);
    EXPECT_TRUE(IsFileblockLocked(b_));
    // The test for others does not disturb the holder of the lock.
    EXPECT_TRUE(OthersHaveOpen(b_));
    EXPECT_TRUE(IsFileblockLocked(b_));
    UnlockFileblock(b_);
  }
  CloseFileblock(b_);
  ASSERT_TRUE(EngineOk);
  EXPECT_FALSE(OthersHaveOpen(a_));
  CloseFileblock(a_);
  StopEngine();

  Start(kSingleUser);
  Open(a_);
  EXPECT_FALSE(OthersHaveOpen(a_));
  EXPECT_TRUE(EngineOk);
}

TEST_F(NetMode, OpeningAFileblockInUseNeedsAValidArea) {
  Start();
  Open(a_);
  const std::vector<std::uint8_t> area = ReadBytes(Path(".DIA"));
  // A dialog file that is clean, or needs repair, may only be taken over by
  // a user who has the fileblock alone.
  for (std::vector<std::uint8_t> dia : {std::vector<std::uint8_t>{0}, std::vector<std::uint8_t>{0, 1, 0, 0}}) {
    WriteBytes(Path(".DIA"), dia);
    OpenFileblock(b_, name_, {.net = true});
    EXPECT_EQ(EngineError, 10360);
    EXPECT_EQ(b_, nullptr);
    EXPECT_EQ(ErrorClass(), 2);
  }
  WriteBytes(Path(".DIA"), area);
  Open(b_);
}

TEST_F(NetMode, AllSlotsTaken) {
  Start();
  // An area of 2 slots, as another program may have made it.
  std::vector<std::uint8_t> dia(3 + AreaLength(2, SlotWidth(kKeys)), 0);
  dia[1] = 2000 & 0xFF;
  dia[2] = 2000 >> 8;
  WriteBytes(Path(".DIA"), dia);
  FileblockRef c = nullptr;
  Open(a_);
  Open(b_);
  OpenFileblock(c, name_, {.net = true});
  EXPECT_EQ(EngineError, 10306);
  EXPECT_EQ(c, nullptr);
  CloseFileblock(a_);
  OpenFileblock(c, name_, {.net = true});
  EXPECT_TRUE(EngineOk) << "a slot is free again after close";
  CloseFileblock(c);
  EXPECT_EQ(ReadBytes(Path(".DIA")).size(), dia.size()) << "the area was used unchanged";
}

TEST_F(NetMode, AreaOfMoreSlotsThanRegistrationsIsMadeAnew) {
  std::vector<std::uint8_t> dia(3 + AreaLength(0, SlotWidth(kKeys)) * 70001u, 0);
  dia[1] = 2000 & 0xFF;
  dia[2] = 2000 >> 8;
  WriteBytes(Path(".DIA"), dia);
  Start();
  Open(a_);
  EXPECT_EQ(ReadBytes(Path(".DIA")).size(), 3u + AreaLength(kNetSlotCount, SlotWidth(kKeys)));
}

TEST_F(NetMode, InvalidAreaIsRepairedByTheNextReader) {
  Start();
  Open(a_);
  Open(b_);
  // Another program in save mode took the lock, committed (cut the file to
  // its reserved byte) and journalled the root of key 1 before it died with
  // the root page half rewritten.
  const std::vector<std::uint8_t> ix = ReadBytes(Path(".IX"));
  std::int32_t root;
  std::memcpy(&root, &ix[16], 4);
  std::int32_t row = 0;  // the row length: sum of the page lengths
  row += 6 + 62 * (10 + 9);
  row += 6 + 62 * (6 + 9);
  row += 7 * (6 + 62 * (4 + 9));
  const std::size_t at = static_cast<std::size_t>(root) * row;
  const std::uint16_t count = static_cast<std::uint16_t>(ix[at] | (ix[at + 1] << 8));
  std::vector<std::uint8_t> journal{0};
  EncodePageEntry(&ix[at], 10, 1, root, &journal);
  WriteBytes(Path(".DIA"), journal);
  std::vector<std::uint8_t> damaged = ix;
  ASSERT_GE(count, 2);
  for (std::size_t i = 6; i < 6 + 19u * count; ++i) damaged[at + i] = 0x5A;  // its items
  WriteBytes(Path(".IX"), damaged);

  std::int32_t r = 0;
  FindKey(b_, 1, r, Key(0));
  ASSERT_TRUE(EngineOk) << EngineError;
  const std::vector<std::uint8_t> replayed = ReadBytes(Path(".IX"));
  ASSERT_EQ(replayed.size(), ix.size());
  for (std::size_t i = 0; i < ix.size(); ++i) {
    ASSERT_EQ(replayed[i], ix[i]) << "the journal was not replayed at " << i << " (root page at " << at << ")";
  }
  std::vector<std::uint8_t> dia = ReadBytes(Path(".DIA"));
  ASSERT_EQ(dia.size(), 3u + AreaLength(kNetSlotCount, SlotWidth(kKeys)));
  EXPECT_EQ(dia[1] | (dia[2] << 8), 2000);
  // A is told to re-read everything.
  FindKey(a_, 1, r, Key(2));
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(CheckFileblock(a_), std::vector<std::string>{});

  // The same under the fileblock lock; a journal that is only the reserved
  // byte has nothing to replay.
  WriteBytes(Path(".DIA"), {0});
  LockFileblock(a_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ReadBytes(Path(".DIA")).size(), dia.size());
  UnlockFileblock(a_);
  // An area cut short, its tag intact, is repaired as well: publishing into
  // it would fail.
  dia = ReadBytes(Path(".DIA"));
  WriteBytes(Path(".DIA"), std::vector<std::uint8_t>(dia.begin(), dia.begin() + 40));
  LockFileblock(a_);
  ASSERT_TRUE(EngineOk) << EngineError;
  AddKey(a_, 1, 1, "CUT");
  UnlockFileblock(a_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ReadBytes(Path(".DIA")).size(), dia.size());
  FindKey(b_, 1, r, "CUT");
  EXPECT_EQ(r, 1);
  // An unknown tag cannot be replayed.
  WriteBytes(Path(".DIA"), {0, 0x39, 0x05, 0, 0});
  FindKey(b_, 1, r, Key(0));
  EXPECT_EQ(EngineError, 10180);
}

TEST_F(NetMode, SingleUserModeKeepsAOneSlotArea) {
  Start(kSingleUser);
  Open(a_);
  // Files are not shared in single-user mode.
  OpenFileblock(b_, name_, {.net = true});
  EXPECT_NE(EngineError, 0);
#ifndef _WIN32
  // (Windows lets nobody read a file opened without sharing: checked after
  // the close below.)
  const std::vector<std::uint8_t> dia = ReadBytes(Path(".DIA"));
  ASSERT_EQ(dia.size(), 3u + SlotWidth(kKeys));
  EXPECT_EQ(dia[1] | (dia[2] << 8), 2000);
#endif
  LockFileblock(a_);
  EXPECT_TRUE(IsFileblockLocked(a_));
  LockRecord(a_, 1);
  LockRecord(a_, 2);
  EXPECT_TRUE(EngineOk);
  AddKey(a_, 1, 1, "ONE");
  EXPECT_TRUE(EngineOk);
  std::int32_t r = 0;
  FindKey(a_, 1, r, "ONE");
  EXPECT_EQ(r, 1);
  UnlockFileblock(a_);
  EXPECT_TRUE(EngineOk);
#ifndef _WIN32
  EXPECT_EQ(ReadBytes(Path(".DIA")).size(), dia.size());
#endif
  CloseFileblock(a_);
  EXPECT_EQ(DirtyMark(), 0);
  {
    const std::vector<std::uint8_t> closed = ReadBytes(Path(".DIA"));
    ASSERT_EQ(closed.size(), 3u + SlotWidth(kKeys));
    EXPECT_EQ(closed[1] | (closed[2] << 8), 2000);
  }
  // A one-slot area is valid in single-user mode, but needs repair in net mode.
  StopEngine();
  Start(kNetMode);
  Open(a_);
  EXPECT_EQ(ReadBytes(Path(".DIA")).size(), 3u + AreaLength(kNetSlotCount, SlotWidth(kKeys)));
  FindKey(a_, 1, r, "ONE");
  EXPECT_EQ(r, 1);
}

TEST_F(NetMode, LockFreeReaderTakesNoSlotAndNoLock) {
  Start();
  Open(a_);
  const std::vector<std::uint8_t> area = ReadBytes(Path(".DIA"));
  Open(b_, true, true);
  LockFileblock(a_);
  std::int32_t r = 0;
  FindKey(b_, 1, r, Key(4));  // no read lock: not held off by the writer
  EXPECT_TRUE(EngineOk) << EngineError;
  LockFileblock(b_);          // nothing to do for a lock-free reader
  EXPECT_TRUE(EngineOk);
  EXPECT_FALSE(IsFileblockLocked(b_));
  UnlockFileblock(a_);
  CloseFileblock(b_);
  EXPECT_EQ(ReadBytes(Path(".DIA")), area);
  // A lock-free reader of a clean dialog file writes no area into it.
  CloseFileblock(a_);
  WriteBytes(Path(".DIA"), {0});
  Open(b_, true, true);
  FindKey(b_, 1, r, Key(4));
  EXPECT_TRUE(EngineOk) << EngineError;
  CloseFileblock(b_);
  EXPECT_EQ(ReadBytes(Path(".DIA")), std::vector<std::uint8_t>{0});
  // A lock-free reader refuses a journal it may not replay.
  WriteBytes(Path(".DIA"), {0, 0xE8, 0x03});
  OpenFileblock(b_, name_, {.read_only = true, .lock_free_read_only = true, .net = true});
  EXPECT_EQ(EngineError, 10440);
}

// ---- a failed key change keeps the fileblock marked --------------------------

struct FailCase {
  const char* what;
  std::uint8_t mode;  // engine net type
  bool net_flag;
  OsCall call;        // the call that fails
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.what; }

class FailedChange : public NetMode, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedChange, DirtyMarkSurvivesUnlockFlushAndClose) {
  const FailCase& c = GetParam();
  const std::vector<std::uint8_t> dat = ReadBytes(Path(".DAT")), ix = ReadBytes(Path(".IX"));
  Start(c.mode);
  int failures = 0;
  for (int n = 1; n < 40; ++n) {
    for (bool add : {true, false}) {
      WriteBytes(Path(".DAT"), dat);
      WriteBytes(Path(".IX"), ix);
      std::filesystem::remove(Path(".DIA"));
      Open(a_, c.net_flag);
      FaultOs os(&CurrentOs());
      ScopedOs scoped(&os);
      LockFileblock(a_);
      ASSERT_TRUE(EngineOk);
      os.FailNth(c.call, n, kOsIoError);
      // Inserting a key between the first two and deleting the first one
      // change the leftmost leaf and its parent.
      if (add) {
        AddKey(a_, 1, 1, Key(1));
      } else {
        DeleteKey(a_, 1, 1, Key(0));
      }
      const bool failed = !EngineOk;
      const std::string what = std::string(c.what) + (add ? ", add" : ", delete") +
                               ", failing call " + std::to_string(n);
      os.Reset();
      UnlockFileblock(a_);
      FlushFileblock(a_);
      CloseFileblock(a_);
      ASSERT_TRUE(EngineOk) << what << ": " << EngineError;
      EXPECT_EQ(DirtyMark(), failed ? 1 : 0) << what;
      if (!failed) continue;
      ++failures;
      OpenFileblock(a_, name_, {.net = c.net_flag});
      EXPECT_EQ(EngineError, 10010) << what;
      ASSERT_EQ(a_, nullptr);
    }
  }
  EXPECT_GT(failures, 2) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FailedChange,
    ::testing::Values(FailCase{"single-user, write", kSingleUser, false, OsCall::kWrite},
                      FailCase{"single-user, read", kSingleUser, false, OsCall::kRead},
                      FailCase{"single-user net flag, write", kSingleUser, true, OsCall::kWrite},
                      FailCase{"net, write", kNetMode, true, OsCall::kWrite},
                      FailCase{"net, read", kNetMode, true, OsCall::kRead}),
    [](const ::testing::TestParamInfo<FailCase>& info) {
      std::string s;
      for (const char* p = info.param.what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) s += *p;
      }
      return s;
    });

TEST_F(NetMode, AnotherUsersLaterChangesKeepTheDirtyMark) {
  Start();
  Open(a_);
  Open(b_);
  {
    FaultOs os(&CurrentOs());
    ScopedOs scoped(&os);
    LockFileblock(a_);
    os.FailNth(OsCall::kRead, 1, kOsIoError);  // A's insert fails half-way
    AddKey(a_, 1, 1, Key(1));
    EXPECT_FALSE(EngineOk);
    os.Reset();
    UnlockFileblock(a_);
    ASSERT_TRUE(EngineOk);
  }
  EXPECT_EQ(DirtyMark(), 1);
  // B changes the fileblock successfully afterwards: its publication must
  // not clear A's mark.
  LockFileblock(b_);
  AddKey(b_, 1, 2, "B");
  UnlockFileblock(b_);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(DirtyMark(), 1);
  CloseFileblock(a_);
  CloseFileblock(b_);
  EXPECT_EQ(DirtyMark(), 1);
  OpenFileblock(a_, name_, {.net = true});
  EXPECT_EQ(EngineError, 10010);
}

// SetDirtyMark marks a change before its first write, once per publication,
// and only under the fileblock lock; the publication that releases the lock
// clears it. KeepDirtyMark keeps it through publications, also another
// user's, and the close. Both with and without save mode (whose journal
// covers one key change, not a record and its keys).
TEST_F(NetMode, DirtyMarkOfAChangeAndItsPublication) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save mode" : "no save mode");
    const std::vector<std::uint8_t> dat = ReadBytes(Path(".DAT")), ix = ReadBytes(Path(".IX"));
    Start();
    Open(a_, true, false, save);
    Open(b_, true, false, save);
    SetDirtyMark(a_);
    EXPECT_EQ(EngineError, 10398) << "without the fileblock lock";
    EXPECT_EQ(DirtyMark(), 0);
    std::vector<char> rec(40, 'x');
    {
      FaultOs os;
      ScopedOs scoped(&os);
      LockFileblock(a_);
      SetDirtyMark(a_);
      EXPECT_EQ(DirtyMark(), 1);
      const int writes = os.Calls(OsCall::kWrite);
      SetDirtyMark(a_);  // once per publication
      WriteRecord(a_, 3, rec.data());
      DeleteKey(a_, 1, 2, Key(2));
      AddKey(a_, 1, 2, Key(3));
      ASSERT_TRUE(EngineOk) << EngineError;
      EXPECT_EQ(DirtyMark(), 1);
      EXPECT_GE(os.Calls(OsCall::kWrite), writes + 1);
      UnlockFileblock(a_);
      ASSERT_TRUE(EngineOk) << EngineError;
    }
    EXPECT_EQ(DirtyMark(), 0);
    // A change that could not be put back: the mark stays, whoever publishes.
    LockFileblock(a_);
    KeepDirtyMark(a_);
    EXPECT_EQ(DirtyMark(), 1);
    UnlockFileblock(a_);
    EXPECT_EQ(DirtyMark(), 1);
    LockFileblock(b_);
    SetDirtyMark(b_);
    WriteRecord(b_, 4, rec.data());
    UnlockFileblock(b_);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(DirtyMark(), 1);
    CloseFileblock(a_);
    CloseFileblock(b_);
    EXPECT_EQ(DirtyMark(), 1);
    OpenFileblock(a_, name_, {.save_mode = save, .net = true});
    EXPECT_EQ(EngineError, 10010);
    StopEngine();
    WriteBytes(Path(".DAT"), dat);
    WriteBytes(Path(".IX"), ix);
  }
}

// The operating-system error of a failed file call is kept beside the
// status, with the file; a lock conflict carries none.
TEST_F(NetMode, OperatingSystemErrorIsKeptBesideTheStatus) {
  Start();
  Open(a_);
  Open(b_);
  {
    FaultOs os;
    ScopedOs scoped(&os);
    LockFileblock(a_);
    os.FailNth(OsCall::kWrite, 1, kOsDiskFull);
    SetDirtyMark(a_);
    EXPECT_EQ(EngineError, 10397);  // the status as the engine maps it
    EXPECT_EQ(EngineOsError, kOsDiskFull);
    EXPECT_EQ(std::filesystem::path(EngineOsFile).filename(), "NET.DAT");
    std::vector<char> rec(40);
    ReadRecord(a_, 1, rec.data());
    EXPECT_TRUE(EngineOk);
    EXPECT_EQ(EngineOsError, 0) << "cleared with the status";
    LockRecord(a_, 5);
    ASSERT_TRUE(EngineOk);
    os.UseVirtualClock();
    LockRecord(b_, 5);
    EXPECT_EQ(EngineError, 10335);
    EXPECT_EQ(EngineOsError, 0) << "a lock conflict is no operating-system error";
    UnlockRecord(a_, 5);
    UnlockFileblock(a_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  // Kept through the clean-up of a failed open.
  CloseFileblock(b_);
  FaultOs os;
  ScopedOs scoped(&os);
  os.FailFrom(OsCall::kOpen, 1, kOsAccessDenied);
  OpenFileblock(b_, name_, {.net = true});
  EXPECT_EQ(EngineError, 10355);
  EXPECT_EQ(EngineOsError, kOsAccessDenied);
  EXPECT_EQ(std::filesystem::path(EngineOsFile).filename(), "NET.DIA");
}

// Makes the dialog file as another workstation would, just before this
// process's own create, and refuses that create as a file held open.
class RacingCreateOs : public FaultOs {
 public:
  using FaultOs::FaultOs;
  int Create(const std::string& path, Handle* h) override {
    if (!raced_ && path.size() > 4 && path.compare(path.size() - 4, 4, ".DIA") == 0) {
      raced_ = true;
      Handle other;
      if (FaultOs::Create(path, &other) == kOsOk) {
        const std::uint8_t reserved = 0;
        std::size_t done = 0;
        FaultOs::WriteAt(other, 0, &reserved, 1, &done);
        FaultOs::Close(other);
      }
      return kOsSharingViolation;
    }
    return FaultOs::Create(path, h);
  }

 private:
  bool raced_ = false;
};

TEST_F(NetMode, FirstOpensAtOnceBothGetTheDialogFile) {
  ASSERT_FALSE(std::filesystem::exists(Path(".DIA")));
  Start();
  RacingCreateOs os(&CurrentOs());
  ScopedOs scoped(&os);
  Open(a_);
  EXPECT_EQ(ReadBytes(Path(".DIA")).size(), 3u + AreaLength(kNetSlotCount, SlotWidth(kKeys)));
}

TEST_F(NetMode, RefusedKeyChangesLeaveTheFileClean) {
  Start();
  Open(a_);
  LockFileblock(a_);
  struct Case {
    const char* what;
    bool add;
    std::string key;
    std::int32_t status;
  };
  const Case cases[] = {{"duplicate", true, Key(0), 10230},
                        {"not found", false, Key(1), 10220},
                        {"too long", true, "ELEVENCHARS", 10125}};
  for (const Case& c : cases) {
    if (c.add) {
      AddKey(a_, 1, 1, c.key);
    } else {
      DeleteKey(a_, 1, 1, c.key);
    }
    EXPECT_EQ(EngineError, c.status) << c.what;
  }
  UnlockFileblock(a_);
  CloseFileblock(a_);
  EXPECT_EQ(DirtyMark(), 0);
  Open(a_);
}

}  // namespace
}  // namespace isam
