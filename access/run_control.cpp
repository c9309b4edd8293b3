/*
 * Holds the stop reason in a lock-free atomic int: requests only raise it, ClearCancelRequest
 * drops only a Cancel, and ClearStopRequest resets it.
 */
#include "access/run_control.h"

#include <atomic>

namespace filer {
namespace {

std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");

}  // namespace

void RequestStop(StopReason reason) {
  // A failed exchange reloads current; the loop ends once stored or an equal or higher reason is
  // set.
  int current = requested.load();
  const int wanted = static_cast<int>(reason);
  // kSignal wins over kCancel; kNone never clears a request.
  while (wanted > current && !requested.compare_exchange_weak(current, wanted)) {
  }
}

StopReason StopRequested() { return static_cast<StopReason>(requested.load()); }

void ClearStopRequest() { requested.store(0); }

void ClearCancelRequest() {
  int expected = static_cast<int>(StopReason::kCancel);
  requested.compare_exchange_strong(expected, static_cast<int>(StopReason::kNone));
}

}  // namespace filer
