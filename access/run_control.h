// A request to stop the run in progress, from outside the run: the user's
// Cancel in the window, or an interrupt signal (Ctrl+C, SIGTERM, SIGHUP, the
// console closing). The run tests it between lines, so every line stays all
// or nothing, and a lock wait ends at once when it is set.
//
// RequestStop may be called from a signal handler or another thread: it only
// stores into a lock-free atomic.
#ifndef CHGMST_ACCESS_RUN_CONTROL_H_
#define CHGMST_ACCESS_RUN_CONTROL_H_

namespace filer {

enum class StopReason : int {
  kNone = 0,
  kCancel = 1,  // the user pressed Cancel or closed the window
  kSignal = 2,  // an interrupt signal
};

// The first reason asked for stays until ClearStopRequest, except that a
// signal overrides a Cancel (it also ends the program afterwards).
void RequestStop(StopReason reason);
StopReason StopRequested();
inline bool StopIsRequested() { return StopRequested() != StopReason::kNone; }
void ClearStopRequest();  // start of a run (and tests)
// Clears a Cancel but never a signal: the window's next run starts afresh,
// while a signal that arrived meanwhile still ends the program.
void ClearCancelRequest();

}  // namespace filer

#endif  // CHGMST_ACCESS_RUN_CONTROL_H_
