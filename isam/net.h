// Net-mode coordination of a fileblock: the net state, user slots, read
// locks, the fileblock lock with its publication and record locks. The
// states and rules are described at the top of net.cpp.
//
// The fileblock and guard code call the hooks below only for a fileblock
// that has net state (opened with the net flag).
#ifndef CHGMST_ISAM_NET_H_
#define CHGMST_ISAM_NET_H_

#include <cstdint>
#include <vector>

#include "isam/fileblock.h"
#include "isam/status.h"

namespace isam {

struct NetState {
  bool locked = false;                 // holds the fileblock lock
  bool read_locked_for_operation = false;
  bool lock_free_read_only = false;
  bool refresh_everything = false;
  bool publish_everything = false;
  std::uint32_t area_length = 0;       // (slot count + 1) * m
  std::uint16_t m = 1;                 // bytes per slot
  std::uint16_t own_slot = 0;          // 0: none registered
  std::uint16_t slot_count = 0;
  std::vector<std::int32_t> record_locks;
};

// Net state in net mode: other workstations may use the files at the same
// time. Without it the process is alone with them and flushes what it must
// itself (net.cpp, invariant 9).
inline bool SharedWithOthers(const Fileblock* fb) {
  return fb->net != nullptr && !g_engine.no_net;
}

// Open: the exclusive test (false: someone else uses the fileblock), slot
// registration and initialisation of the coordination area.
// Sets the slot count and area length: those of the valid area found at
// open, else the engine's (1000 in net mode, 0 in single-user mode).
void AdoptArea(Fileblock* fb, bool valid_area);
bool ExclusiveTest(Fileblock* fb);
void RegisterSlot(Fileblock* fb);
void InitialiseArea(Fileblock* fb);
// Close: record locks and slot registration.
void ReleaseAllRecordLocks(Fileblock* fb);
void ReleaseSlot(Fileblock* fb);
// Publishes and releases the fileblock lock (UnlockFileblock, close).
void UnlockFileblockInternal(Fileblock* fb);
// Publication of the changes to the other users (flush under the lock).
void Publish(Fileblock* fb);
// The read lock the guard takes for one read operation.
void TakeOperationReadLock(Fileblock* fb);
void ReleaseOperationReadLock(Fileblock* fb);

}  // namespace isam

#endif  // CHGMST_ISAM_NET_H_
