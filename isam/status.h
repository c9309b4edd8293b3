// Engine-wide status, engine mode and the guard that frames every public
// engine operation.
//
// Every internal step tests EngineOk before it does anything and reports its
// failure with Fail(), which keeps the first failure of an operation: that
// is the one the caller sees.
#ifndef CHGMST_ISAM_STATUS_H_
#define CHGMST_ISAM_STATUS_H_

#include <cstdint>
#include <string>

#include "isam/engine.h"

namespace isam {

// Records a failure unless one is already recorded.
inline void Fail(Status code) {
  if (EngineOk) {
    EngineOk = false;
    EngineError = Code(code);
    EngineOsError = 0;
  }
}
// The same for a failed file call, keeping its operating-system error and
// the file's name beside the status.
inline void FailOs(Status code, int os_error, const std::string& file) {
  if (EngineOk) {
    EngineOk = false;
    EngineError = Code(code);
    EngineOsError = os_error;
    if (os_error != 0) EngineOsFile = file;
  }
}
// Replaces the code (for the few places that translate one); the
// operating-system error behind it stays.
inline void SetStatus(Status code) {
  EngineOk = code == Status::kOk;
  EngineError = Code(code);
  if (code == Status::kOk) EngineOsError = 0;
}
inline void ClearStatus() {
  EngineOk = true;
  EngineError = 0;
  EngineOsError = 0;
}

// The whole status, for the places that clean up after a failure and then
// report the failure itself.
struct StatusSnapshot {
  bool ok = true;
  std::int32_t error = 0;
  int os_error = 0;
  std::string os_file;
};
inline StatusSnapshot SaveStatus() {
  StatusSnapshot s;
  s.ok = EngineOk;
  s.error = EngineError;
  s.os_error = EngineOsError;
  if (EngineOsError != 0) s.os_file = EngineOsFile;
  return s;
}
inline void RestoreStatus(const StatusSnapshot& s) {
  EngineOk = s.ok;
  EngineError = s.error;
  EngineOsError = s.os_error;
  if (s.os_error != 0) EngineOsFile = s.os_file;
}

// Process-wide engine mode and bookkeeping.
struct EngineState {
  bool initialised = false;
  bool in_operation = false;
  std::uint8_t net_type = 0;      // 0 single-user, 2 net
  bool no_net = true;             // net_type == 0
  std::uint16_t slot_count = 0;   // user slots of a net dialog file: 0 or 1000
  Fileblock* open_list = nullptr; // in order of opening, linked by next_open
};
extern EngineState g_engine;

// The reference passed by create and open, which have no fileblock yet
// (distinct from null and from every fileblock).
extern Fileblock* const kNoFileblock;

// Check flags of EnterOperation; the low byte carries the key number.
constexpr std::uint32_t kCheckKey = 0x100;
constexpr std::uint32_t kCheckWrite = 0x200;
constexpr std::uint32_t kCheckLocked = 0x400;
constexpr std::uint32_t kCheckReadLock = 0x800;

// The key check flag for key number `key`; numbers that do not fit the
// low byte are passed as 0, which the check refuses.
inline std::uint32_t KeyCheck(std::uint32_t key) { return kCheckKey | (key <= 0xFF ? key : 0u); }

// True when `fb` is a fileblock in the open list (safe on stale pointers:
// nothing is dereferenced before the list lookup).
bool IsOpenFileblock(const Fileblock* fb);

// Returns true when the operation was entered (the in-operation flag was
// raised by this call); LeaveOperation then lowers it again.
bool EnterOperation(Fileblock* fb, std::uint32_t flags);
void LeaveOperation(Fileblock* fb, bool entered = true);

// Runs `body` as a public operation: status cleared, guard, body only when
// the guard passed, guard left.
template <typename Body>
inline void GuardedOperation(Fileblock* enter_fb, std::uint32_t flags, Fileblock* leave_fb,
                             Body&& body) {
  ClearStatus();
  const bool entered = EnterOperation(enter_fb, flags);
  if (EngineOk) body();
  LeaveOperation(leave_fb, entered);
}

}  // namespace isam

#endif  // CHGMST_ISAM_STATUS_H_
