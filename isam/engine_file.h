// Engine files (the data, index and dialog file of a fileblock) over the OS
// layer, with the mapping of operating-system errors onto engine status
// codes, and the process-wide region-lock table.
#ifndef CHGMST_ISAM_ENGINE_FILE_H_
#define CHGMST_ISAM_ENGINE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/os.h"
#include "isam/status_code.h"

namespace isam {

// Longest file name handed to the operating system.
constexpr std::size_t kMaxFileName = 64;

struct EngineFile {
  Handle handle = kInvalidHandle;
  std::string name;        // at most kMaxFileName characters
  bool exclusive = false;  // opened without sharing
  std::uint64_t position = 0;  // for ReadNext / WriteNext
  int last_os_error = 0;
  bool is_open() const { return handle != kInvalidHandle; }
};

// All primitives set the status (Fail) on failure and return false; they
// leave the status untouched on success, and do nothing when !EngineOk.
bool OpenEngineFile(EngineFile& f, bool shared, bool read_only);
bool CreateEngineFile(EngineFile& f);
bool CloseEngineFile(EngineFile& f);
bool DeleteEngineFile(EngineFile& f);
// Reads exactly `length` bytes; a short read is 10070.
bool ReadAt(EngineFile& f, std::uint64_t offset, std::size_t length, void* buffer);
// Writes exactly `length` bytes (short write 10075); length 0 truncates the
// file at `offset`.
bool WriteAt(EngineFile& f, std::uint64_t offset, std::size_t length, const void* buffer);
bool ReadNext(EngineFile& f, std::size_t length, void* buffer);
bool WriteNext(EngineFile& f, std::size_t length, const void* buffer);
std::int64_t FilePosition(const EngineFile& f);
// Length of the file (and the position moves to the end); -1 on failure.
std::int64_t FileLength(EngineFile& f);
// Forces the file to disk. `net`: the fileblock has net state in net mode,
// where a flush that runs out of handles cannot fall back to re-opening.
// `*reopened` (optional) is set when the fall-back re-opened the file.
bool FlushEngineFile(EngineFile& f, bool net, bool* reopened = nullptr);

// Maps an operating-system error of an open / create / delete / other call.
Status MapOpenError(int os_error);
Status MapCreateError(int os_error);
Status MapDeleteError(int os_error);
Status MapIoError(int os_error);

// ---- region locks ----------------------------------------------------------
// The table is kept in both modes; in single-user mode no operating-system
// lock is taken. Regions are counted: the same region locked twice needs two
// unlocks.
bool LockRegion(Handle h, std::uint32_t start, std::uint32_t length, std::uint16_t timeout_ms,
                std::uint16_t step_ms);
bool UnlockRegion(Handle h, std::uint32_t start, std::uint32_t length);
bool UnlockAllRegions(Handle h);
// Use count of a region (0 when not held); for tests and tools.
std::uint32_t RegionUseCount(Handle h, std::uint32_t start);
// Forgets the whole table (engine stop).
void ResetRegionTable();

}  // namespace isam

#endif  // CHGMST_ISAM_ENGINE_FILE_H_
