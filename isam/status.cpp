/*
 * Holds the engine-wide status and mode, and the guard around every public operation. ErrorClassOf
 * sorts status codes into classes. EnterOperation refuses the call when the engine is not
 * initialised, already in an operation, or the fileblock fails its checks; otherwise it may take a
 * read lock and raises the in-operation flag. LeaveOperation lowers the flag, translates an access
 * failure, and releases that read lock while keeping the operation's status.
 */
#include "isam/status.h"

#include "isam/fileblock.h"
#include "isam/net.h"

namespace isam {

bool EngineOk = true;
std::int32_t EngineError = 0;
int EngineOsError = 0;
std::string EngineOsFile;
EngineState g_engine;

namespace {
char no_fileblock_tag;
}  // namespace
// The address of a private byte, so it never equals null or any fileblock; it is never
// dereferenced, since both guard functions skip their fileblock checks for it.
Fileblock* const kNoFileblock = reinterpret_cast<Fileblock*>(&no_fileblock_tag);

int ErrorClassOf(std::int32_t code) {
  if (code == Status::kOk) return kErrorClassNone;
  // The two status sets are tested before the switch, so their members get those classes; any code
  // not named anywhere is fatal.
  if (kNotFoundStatuses.Holds(code)) return kErrorClassNotFound;
  if (kSaveModeIoErrors.Holds(code)) return kErrorClassRolledBack;
  switch (static_cast<Status>(code)) {
    case Status::kFileNotFound:
    case Status::kDataFileNotFound:
      return kErrorClassNotFound;
    case Status::kInvalidPathName:
    case Status::kReadOnlyFileblock:
    case Status::kDriveNotReady:
    case Status::kAllSlotsTaken:
    case Status::kFileblockLockFailed:
    case Status::kFileblockReadLockFailed:
    case Status::kRecordLockFailed:
    case Status::kLockPreventsOpen:
    case Status::kNotExclusive:
    case Status::kLockPrevents:
    case Status::kLockPreventsAccess:
    case Status::kLockPreventsRead:
      return kErrorClassConflict;
    default:
      return kErrorClassFatal;
  }
}

int ErrorClass() { return ErrorClassOf(EngineError); }

bool IsOpenFileblock(const Fileblock* fb) {
  for (const Fileblock* f = g_engine.open_list; f != nullptr; f = f->next_open) {
    // Only pointers are compared until one matches, so a stale pointer is never read; a match
    // whose signature is wrong counts as not open.
    if (f == fb) return f->signature == kFileblockSignature;
  }
  return false;
}

bool EnterOperation(Fileblock* fb, std::uint32_t flags) {
  if (!g_engine.initialised) {
    Fail(Status::kNotInitialised);
    return false;
  }
  if (g_engine.in_operation) {
    Fail(Status::kRecursiveCall);
    return false;
  }
  if (fb == nullptr) {
    Fail(Status::kInvalidFileblock);
    return false;
  }
  if (fb != kNoFileblock) {
    // A stale reference is refused before anything is read through it.
    if (!IsOpenFileblock(fb)) {
      Fail(Status::kInvalidFileblock);
      return false;
    }
    if ((flags & kCheckWrite) && fb->read_only) {
      Fail(Status::kReadOnlyFileblock);
      return false;
    }
    if ((flags & kCheckLocked) && fb->net != nullptr && !fb->net->locked) {
      Fail(Status::kMustBeLocked);
      return false;
    }
    if (flags & kCheckKey) {
      // KeyCheck(3) gives 0x103, so key 3 passes when key_count is at least 3.
      const unsigned key = flags & 0xFF;
      if (key == 0 || key > fb->key_count) {
        Fail(Status::kInvalidKeyNumber);
        return false;
      }
    }
    if ((flags & kCheckReadLock) && fb->net != nullptr && !fb->net->locked &&
        !fb->lock_free_read_only) {
      TakeOperationReadLock(fb);
      if (!EngineOk) {
        if (EngineError == Status::kAccessFailed) SetStatus(Status::kLockPreventsRead);
        return false;
      }
    }
  }
  g_engine.in_operation = true;
  return true;
}

void LeaveOperation(Fileblock* fb, bool entered) {
  // A refused entry never raised the flag, so it must not lower one an outer operation still
  // holds.
  if (!g_engine.initialised || EngineError == Status::kInvalidFileblock || !entered) return;
  g_engine.in_operation = false;
  if (fb == nullptr || fb == kNoFileblock || !IsOpenFileblock(fb)) return;
  if (EngineError == Status::kAccessFailed && (fb->read_only || fb->net != nullptr)) {
    SetStatus(Status::kLockPreventsAccess);
  }
  if (fb->net != nullptr && fb->net->read_locked_for_operation) {
    // The status is cleared so the release, which tests EngineOk, actually runs; the operation's
    // own status then comes back.
    const StatusSnapshot saved = SaveStatus();
    ClearStatus();
    ReleaseOperationReadLock(fb);
    if (!EngineOk) {
      SetStatus(Status::kReadLockReleaseFailed);
    } else {
      RestoreStatus(saved);
    }
  }
}

}  // namespace isam
