// Engine start and stop.
#include <cstdlib>
#include <vector>

#include "isam/engine_file.h"
#include "isam/fileblock.h"
#include "isam/net_area.h"
#include "isam/page_cache.h"
#include "isam/status.h"

namespace isam {

namespace {

// At process end open fileblocks are closed, so their changes reach the
// disk and their dirty marks are cleared.
void CloseAllAtExit() {
  // Returns early when the engine never started, or when the process ends during an engine call,
  // where StopEngine would only fail with kRecursiveCall.
  if (!g_engine.initialised || g_engine.in_operation) return;
  StopEngine();
}

}  // namespace

// Returns the number of page buffers obtained, or 0 on failure. Net types other than kSingleUser
// (no slots) and kNetMode (kNetSlotCount slots) fail with kNetInitError.
std::int32_t StartEngine(std::uint8_t net_type, std::int32_t page_buffers) {
  ClearStatus();
  if (g_engine.initialised) {
    Fail(Status::kAlreadyInitialised);
    return 0;
  }
  if (page_buffers < kMinPageBuffers) {
    Fail(Status::kTooFewPageBuffers);
    return 0;
  }
  g_engine.in_operation = false;
  g_engine.open_list = nullptr;
  if (net_type == kSingleUser) {
    g_engine.slot_count = 0;
  } else if (net_type == kNetMode) {
    g_engine.slot_count = kNetSlotCount;
  } else {
    Fail(Status::kNetInitError);
    return 0;
  }
  g_engine.net_type = net_type;
  g_engine.no_net = net_type == kSingleUser;
  const std::int32_t got = BuildPagePool(page_buffers);
  // With no pool built, initialised stays false, so a later StartEngine can retry.
  if (got == 0) {
    ResetRegionTable();
    return 0;
  }
  // The exit hook is registered once per process, across stops and restarts; a failed atexit is
  // tried again on the next start.
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = std::atexit(CloseAllAtExit) == 0;
  }
  g_engine.initialised = true;
  return got;
}

void StopEngine() {
  ClearStatus();
  if (!g_engine.initialised) {
    Fail(Status::kNotInitialised);
    return;
  }
  if (g_engine.in_operation) {
    Fail(Status::kRecursiveCall);
    return;
  }
  // The open fileblocks are listed before closing, so the walk does not follow next_open links
  // that a close may change.
  std::vector<Fileblock*> open;
  for (Fileblock* f = g_engine.open_list; f != nullptr; f = f->next_open) open.push_back(f);
  StatusSnapshot first_failure;
  // Every fileblock gets its close even after one fails. The first failure's status is restored
  // and reported, and then the pool is kept and the engine stays initialised.
  for (Fileblock* f : open) {
    ClearStatus();
    if (!CloseFileblockInternal(f) && first_failure.ok) first_failure = SaveStatus();
  }
  ClearStatus();
  if (!first_failure.ok) {
    RestoreStatus(first_failure);
    return;
  }
  FreePagePool();
  ResetRegionTable();
  g_engine.initialised = false;
}

}  // namespace isam
