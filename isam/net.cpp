// Net mode and save mode: the states of a shared fileblock and the rules
// that keep its files whole while several workstations use them. This is
// the one statement of those rules; the other files point here by number.
// The coordination area's bytes and the lock regions are in net_area.h, the
// journal's entries in journal_format.h.
//
// A fileblock has net state when it was opened with the net flag; it is
// shared (SharedWithOthers) when the engine also runs in net mode, and only
// then are the byte-range locks real. In single-user mode the same code
// runs: the region-lock table grants every lock at once, no slot is
// registered (own slot 0) and the area has slot 0 only. A lock-free
// read-only fileblock takes no slot and no lock and writes nothing.
//
// States of a fileblock with net state, for one process:
//
//   OPEN              registered in its slot; no lock held; nothing cached
//                     is trusted until the next lock refreshes it.
//   READ-LOCKED       its own slot's read-lock region, for one read
//                     operation, refreshed from its slot on entry.
//   FILEBLOCK-LOCKED  the whole area (every slot) held: nobody else reads
//                     or writes the fileblock. Every change is made here.
//   PUBLISHING        on the way from FILEBLOCK-LOCKED back: changed pages
//                     and headers written, the news put into every other
//                     slot, then the lock released.
//
// Transitions and the functions behind them:
//
//   closed -> OPEN           OpenFileblock (fileblock.cpp, class Opening):
//                            dialog file, open mutex, data and index files,
//                            ClassifyDialog, ExclusiveTest, RegisterSlot,
//                            RollBack of a journal, InitialiseArea
//   OPEN -> READ-LOCKED      TakeOperationReadLock (from EnterOperation), Refresh
//   READ-LOCKED -> OPEN      ReleaseOperationReadLock (from LeaveOperation)
//   OPEN -> FILEBLOCK-LOCKED LockFileblock, TryLockFileblock
//                            (LockFileblockWithin): Refresh, CommitJournal
//                            in save mode, the dirty mark found
//   FILEBLOCK-LOCKED -> PUBLISHING -> OPEN
//                            UnlockFileblock (UnlockFileblockInternal: Publish,
//                            then the release)
//   FILEBLOCK-LOCKED -> PUBLISHING -> FILEBLOCK-LOCKED
//                            FlushFileblock under the lock (Publish alone)
//   OPEN or FILEBLOCK-LOCKED -> closed
//                            CloseFileblock: ReleaseAllRecordLocks,
//                            UnlockFileblockInternal, ReleaseSlot
//
// A caller may keep FILEBLOCK-LOCKED across several operations and publish
// them at once (the access layer's holds over import lines, myfiler.h).
// Record locks (LockRecord, TestRecordLock, UnlockRecord) are apart from
// these states and live until unlocked or closed.
//
// Invariants:
//
//  1. Changes only under the fileblock lock. With net state a record write
//     (unless its caller says no lock is needed), key change, new or freed
//     record and the dirty mark need FILEBLOCK-LOCKED (EnterOperation:
//     kMustBeLocked). The only other writes to a shared dialog file are a
//     reader clearing its own slot and the repair of 8.
//  2. A reader sees a whole publication or none of it: it holds its own
//     slot for each read operation and a writer holds every slot, so each
//     waits for the other, while readers never block each other.
//  3. Nothing cached is trusted across locks. Each read lock and fileblock
//     lock first refreshes from the own slot: the headers of the files
//     another user marked there are read again and their keys' cached
//     pages dropped. A header read again must be as sound as one found at
//     open (ReloadFiles: kFileDefect).
//  4. A publication announces everything it wrote: pages, key headers and
//     the data header reach the files before the bit set of the changed
//     files reaches every other slot, and both before the lock is
//     released. Shared, the modified flag is cleared at the release.
//  5. A failed publication keeps the lock: the others must not read a
//     half-written index (UnlockFileblockInternal; a close reports
//     kCloseBlockedByFileblockLock).
//  6. The dirty mark is 1 on disk from before the first write of a change
//     until the publication, flush or close that completes it: a key change
//     writes it itself (MarkModified; not in save mode, whose journal makes
//     each key change whole), a caller changing a record together with its
//     keys before its first write (SetDirtyMark, in save mode too); once per
//     publication.
//  7. The dirty mark stays set while damaged: a key change that failed half
//     way, a failed rollback, a change the caller could not put back
//     (KeepDirtyMark) or a 1 found when the lock is taken (another user's
//     change was interrupted) makes the fileblock damaged, and no
//     publication, flush or close writes 0 over it; every later open
//     refuses the file with kFileDefect until the index is rebuilt.
//  8. An area that is not valid (another program's save-mode journal over
//     it, or never written) is repaired before use: rolled back, every file
//     read again, the area written anew with every file marked. Under a
//     read lock every other slot is locked for this first.
//  9. The journal is written ahead of the pages: in save mode the
//     before-image of a key header or index page goes to the dialog file
//     before its first change in a key operation, once per operation (so
//     the order of replay does not matter). Not shared, the dialog file is
//     flushed before a journalled page reaches the index file; shared, it
//     is not flushed per operation, as the suite's other programs do.
// 10. The journal is empty between key operations: one that succeeds is
//     committed (the dialog file cut to its reserved byte), one that fails
//     rolled back (kAddKeyRolledBack, kDeleteKeyRolledBack); a rollback that
//     fails damages the fileblock (7) and reports kRepairFailed. With net
//     state the journal and the area share the dialog file: the fileblock
//     lock commits it, the journal lives there while the lock is held, and
//     the publication writes the whole area anew with every file marked.
// 11. Shared, one open at a time lays out or repairs a dialog file: from its
//     classification to its slot and area an open holds the open mutex,
//     and a dialog file that is not a valid area is touched only when the
//     exclusive test finds no other user (kNotExclusive).
// 12. Lock order: a record lock before the fileblock lock. The holder of the
//     fileblock lock never waits for a record lock (its holder may be
//     waiting for ours): it tests it (TestRecordLock) or tries it once
//     (TryLockRecord) and, refused, publishes and lets go first.
#include "isam/net.h"

