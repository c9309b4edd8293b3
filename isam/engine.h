// The public interface of the ISAM engine.
//
// Every public operation clears the process-wide status, runs, and reports
// through EngineOk / EngineError; the engine never throws. Callers test the
// status after each call. Single-threaded.
//
// Key strings are byte strings (code page 874) without their length byte;
// at most 100 bytes, ordered by unsigned bytes.
#ifndef CHGMST_ISAM_ENGINE_H_
#define CHGMST_ISAM_ENGINE_H_

#include <cstdint>
#include <string>

#include "isam/status_code.h"

namespace isam {

// ---- status ---------------------------------------------------------------
extern bool EngineOk;
extern std::int32_t EngineError;

// The operating-system error behind the status of the last operation: set
// together with the status when a file call failed (disk full, access
// denied, ...), 0 when the failure was not a file call's (a lock conflict, a
// damaged file, a refusal). While it is not 0, EngineOsFile names the file
// as it was handed to the operating system. Cleared with the status.
extern int EngineOsError;
extern std::string EngineOsFile;

// The class of EngineError: kErrorClassNone, kErrorClassNotFound,
// kErrorClassConflict (worth retrying), kErrorClassRolledBack (a serious I/O
// error in save mode, rolled back) or kErrorClassFatal (status_code.h).
int ErrorClass();

// English text of a status code.
std::string EngineErrorText(std::int32_t code);

// ---- limits ---------------------------------------------------------------
constexpr int kMaxKeys = 100;
constexpr int kMaxKeyLength = 100;
constexpr int kMaxHeight = 8;
constexpr int kMaxFileblockName = 192;

// ---- engine ---------------------------------------------------------------
constexpr std::uint8_t kSingleUser = 0;
constexpr std::uint8_t kNetMode = 2;

// Returns the number of page buffers obtained, 0 on failure.
std::int32_t StartEngine(std::uint8_t net_type, std::int32_t page_buffers);
void StopEngine();
// Lets the page cache take more buffers than StartEngine obtained, each the
// size of its page, until the cached pages take `bytes` in all (0, the
// default after every start, keeps the pool at its size). Memory grows
// with the pages used, never beyond the bytes given.
void AllowPageCacheGrowth(std::uint64_t bytes);

// ---- fileblocks -----------------------------------------------------------
struct Fileblock;                 // opaque, owned by the engine
using FileblockRef = Fileblock*;  // null: no fileblock

// Entry i describes key i + 1.
struct KeyDesc {
  std::uint8_t length = 0;     // maximum key length in characters, 1..100
  bool duplicates = false;
};
struct KeyTable {
  KeyDesc keys[kMaxKeys];
};

// The data, index and dialog file names of fileblock NAME (false for a
// name that cannot be formed); leaves the status alone.
bool FileblockFileNames(const std::string& name, std::string& data, std::string& index,
                        std::string& dialog);

void CreateFileblock(const std::string& name, std::int32_t record_length,
                     std::uint16_t key_count, const KeyTable& keys);
// How OpenFileblock opens a fileblock. The default opens it for writing,
// without net state and without save mode; the program opens its files as
// OpenFileblock(fb, name, {.save_mode = ..., .net = true}).
struct FileblockOptions {
  bool read_only = false;
  // A read-only participant in net mode that takes no slot and no lock and
  // writes nothing (implies read_only).
  bool lock_free_read_only = false;
  // Every key change journalled in the dialog file (not when read-only).
  bool save_mode = false;
  // Net state: coordination area, read locks, the fileblock lock (net.cpp).
  bool net = false;
};
void OpenFileblock(FileblockRef& fb, const std::string& name, const FileblockOptions& options);
void CloseFileblock(FileblockRef& fb);
void FlushFileblock(FileblockRef fb);

// ---- records and keys -----------------------------------------------------
// `buffer` holds the fileblock's record length.
void ReadRecord(FileblockRef fb, std::int32_t record, void* buffer, bool no_lock = false);
void WriteRecord(FileblockRef fb, std::int32_t record, const void* buffer,
                 bool no_lock = false);
void FindKey(FileblockRef fb, std::uint16_t key, std::int32_t& record,
             const std::string& key_string);
void AddKey(FileblockRef fb, std::uint16_t key, std::int32_t record,
            const std::string& key_string);
void DeleteKey(FileblockRef fb, std::uint16_t key, std::int32_t record,
               const std::string& key_string);

// The data file's dirty mark (1: records and keys may disagree; an open
// finding it fails with 10010). Key changes set it by themselves, but a
// caller that changes a record together with its keys calls SetDirtyMark
// before the first write of the change (the record write included), so an
// interruption anywhere in it stays visible. KeepDirtyMark: the change could
// not be put back, so the mark is written now and stays. In net mode both
// need the fileblock lock. The rules of the mark are invariants 6 and 7 at
// the top of net.cpp.
void SetDirtyMark(FileblockRef fb);
void KeepDirtyMark(FileblockRef fb);

// Record numbers for callers that add and remove records (the demo company,
// isamtool): the allocation and release rules of the data file's free chain.
// The caller must hold the fileblock lock in net mode.
void NewRecord(FileblockRef fb, std::int32_t& record);
void FreeRecord(FileblockRef fb, std::int32_t record);

// ---- net mode -------------------------------------------------------------
void LockFileblock(FileblockRef fb);
void UnlockFileblock(FileblockRef fb);
bool IsFileblockLocked(FileblockRef fb);
void LockRecord(FileblockRef fb, std::int32_t record);
void UnlockRecord(FileblockRef fb, std::int32_t record);
// LockFileblock and LockRecord with a single try instead of a wait: 10330
// and 10335 at once when another user holds the lock. For a caller that
// already holds another lock and must not wait for this one while it does.
void TryLockFileblock(FileblockRef fb);
void TryLockRecord(FileblockRef fb, std::int32_t record);
// Whether LockRecord would get the record lock at once, taking nothing:
// success, or 10335 when another user holds it. For the holder of the
// fileblock lock: nobody can read or write the record before it lets go,
// so a record lock taken after the test waits for its publication.
void TestRecordLock(FileblockRef fb, std::int32_t record);
// Whether another user (another workstation, or another open in this
// process) has the fileblock open: one try at the registration bytes of
// every slot but the own, released at once. False without net state, in
// single-user mode, and when the status says the test failed.
bool OthersHaveOpen(FileblockRef fb);

// ---- information (no status change beyond the guard) ------------------------
std::int32_t RecordLength(FileblockRef fb);
std::uint16_t KeyCount(FileblockRef fb);

}  // namespace isam

#endif  // CHGMST_ISAM_ENGINE_H_
