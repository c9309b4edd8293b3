/*
 * Wraps the OS layer's file calls for the engine's data, index and dialog files, and keeps a
 * process-wide table of byte-range locks per handle. Each file primitive does nothing once the
 * status is set. On an OS failure it records the OS error in the EngineFile, maps it to a Status
 * through the Map*Error tables, sets the status through FailOs and returns false. The position
 * field is updated by every read, write, truncate, length query, open and create, so ReadNext and
 * WriteNext go on from where the last of those left off. The lock table is sorted by handle and
 * then by region start. It counts repeated locks of one region, so only the last unlock reaches
 * the OS, and closing a file releases every region held through its handle.
 */
#include "isam/engine_file.h"

#include <algorithm>
#include <new>
#include <vector>

#include "isam/status.h"

namespace isam {

// An open can meet a missing file, a bad path or network path, the handle limit or an access mode
// the OS refuses; every other OS error becomes kAccessFailed.
Status MapOpenError(int e) {
  switch (e) {
    case kOsFileNotFound: return Status::kFileNotFound;
    case kOsPathNotFound: case kOsBadNetPath: return Status::kInvalidPathName;
    case kOsTooManyOpenFiles: return Status::kTooManyOpenFiles;
    case kOsInvalidAccess: return Status::kInvalidAccessCode;
    default: return Status::kAccessFailed;
  }
}

// Unlike an open, a create has no kFileNotFound or kInvalidAccessCode mapping: those OS errors
// fall through to kAccessFailed here.
Status MapCreateError(int e) {
  switch (e) {
    case kOsPathNotFound: case kOsBadNetPath: return Status::kInvalidPathName;
    case kOsTooManyOpenFiles: return Status::kTooManyOpenFiles;
    default: return Status::kAccessFailed;
  }
}

// A delete of a missing file reports kFileNotFound, which CreateFileblock clears after deleting
// leftovers; path errors map as for an open, the rest to kAccessFailed.
Status MapDeleteError(int e) {
  switch (e) {
    case kOsFileNotFound: return Status::kFileNotFound;
    case kOsPathNotFound: case kOsBadNetPath: return Status::kInvalidPathName;
    default: return Status::kAccessFailed;
  }
}

// Windows' byte-range locks are mandatory: reading or writing bytes that
// another workstation has locked (a record it is changing) fails with a
// lock or sharing violation. That is a lock conflict, retried as one.
Status MapIoError(int e) {
  // A handle the OS rejects becomes kInvalidHandle; any other read, write, truncate, flush, length
  // or close error not listed is kAccessFailed.
  switch (e) {
    case kOsInvalidHandle: return Status::kInvalidHandle;
    case kOsLockViolation: case kOsSharingViolation: return Status::kLockPreventsAccess;
    default: return Status::kAccessFailed;
  }
}

namespace {

// The OS error is kept on the file before the status is set, so a caller can still recognise, for
// example, a sharing violation after it has been mapped; it is 0 for a short read or write.
bool FailWith(EngineFile& f, int os_error, Status code) {
  f.last_os_error = os_error;
  FailOs(code, os_error, f.name);
  return false;
}

}  // namespace

// shared=false opens the file for this process alone and marks it exclusive; a fresh handle starts
// at position 0, and on failure the handle is left untouched.
bool OpenEngineFile(EngineFile& f, bool shared, bool read_only) {
  if (!EngineOk) return false;
  OpenOptions opt;
  opt.read_only = read_only;
  opt.shared = shared;
  Handle h = kInvalidHandle;
  const int e = CurrentOs().Open(f.name, opt, &h);
  if (e != kOsOk) return FailWith(f, e, MapOpenError(e));
  f.handle = h;
  f.exclusive = !shared;
  f.position = 0;
  return true;
}

// A created file is marked exclusive and positioned at 0, like an unshared open.
bool CreateEngineFile(EngineFile& f) {
  if (!EngineOk) return false;
  Handle h = kInvalidHandle;
  const int e = CurrentOs().Create(f.name, &h);
  if (e != kOsOk) return FailWith(f, e, MapCreateError(e));
  f.handle = h;
  f.exclusive = true;
  f.position = 0;
  return true;
}

bool CloseEngineFile(EngineFile& f) {
  if (!EngineOk) return false;
  // Closing a file that is not open succeeds, so cleanup paths may call this without checking
  // first.
  if (!f.is_open()) return true;
  // Every region held through this handle is released, and its table entry dropped, before the
  // handle goes away.
  UnlockAllRegions(f.handle);
  const int e = CurrentOs().Close(f.handle);
  // On a failed close the handle is kept, so is_open() still reports true.
  if (e != kOsOk) return FailWith(f, e, MapIoError(e));
  f.handle = kInvalidHandle;
  return true;
}

bool DeleteEngineFile(EngineFile& f) {
  if (!EngineOk) return false;
  const int e = CurrentOs().Delete(f.name);
  if (e != kOsOk) return FailWith(f, e, MapDeleteError(e));
  return true;
}

bool ReadAt(EngineFile& f, std::uint64_t offset, std::size_t length, void* buffer) {
  if (!EngineOk) return false;
  std::size_t done = 0;
  const int e = CurrentOs().ReadAt(f.handle, offset, buffer, length, &done);
  if (e != kOsOk) return FailWith(f, e, MapIoError(e));
  // The position advances by what was actually read even when the read falls short, then the call
  // fails with kReadError and OS error 0; if 10 bytes are asked at offset 100 and the OS reports
  // 5, the position becomes 105.
  f.position = offset + done;
  if (done != length) return FailWith(f, 0, Status::kReadError);
  return true;
}

bool WriteAt(EngineFile& f, std::uint64_t offset, std::size_t length, const void* buffer) {
  if (!EngineOk) return false;
  // Length 0 is a truncate: WriteAt(f, 120, 0, nullptr) cuts the file to 120 bytes and leaves the
  // position at 120; the buffer is not used.
  if (length == 0) {
    const int e = CurrentOs().Truncate(f.handle, offset);
    if (e != kOsOk) return FailWith(f, e, MapIoError(e));
    f.position = offset;
    return true;
  }
  std::size_t done = 0;
  const int e = CurrentOs().WriteAt(f.handle, offset, buffer, length, &done);
  if (e != kOsOk) return FailWith(f, e, MapIoError(e));
  f.position = offset + done;
  if (done != length) return FailWith(f, 0, Status::kWriteError);
  return true;
}

bool ReadNext(EngineFile& f, std::size_t length, void* buffer) {
  return ReadAt(f, f.position, length, buffer);
}

bool WriteNext(EngineFile& f, std::size_t length, const void* buffer) {
  // Without this check a zero length would reach WriteAt and truncate the file at the current
  // position.
  if (length == 0) return EngineOk;  // a zero-length write at the position writes nothing
  return WriteAt(f, f.position, length, buffer);
}

std::int64_t FilePosition(const EngineFile& f) {
  // Returns -1 both when the status is set and when the file is closed; the stored position is
  // returned without asking the OS.
  if (!EngineOk || !f.is_open()) return -1;
  return static_cast<std::int64_t>(f.position);
}

std::int64_t FileLength(EngineFile& f) {
  if (!EngineOk) return -1;
  std::uint64_t len = 0;
  const int e = CurrentOs().Length(f.handle, &len);
  if (e != kOsOk) {
    FailWith(f, e, MapIoError(e));
    return -1;
  }
  // Moving the position to the end lets a following WriteNext append.
  f.position = len;
  return static_cast<std::int64_t>(len);
}

bool FlushEngineFile(EngineFile& f, bool net, bool* reopened) {
  // Cleared first so that it reads false on every early return.
  if (reopened != nullptr) *reopened = false;
  if (!EngineOk) return false;
  const int e = CurrentOs().Flush(f.handle);
  if (e == kOsOk) return true;
  // Only running out of handles has a fall-back; any other flush error fails as mapped.
  if (e != kOsTooManyOpenFiles) return FailWith(f, e, MapIoError(e));
  // Closing here would release every region lock held through this handle (CloseEngineFile), so a
  // fileblock with net state fails with kNoHandlesForNetFlush instead.
  if (net) return FailWith(f, e, Status::kNoHandlesForNetFlush);
  // Out of handles: closing writes the buffers; open it again in its place.
  if (!CloseEngineFile(f)) return false;
  // The reopen is unshared and writable, whatever the file was opened as, and starts at position
  // 0; the new handle may differ from the old one.
  if (!OpenEngineFile(f, false, false)) return false;
  if (reopened != nullptr) *reopened = true;
  return true;
}

// ---- region locks ----------------------------------------------------------

namespace {

// Capacity steps for the handle table and for each handle's region list; both are capped at
// kMaxTableEntries.
constexpr std::size_t kHandleGrowth = 25;
constexpr std::size_t kRegionGrowth = 50;
constexpr std::size_t kMaxTableEntries = 4000;

// A held byte range; uses counts the LockRegion calls on it that no UnlockRegion has undone yet.
struct Region {
  std::uint32_t start;
  std::uint32_t length;
  std::uint32_t uses;
};
struct HandleEntry {
  Handle handle;
  std::vector<Region> regions;  // sorted by start
};

// One entry per handle that has locked a region, found by binary search; an entry stays after its
// last region is unlocked, until UnlockAllRegions.
std::vector<HandleEntry> g_table;  // sorted by handle

// Grows `v` by `step` when full; false when it would pass the table limit.
template <typename T>
bool MakeRoom(std::vector<T>& v, std::size_t step) {
  // Capacity grows in fixed steps rather than by the vector's own doubling: a full list of 50
  // regions reserves 100, and a full one of 3990 stops at 4000. With 4000 entries held nothing
  // more fits, and the caller's lock fails.
  if (v.size() < v.capacity()) return true;
  const std::size_t want = v.capacity() + step;
  if (v.size() + 1 > kMaxTableEntries) return false;
  try {
    v.reserve(std::min(want, kMaxTableEntries));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Returns the first entry whose handle is not below h: either h's own entry or the place where a
// new one belongs, so callers check both end() and the handle.
std::vector<HandleEntry>::iterator FindHandle(Handle h) {
  return std::lower_bound(g_table.begin(), g_table.end(), h,
                          [](const HandleEntry& e, Handle v) { return e.handle < v; });
}

std::vector<Region>::iterator FindRegion(std::vector<Region>& r, std::uint32_t start) {
  return std::lower_bound(r.begin(), r.end(), start,
                          [](const Region& e, std::uint32_t v) { return e.start < v; });
}

bool OsLock(Handle h, std::uint32_t start, std::uint32_t length) {
  // With g_engine.no_net set, locks are kept in the table only and always succeed.
  if (g_engine.no_net) return true;
  return CurrentOs().Lock(h, start, length) == kOsOk;
}
bool OsUnlock(Handle h, std::uint32_t start, std::uint32_t length) {
  if (g_engine.no_net) return true;
  return CurrentOs().Unlock(h, start, length) == kOsOk;
}

}  // namespace

bool LockRegion(Handle h, std::uint32_t start, std::uint32_t length, std::uint16_t timeout_ms,
                std::uint16_t step_ms) {
  auto it = FindHandle(h);
  if (it == g_table.end() || it->handle != h) {
    // Growing the table moves it: keep the place as an index.
    const auto at = it - g_table.begin();
    if (!MakeRoom(g_table, kHandleGrowth)) return false;
    HandleEntry e{h, {}};
    try {
      e.regions.reserve(kRegionGrowth);
    } catch (const std::bad_alloc&) {
      return false;
    }
    it = g_table.insert(g_table.begin() + at, std::move(e));
  }
  std::vector<Region>& regions = it->regions;
  auto r = FindRegion(regions, start);
  // Locking a region already held adds a use without an OS call; a lock at the same start with a
  // different length is refused outright.
  if (r != regions.end() && r->start == start) {
    if (r->length != length) return false;
    ++r->uses;
    return true;
  }
  // Room is made before the OS lock, so the insert after a successful lock needs no allocation and
  // cannot leave an OS lock that the table does not record.
  if (!MakeRoom(regions, kRegionGrowth)) return false;
  unsigned waited = 0;
  for (;;) {
    // Waiting time is counted before each try: timeout 1000 and step 100 give ten tries and nine
    // sleeps, about 900 ms; timeout 0 gives a single try.
    waited += step_ms;
    if (OsLock(h, start, length)) break;
    if (waited >= timeout_ms) return false;
    CurrentOs().SleepMs(step_ms);
  }
  // The search is repeated because MakeRoom may have reallocated the list, which invalidates r.
  regions.insert(FindRegion(regions, start), Region{start, length, 1});
  return true;
}

bool UnlockRegion(Handle h, std::uint32_t start, std::uint32_t length) {
  auto it = FindHandle(h);
  if (it == g_table.end() || it->handle != h) return false;
  auto r = FindRegion(it->regions, start);
  // An unknown handle, an unknown start or a length other than the one locked fails without
  // touching the OS.
  if (r == it->regions.end() || r->start != start || r->length != length) return false;
  if (r->uses > 1) {
    --r->uses;
    return true;
  }
  // The OS unlock comes only with the last use; if it fails, the entry stays with one use, so the
  // unlock can be tried again.
  if (!OsUnlock(h, start, length)) return false;
  it->regions.erase(r);
  return true;
}

bool UnlockAllRegions(Handle h) {
  auto it = FindHandle(h);
  if (it == g_table.end() || it->handle != h) return true;
  // Each region is unlocked once at the OS, whatever its use count, starting with the highest
  // start. Each is popped only after its unlock succeeded, so a failure leaves the failed region
  // and the ones below it in the table.
  while (!it->regions.empty()) {
    const Region& r = it->regions.back();
    if (!OsUnlock(h, r.start, r.length)) return false;
    it->regions.pop_back();
  }
  g_table.erase(it);
  return true;
}

std::uint32_t RegionUseCount(Handle h, std::uint32_t start) {
  auto it = FindHandle(h);
  if (it == g_table.end() || it->handle != h) return 0;
  auto r = FindRegion(it->regions, start);
  if (r == it->regions.end() || r->start != start) return 0;
  return r->uses;
}

// Drops every entry without any OS unlock.
void ResetRegionTable() { g_table.clear(); }

}  // namespace isam
