// Net-mode coordination. Single-user build: a fileblock with net state
// behaves as if it were the only user (locks succeed at once, no slot is
// registered, nothing is published), which is exactly single-user mode.
// Net mode proper (slots, read locks, publication, record locks over the
// dialog and data files) is added here.
#include "isam/net.h"

#include <algorithm>

#include "isam/page_cache.h"
#include "isam/status.h"

namespace isam {

bool ExclusiveTest(Fileblock*) { return true; }
void RegisterSlot(Fileblock*) {}
void InitialiseArea(Fileblock*) {}
void ReleaseSlot(Fileblock*) {}
void ReleaseAllRecordLocks(Fileblock* fb) { fb->net->record_locks.clear(); }
void TakeOperationReadLock(Fileblock*) {}
void ReleaseOperationReadLock(Fileblock* fb) { fb->net->read_locked_for_operation = false; }

void Publish(Fileblock* fb) {
  if (fb->read_only || !fb->modified) return;
  WriteChangedHeaders(fb, false);
  fb->desc[0].header_modified = false;
  fb->desc[0].header_rewritten = true;
  WriteDataHeader(fb, 0);
}

void UnlockFileblockInternal(Fileblock* fb) {
  if (!fb->net->locked) return;
  Publish(fb);
  if (!EngineOk) return;
  fb->net->locked = false;
  if (!g_engine.no_net) fb->modified = false;
}

void LockFileblock(FileblockRef fb) {
  GuardedOperation(fb, 0, fb, [&] {
    if (fb->net == nullptr || fb->net->locked || fb->lock_free_read_only) return;
    fb->net->locked = true;
    for (Descriptor& d : fb->desc) d.header_rewritten = false;
  });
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

void LockRecord(FileblockRef fb, std::int32_t record) {
  GuardedOperation(fb, 0, fb, [&] {
    if (fb->net == nullptr) return;
    auto& locks = fb->net->record_locks;
    if (std::find(locks.begin(), locks.end(), record) == locks.end()) locks.push_back(record);
  });
}

void UnlockRecord(FileblockRef fb, std::int32_t record) {
  GuardedOperation(fb, 0, fb, [&] {
    if (fb->net == nullptr) return;
    auto& locks = fb->net->record_locks;
    auto it = std::find(locks.begin(), locks.end(), record);
    if (it != locks.end()) {
      *it = locks.back();
      locks.pop_back();
    }
  });
}

}  // namespace isam
