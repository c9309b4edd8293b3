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
Fileblock* const kNoFileblock = reinterpret_cast<Fileblock*>(&no_fileblock_tag);

int ErrorClass() {
  const std::int32_t e = EngineError;
  if (e == 0) return 0;
  if (e == 9903 || (e >= 10200 && e <= 10299) || e == 10410) return 1;
  switch (e) {
    case 9900: case 10065: case 10110: case 10306: case 10330: case 10332: case 10335:
    case 10355: case 10360: case 10390: case 10397: case 10399:
      return 2;
    default:
      break;
  }
  if (e >= 10001 && e <= 10009) return 3;
  return 4;
}

bool IsOpenFileblock(const Fileblock* fb) {
  for (const Fileblock* f = g_engine.open_list; f != nullptr; f = f->next_open) {
    if (f == fb) return f->signature == kFileblockSignature;
  }
  return false;
}

bool EnterOperation(Fileblock* fb, std::uint32_t flags) {
  if (!g_engine.initialised) {
    Fail(10455);
    return false;
  }
  if (g_engine.in_operation) {
    Fail(10446);
    return false;
  }
  if (fb == nullptr) {
    Fail(10445);
    return false;
  }
  if (fb != kNoFileblock) {
    // A stale reference is refused before anything is read through it.
    if (!IsOpenFileblock(fb)) {
      Fail(10445);
      return false;
    }
    if ((flags & kCheckWrite) && fb->read_only) {
      Fail(10065);
      return false;
    }
    if ((flags & kCheckLocked) && fb->net != nullptr && !fb->net->locked) {
      Fail(10398);
      return false;
    }
    if (flags & kCheckKey) {
      const unsigned key = flags & 0xFF;
      if (key == 0 || key > fb->key_count) {
        Fail(10164);
        return false;
      }
    }
    if ((flags & kCheckReadLock) && fb->net != nullptr && !fb->net->locked &&
        !fb->lock_free_read_only) {
      TakeOperationReadLock(fb);
      if (!EngineOk) {
        if (EngineError == 10140) SetStatus(10399);
        return false;
      }
    }
  }
  g_engine.in_operation = true;
  return true;
}

void LeaveOperation(Fileblock* fb, bool entered) {
  if (!g_engine.initialised || EngineError == 10445 || !entered) return;
  g_engine.in_operation = false;
  if (fb == nullptr || fb == kNoFileblock || !IsOpenFileblock(fb)) return;
  if (EngineError == 10140 && (fb->read_only || fb->net != nullptr)) SetStatus(10397);
  if (fb->net != nullptr && fb->net->read_locked_for_operation) {
    const StatusSnapshot saved = SaveStatus();
    ClearStatus();
    ReleaseOperationReadLock(fb);
    if (!EngineOk) {
      SetStatus(10341);
    } else {
      RestoreStatus(saved);
    }
  }
}

}  // namespace isam