#include <algorithm>
#include <new>
#include <random>

#include "isam/btree.h"
#include "isam/journal.h"
#include "isam/net_area.h"
#include "isam/page_cache.h"
#include "isam/status.h"

namespace isam {
namespace {

class DialogIo : public AreaIo {
 public:
  explicit DialogIo(Fileblock* fb) : fb_(fb) {}
  bool Read(std::uint32_t offset, std::uint32_t length, std::uint8_t* buf) override {
    return ReadAt(fb_->dialog, offset, length, buf);
  }
  bool Write(std::uint32_t offset, std::uint32_t length, const std::uint8_t* buf) override {
    return WriteAt(fb_->dialog, offset, length, buf);
  }

 private:
  Fileblock* fb_;
};

Handle Dialog(const Fileblock* fb) { return fb->dialog.handle; }

bool TakeOnce(Handle h, const ByteRange& r) {
  return r.length == 0 || LockRegion(h, r.start, r.length, 0, kLockStepMs);
}
bool Release(Handle h, const ByteRange& r) {
  return r.length == 0 || UnlockRegion(h, r.start, r.length);
}

// The start slot of a registration; seeded once from the clock.
std::uint32_t RandomNumber() {
  static std::minstd_rand generator(static_cast<std::uint32_t>(CurrentOs().ClockSeed()));
  return static_cast<std::uint32_t>(generator());
}

bool WriteArea(Fileblock* fb, const SlotBits& bits) {
  const NetState* n = fb->net;
  DialogIo io(fb);
  return PublishToSlots(io, n->slot_count, n->m, n->own_slot, fb->key_count, bits);
}

// Reads again the headers of the files marked in `bits` and forgets the
// cached pages of the keys among them.
bool ReloadFiles(Fileblock* fb, const SlotBits& bits) {
  if (bits.Test(0) && !ReadDataHeader(fb)) return false;
  std::int64_t index_length = -1;
  for (int k = 1; k <= fb->key_count; ++k) {
    if (!bits.Test(k)) continue;
    DropPages(fb, k);
    if (!ReadKeyHeader(fb, k)) return false;
    Descriptor& d = fb->desc[k];
    if (index_length < 0) {
      index_length = FileLength(fb->index);
      if (!EngineOk) return false;
    }
    // A header another user wrote must be as sound as one found at open
    // before the tree walks trust it, and every allocated page must have its
    // row in the file.
    const std::uint64_t rows_needed = (static_cast<std::uint64_t>(d.allocated) + 1) *
                                      static_cast<std::uint64_t>(fb->row_length);
    if (!KeyHeaderIsSound(KeyHeaderOf(d)) ||
        rows_needed > static_cast<std::uint64_t>(index_length)) {
      Fail(Status::kFileDefect);
      return false;
    }
    d.path_valid = false;
    d.depth = 0;
    fb->index_rows = std::max(fb->index_rows, d.allocated);
  }
  return true;
}

// Locks (or releases) every slot but the own one: the repair of an invalid
// area while only holding a read lock.
bool LockOtherSlots(Fileblock* fb) {
  const NetState* n = fb->net;
  auto parts = OtherSlotsRegions(n->own_slot, n->m, n->slot_count);
  if (!TakeOnce(Dialog(fb), parts[0])) return false;
  if (!TakeOnce(Dialog(fb), parts[1])) {
    Release(Dialog(fb), parts[0]);
    return false;
  }
  return true;
}
void ReleaseOtherSlots(Fileblock* fb) {
  const NetState* n = fb->net;
  auto parts = OtherSlotsRegions(n->own_slot, n->m, n->slot_count);
  Release(Dialog(fb), parts[0]);
  Release(Dialog(fb), parts[1]);
}

// Brings the fileblock up to date with the other users' changes, from the
// news in the own slot. An area that is not valid (a save-mode journal of
// another program overwrote it, or it was never written) is repaired first.
bool Refresh(Fileblock* fb, bool for_read_lock) {
  NetState* n = fb->net;
  const SlotBits all = SlotBits::All(fb->key_count);
  const std::int64_t length = FileLength(fb->dialog);
  if (!EngineOk) return false;
  // Valid: tagged, and long enough for every slot (a shorter one was cut
  // by someone else and would fail the next publication).
  bool valid = false;
  const std::uint32_t own_at = SlotOffset(n->own_slot, n->m);
  if (length >= static_cast<std::int64_t>(kAreaStart) + n->area_length) {
    std::uint8_t head[3];
    if (!ReadAt(fb->dialog, 0, sizeof head, head)) return false;
    valid = Get16(head + 1) == kAreaTag;
  }
  if (valid) {
    std::uint8_t slot[kMaxSlotBytes] = {};
    if (!ReadAt(fb->dialog, own_at, n->m, slot)) return false;
    SlotBits bits = SlotBits::FromBytes(slot, n->m);
    if (n->refresh_everything) {
      bits = all;
      n->refresh_everything = false;
    }
    if (!bits.Test(SummaryBit(fb->key_count))) return true;
    if (!fb->read_only) {
      const std::uint8_t zero[kMaxSlotBytes] = {};
      if (!WriteAt(fb->dialog, own_at, n->m, zero)) {
        n->refresh_everything = true;
        return false;
      }
    }
    if (!ReloadFiles(fb, bits)) {
      n->refresh_everything = true;
      return false;
    }
    return true;
  }

  ClearStatus();
  if (for_read_lock && !LockOtherSlots(fb)) {
    Fail(Status::kFileblockLockFailed);
    return false;
  }
  RollBack(fb);
  if (EngineOk && !ReloadFiles(fb, all)) n->refresh_everything = true;
  if (EngineOk) {
    // Under the fileblock lock in save mode the journal is about to take the
    // file over; the next publication rewrites the whole area instead.
    if (fb->save_mode && !for_read_lock) {
      n->publish_everything = true;
    } else {
      WriteArea(fb, all);
    }
  }
  if (for_read_lock) {
    const StatusSnapshot saved = SaveStatus();
    ReleaseOtherSlots(fb);
    RestoreStatus(saved);
  }
  return EngineOk;
}

}  // namespace

// ---- open and close ------------------------------------------------------------

void AdoptArea(Fileblock* fb, bool valid_area) {
  NetState* n = fb->net;
  n->m = SlotWidth(fb->key_count);
  n->slot_count = g_engine.slot_count;
  if (valid_area) {
    const std::int64_t length = FileLength(fb->dialog);
    if (!EngineOk) return;
    n->slot_count = static_cast<std::uint16_t>((length - kAreaStart) / n->m - 1);
  }
  n->area_length = AreaLength(n->slot_count, n->m);
}

bool ExclusiveTest(Fileblock* fb) {
  const ByteRange r = ExclusiveTestRegion();
  if (!TakeOnce(Dialog(fb), r)) return false;
  Release(Dialog(fb), r);
  return true;
}

void RegisterSlot(Fileblock* fb) {
  NetState* n = fb->net;
  if (n->slot_count == 0) {
    Fail(Status::kAllSlotsTaken);
    return;
  }
  const std::uint16_t s0 = static_cast<std::uint16_t>(1 + RandomNumber() % n->slot_count);
  for (std::uint32_t i = 0; i < n->slot_count; ++i) {
    const std::uint16_t s = RegistrationCandidate(s0, i, n->slot_count);
    if (TakeOnce(Dialog(fb), RegistrationRegion(s))) {
      n->own_slot = s;
      return;
    }
  }
  Fail(Status::kAllSlotsTaken);
}

void InitialiseArea(Fileblock* fb) { WriteArea(fb, SlotBits::All(fb->key_count)); }

void ReleaseSlot(Fileblock* fb) {
  NetState* n = fb->net;
  if (n->own_slot == 0) return;
  if (!Release(Dialog(fb), RegistrationRegion(n->own_slot))) {
    Fail(Status::kReadLockReleaseFailed);
    return;
  }
  n->own_slot = 0;
}

void ReleaseAllRecordLocks(Fileblock* fb) {
  NetState* n = fb->net;
  while (!n->record_locks.empty()) {
    ByteRange r;
    if (RecordLockRegion(n->record_locks.back(), fb->record_length(), &r) &&
        !UnlockRegion(fb->data.handle, r.start, r.length)) {
      Fail(Status::kRecordUnlockFailed);
      return;
    }
    n->record_locks.pop_back();
  }
}

// ---- read lock -----------------------------------------------------------------

void TakeOperationReadLock(Fileblock* fb) {
  NetState* n = fb->net;
  const ByteRange r = ReadLockRegion(n->own_slot, n->m);
  if (!LockRegion(Dialog(fb), r.start, r.length, kLockShortMs, kLockStepMs)) {
    Fail(Status::kAccessFailed);
    return;
  }
  n->read_locked_for_operation = true;
  if (!Refresh(fb, true)) {
    const StatusSnapshot failure = SaveStatus();
    ClearStatus();
    UnlockRegion(Dialog(fb), r.start, r.length);
    n->read_locked_for_operation = false;
    RestoreStatus(failure);
  }
}

void ReleaseOperationReadLock(Fileblock* fb) {
  NetState* n = fb->net;
  n->read_locked_for_operation = false;
  const ByteRange r = ReadLockRegion(n->own_slot, n->m);
  if (!UnlockRegion(Dialog(fb), r.start, r.length)) Fail(Status::kReadLockReleaseFailed);
}

// ---- publication and the fileblock lock ----------------------------------------

void Publish(Fileblock* fb) {
  if (fb->read_only || !EngineOk) return;
  NetState* n = fb->net;
  const int keys = fb->key_count;
  SlotBits bits;
  if (fb->save_mode) {
    // Every change was written through; the others re-read everything.
    bits = SlotBits::All(keys);
    fb->desc[0].header_modified = false;
    n->publish_everything = false;
    if (!ClearDirtyMark(fb)) return;
  } else {
    // A new record without a key change still changed the data header.
    if (!fb->modified && !fb->desc[0].header_modified) return;
    bits.Set(SummaryBit(keys));
    for (int i = 0; i <= keys; ++i) {
      if (fb->desc[i].header_modified || fb->desc[i].header_rewritten) bits.Set(i);
    }
    if (n->publish_everything) {
      bits = SlotBits::All(keys);
      n->publish_everything = false;
    }
    if (keys > 0 && !WriteChangedHeaders(fb, false)) return;
    Descriptor& d0 = fb->desc[0];
    if (d0.header_modified || d0.header_rewritten) {
      d0.header_modified = false;
      d0.header_rewritten = true;
      if (!WriteDataHeader(fb, 0)) return;
    } else {
      const std::uint8_t mark = fb->damaged ? 1 : 0;
      if (!WriteAt(fb->data, kDirtyMarkOffset, 1, &mark)) return;
      fb->dirty_on_disk = mark == 1;
    }
  }
  if (!WriteArea(fb, bits)) return;
  if (g_engine.no_net) FlushEngineFile(fb->dialog, false);
}

void UnlockFileblockInternal(Fileblock* fb) {
  NetState* n = fb->net;
  if (!n->locked) return;
  Publish(fb);
  if (!EngineOk) return;  // the lock is kept (invariant 5)
  const ByteRange r = FileblockLockRegion(n->area_length);
  if (!UnlockRegion(Dialog(fb), r.start, r.length)) {
    Fail(Status::kFileblockUnlockFailed);
    return;
  }
  n->locked = false;
  if (SharedWithOthers(fb)) fb->modified = false;
}

namespace {

// The fileblock lock with the given wait: takes the whole area and
// refreshes from the own slot.
void LockFileblockWithin(FileblockRef fb, std::uint16_t timeout_ms) {
  GuardedOperation(fb, 0, fb, [&] {
    NetState* n = fb->net;
    if (n == nullptr || n->locked || fb->lock_free_read_only) return;
    const ByteRange r = FileblockLockRegion(n->area_length);
    if (!LockRegion(Dialog(fb), r.start, r.length, timeout_ms, kLockStepMs)) {
      Fail(Status::kFileblockLockFailed);
      return;
    }
    if (Refresh(fb, false) && fb->save_mode) CommitJournal(fb);
    // A 1 found now was left by a user whose change failed or stopped half
    // way: keep it (invariant 7), or our own publication would hide the
    // damage from every later open. (Save mode too: its journal repairs a
    // key change, not a record and its keys.)
    if (EngineOk && !fb->read_only && SharedWithOthers(fb)) {
      std::uint8_t mark = 0;
      if (ReadAt(fb->data, kDirtyMarkOffset, 1, &mark) && mark == 1) fb->damaged = true;
    }
    if (!EngineOk) {
      const StatusSnapshot failure = SaveStatus();
      ClearStatus();
      UnlockRegion(Dialog(fb), r.start, r.length);
      RestoreStatus(failure);
      return;
    }
    n->locked = true;
    for (Descriptor& d : fb->desc) d.header_rewritten = false;
  });
}

}  // namespace

void LockFileblock(FileblockRef fb) { LockFileblockWithin(fb, kLockLongMs); }

void TryLockFileblock(FileblockRef fb) { LockFileblockWithin(fb, 0); }

bool OthersHaveOpen(FileblockRef fb) {
  bool others = false;
  GuardedOperation(fb, 0, fb, [&] {
    const NetState* n = fb->net;
    if (!SharedWithOthers(fb) || n->own_slot == 0) return;
    for (const ByteRange& r : OtherRegistrationsRegions(n->own_slot, n->slot_count)) {
      if (r.length == 0) continue;
      if (!TakeOnce(Dialog(fb), r)) {
        others = true;
        return;
      }
      if (!Release(Dialog(fb), r)) {
        Fail(Status::kReadLockReleaseFailed);
        return;
      }
    }
  });
  return others;
}

void UnlockFileblock(FileblockRef fb) {
  GuardedOperation(fb, 0, fb, [&] {
    if (fb->net == nullptr || fb->lock_free_read_only) return;
    UnlockFileblockInternal(fb);
  });
}

bool IsFileblockLocked(FileblockRef fb) {
  bool locked = false;
  GuardedOperation(fb, 0, fb, [&] { locked = fb->net != nullptr && fb->net->locked; });
  return locked;
}

// ---- record locks --------------------------------------------------------------

namespace {

void LockRecordWithin(FileblockRef fb, std::int32_t record, std::uint16_t timeout_ms) {
  GuardedOperation(fb, 0, fb, [&] {
    NetState* n = fb->net;
    if (n == nullptr) return;
    auto& locks = n->record_locks;
    if (std::find(locks.begin(), locks.end(), record) != locks.end()) return;
    ByteRange r;
    if (!RecordLockRegion(record, fb->record_length(), &r)) {
      Fail(Status::kRecordLockFailed);
      return;
    }
    try {
      locks.push_back(record);
    } catch (const std::bad_alloc&) {
      Fail(Status::kNoMemoryForRecordLock);
      return;
    }
    if (!LockRegion(fb->data.handle, r.start, r.length, timeout_ms, kLockStepMs)) {
      locks.pop_back();
      Fail(Status::kRecordLockFailed);
    }
  });
}

}  // namespace

void LockRecord(FileblockRef fb, std::int32_t record) {
  LockRecordWithin(fb, record, kLockShortMs);
}

void TryLockRecord(FileblockRef fb, std::int32_t record) { LockRecordWithin(fb, record, 0); }

void TestRecordLock(FileblockRef fb, std::int32_t record) {
  GuardedOperation(fb, 0, fb, [&] {
    const NetState* n = fb->net;
    if (!SharedWithOthers(fb)) return;
    const auto& locks = n->record_locks;
    if (std::find(locks.begin(), locks.end(), record) != locks.end()) return;
    ByteRange r;
    if (!RecordLockRegion(record, fb->record_length(), &r) ||
        CurrentOs().TestLock(fb->data.handle, r.start, r.length) != kOsOk) {
      Fail(Status::kRecordLockFailed);
    }
  });
}

void UnlockRecord(FileblockRef fb, std::int32_t record) {
  GuardedOperation(fb, 0, fb, [&] {
    NetState* n = fb->net;
    if (n == nullptr) return;
    auto& locks = n->record_locks;
    auto it = std::find(locks.begin(), locks.end(), record);
    if (it == locks.end()) return;
    *it = locks.back();
    locks.pop_back();
    ByteRange r;
    if (RecordLockRegion(record, fb->record_length(), &r) &&
        !UnlockRegion(fb->data.handle, r.start, r.length)) {
      Fail(Status::kRecordUnlockFailed);
    }
  });
}

}  // namespace isam
