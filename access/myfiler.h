// MyFiler: the program's one gate to the ISAM engine. Open or create with
// messages, fetch, find, change with keys kept in step, lock-conflict retries
// with the lock question, and the fatal error report.
//
// Record images and key texts are byte strings (code page 874).
//
// The namespace of the access folder is `filer`: a namespace named `access`
// cannot live beside POSIX access() from <unistd.h>, which Qt and GoogleTest
// include.
#ifndef CHGMST_ACCESS_MYFILER_H_
#define CHGMST_ACCESS_MYFILER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "isam/engine.h"

namespace filer {

// Builds the key text of key `key` (1..N) from a record image. Must return
// the same text for the same image.
using KeyBuilder = std::string (*)(const std::string& image, int key);

// Layer state.
extern bool FilerSuccess;       // result of the last open, close, fetch, find, change
// Engine status of the last failed operation of the layer, 0 after a success.
// A change that fails releases its locks afterwards, which clears the engine's
// own status; callers that report the reason read it here.
extern std::int32_t FilerStatus;
// The operating-system error behind FilerStatus (isam::EngineOsError), 0
// when the failure was not a file call's, and the file it concerned.
extern int FilerOsError;
extern std::string FilerOsFile;
extern bool SaveMode;           // passed to OpenFileblock
extern bool FlushAfterChange;   // with save mode off, flush after a change

// Receives the status text of each open attempt (UTF-8) before it is made.
void SetStatusHook(std::function<void(const std::string&)> hook);

// Asked to close the main window (lock question answered No, a change that
// stopped the run, a fatal report once the window is shown). The GUI and the
// CLI install their own; without one the layer only raises the closing flag.
void SetCloseRequestHandler(std::function<void()> handler);
// True once the program is closing: the run in progress must not touch a
// fileblock any more. Callers test it before each line; from then on fetch,
// find and change do nothing (success flag false, FilerStatus 0), since the
// close sequence may already have closed the fileblock they are given.
bool ProgramClosing();
void ResetProgramClosing();  // start of a program run (and tests)
// Whether the main window exists: ReportFileError ends the program at once
// before it does, and by closing the window afterwards.
void SetMainWindowShown(bool shown);

constexpr std::int32_t kMaxRecordLength = 6000;
// Exit code (ui::ProgramEnd) with which a fileblock that can be neither opened
// nor created, a record length above the maximum or different from the
// file's, or a failed engine start ends the program (chgmst-cli's code too).
constexpr int kExitFileError = 15;
// A stop request (a signal) ended the program during start-up.
constexpr int kExitInterrupted = 23;
// An operating-system error that stopped the program: the disk is full, the
// file system is read-only, access is denied, a folder stands where a file
// is expected (the platforms report the last two alike, as a denial).
constexpr int kExitDiskFull = 26;
constexpr int kExitReadOnly = 27;
constexpr int kExitAccessDenied = 28;
constexpr int kExitNotAFile = 29;
// The exit code for an operating-system error on `file` (one of the four
// above), 0 for any other error. A denial on a path that is a folder is 29.
int ExitCodeForOsError(int os_error, const std::string& file);
// "FILE: " and the error's text, for the messages ("a folder where a file is
// expected" for a denial on a folder).
std::string OsFailureText(int os_error, const std::string& file);

// The operating-system error that stopped the run or the program (a change,
// read or open that failed with one, or a close that did), 0 when none did,
// and its file. ResetProgramClosing forgets it.
int StopOsError();
const std::string& StopOsFile();
// Whether a CloseDataFile failed since ResetProgramClosing (its changes may
// not all be on disk); the failure was reported.
bool CloseFailed();
// Engine attempts of a read or find in a row before the lock question.
constexpr int kLockAttemptsBeforeQuestion = 901;

// Called after each engine attempt of a read, find or open: true to try
// again. Lock-class failures are retried at once; after 901 attempts in a
// row the user is asked. Yes starts a fresh series, No asks the main window
// to close and raises the closing flag. A failure that carries an
// operating-system error other than a sharing or lock violation is no lock
// and is not retried; nor is anything once a stop was requested
// (run_control.h): the wait ends at once.
bool RetryAfterLock();
// Whether the last fetch, find or open ended its lock wait because a stop
// was requested.
bool LockWaitStopped();

// A read, find or open waiting for a lock that another workstation holds
// (an open: another workstation opening or repairing the file). The hook
// hears of it at the first refused attempt (each attempt is the engine's own
// bounded wait, under a second), after every further one, and once when the
// wait ends, whatever its outcome. It runs on the run's thread between two
// attempts and must not call the engine.
struct LockWait {
  enum State { kWaiting, kEnded };
  State state = kWaiting;
  std::string file;              // fileblock name (code page 874), e.g. ICFILE01
  std::int32_t status = 0;       // engine status of the last refused attempt
  int attempts = 0;              // refused attempts so far in this wait
  std::uint64_t waited_ms = 0;   // since the operation's first attempt began
  bool acquired = false;         // kEnded: the operation got through at last
};
void SetLockWaitHook(std::function<void(const LockWait&)> hook);

// Called when opening NAME fails with 10010 (its index does not match its
// data file and must be rebuilt): tells the user how to rebuild it and may
// rebuild it there and then; true when the index was rebuilt, and the open
// is then tried once more. The program installs it (it knows the key
// builders); without one the failure is reported like any other.
using DamagedIndexHandler = std::function<bool(const std::string& name)>;
void SetDamagedIndexHandler(DamagedIndexHandler handler);

// Runs the leftover-file checks (fix_recov.h), then opens NAME in net mode
// with the save-mode setting, creating it first when it is missing (but
// never when its index or dialog file is there: a data file that vanished
// is reported, and nothing is deleted). Lock conflicts are retried as
// RetryAfterLock says. Returns only with the file open: every other outcome
// is reported, switches off auto-select and ends the program (ui::ProgramEnd
// with kExitFileError, an operating-system error's code (ExitCodeForOsError),
// kExitInterrupted when a stop request ended a lock wait, or
// kExitLeftoversKept when the leftover question was declined).
void OpenDataFile(isam::FileblockRef& fb, const std::string& name,
                  std::int32_t record_length, isam::KeyTable keys,
                  std::uint16_t key_count);
// No message, no retry; the success flag tells.
void CloseDataFile(isam::FileblockRef& fb);

// A dry run: a run that shows what it would do and writes nothing. While one
// is set, OpenDataFile opens each fileblock for a check
// (isam::OpenFileblockForCheck: read-only, lock-free, no part in net mode,
// a dirty mark or a journal read as they stand) and creates, restores and
// asks nothing; `note` hears, per file, what the real open would have done
// or met instead (English). A fileblock that the real run would create is
// left without one (a null reference: finds fail as in an empty file).
// Failures that end the real start-up end the dry run alike. An empty
// `note` ends the dry run.
using DryRunNote = std::function<void(const std::string& file, const std::string& text)>;
void SetDryRun(DryRunNote note);
bool DryRun();
// Reads a record; `buffer` is resized to the record length. Lock conflicts
// are retried (RetryAfterLock). A read that fails with an operating-system
// error is reported and stops the run, as a failed change does.
void FetchRecord(isam::FileblockRef fb, std::int32_t record, std::string& buffer);
// Finds the record of a key text, cut to its first 100 characters. Lock
// conflicts are retried; a key that is not there fails at once (10200). An
// operating-system error stops the run as in FetchRecord.
void FindRecord(isam::FileblockRef fb, std::uint16_t key, std::int32_t& record,
                const std::string& key_text);

// A caller's change to a record: it gets the record as read under the record
// lock and the fileblock lock and changes the bytes it changes, so that a
// change another workstation made meanwhile is kept.
using RecordEdit = std::function<void(std::string& image)>;

enum class ChangeOutcome {
  kChanged,      // written, with every key whose text changed replaced
  kUnchanged,    // the edit changed no byte: nothing written
  kWrongRecord,  // key 1 of the record and the index do not agree (the
                 // index leads to another record): nothing written
  kMoved,        // the record no longer carries the key it was found by and
                 // the key leads elsewhere: changed meanwhile, find again
  kUnreadable,   // the record could not be read under the locks
  kFailed,       // not locked, or a write failed (see ChangeRecord)
};

// Locks `record` and the fileblock, reads the record, applies `edit` to it,
// and when that changed a byte writes it back and replaces, in ascending key
// order, every key whose text differs between the record as read and as
// edited. When some key changes, the dirty mark goes to disk before the
// first write (isam::SetDirtyMark). A change that fails part-way is undone:
// the record as read is written back and every index already changed gets
// its old entry back. When the failure may have left an index half-changed
// (an I/O error rather than a refusal that changed nothing), or the undo
// itself fails, the dirty mark stays set, the status is reported through the
// message functions and the closing flag is raised: the run must stop.
// FilerSuccess is true for kChanged and kUnchanged.
ChangeOutcome ChangeRecord(isam::FileblockRef fb, KeyBuilder builder, std::uint16_t key_count,
                           std::int32_t record, const RecordEdit& edit);
// The same for a record found by key 1 with `key1` (cut to 100 characters):
// under the locks, before anything is changed, key 1 built from the record
// must be `key1` and a find of `key1` must lead to `record` again; otherwise
// kWrongRecord or kMoved and nothing is written.
ChangeOutcome ChangeFoundRecord(isam::FileblockRef fb, KeyBuilder builder,
                                std::uint16_t key_count, std::int32_t record,
                                const std::string& key1, const RecordEdit& edit);
// ---- lines that share the fileblock lock ---------------------------------------
//
// On a network drive every file call is a round trip to the server, and a
// change made alone pays for a read lock, the record and fileblock locks, a
// refresh and a publication of its own. A series of changes to one
// fileblock (an import) may instead hold the fileblock lock across several
// lines: the lines between two publications are found and changed under
// one hold, their pages are written once, at its publication, and the other
// workstations see all of them at once, after it, as they would see one
// line's change. Within a hold:
//  - a line's record lock is tried once, as a test that takes nothing
//    (while the hold lasts nobody can read or write the record, so whoever
//    locks it after the test sees the line's change); when another
//    workstation holds it, the hold ends (publish, release) and that line
//    takes its locks in the usual order, record then fileblock (the
//    engine's lock order: net.cpp, invariant 12);
//  - every rule of a change stands: the record read under both locks, the
//    wrong-record guard, the dirty mark before the first write (once per
//    hold, as once per publication), the undo of a failed change;
//  - a change that fails ends the hold.
// A hold ends, publishing, when its time is up: 250 ms in all, publication
// included, while nobody else has the fileblock open; then 90 ms, followed
// by a pause of 80 ms without the lock, while others have it open (told by
// one try at their registration bytes when a hold begins), so that a
// workstation trying its lock every 64 ms gets in within 200 ms. When alone,
// a pause of 80 ms follows at least every second of holding, for a
// workstation that is opening the fileblock (it waits for the lock up to
// 3 s and cannot be seen before it is in).
//
// Usage: BeginHold before the lines, HoldBeforeLine before each line, and
// EndHold after the last (ScopedHold does the last). Outside a hold the
// layer works line by line as before.
void BeginHold(isam::FileblockRef fb);
// Ends a hold whose time is up (publishing and releasing), waits out the
// pause the others are owed, and takes the lock for the next lines. When
// the lock cannot be had at once (another workstation holds it), the line
// goes without a hold and waits as a line on its own does.
void HoldBeforeLine();
// Publishes and releases the lock of the hold, if held, and ends the
// series. A failed publication is reported and stops the run, as a change
// that failed does. Also called by CloseDataFile for its fileblock.
void EndHold();
// Whether the lock is held for a series now (for tests).
bool HoldingLock();

struct HoldCounts {
  long holds = 0;              // holds taken
  long lines = 0;              // lines begun under a hold
  long ended_by_record = 0;    // holds ended for a record locked elsewhere
  long shared_holds = 0;       // holds taken while others had the fileblock open
  long pauses = 0;             // pauses left for the others
  long longest_ms = 0;         // the longest hold, publication included
};
HoldCounts HoldStatistics();  // since the last BeginHold

class ScopedHold {
 public:
  explicit ScopedHold(isam::FileblockRef fb) { BeginHold(fb); }
  ~ScopedHold() { EndHold(); }
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;
};

// Shows the code with its engine text (or, when the engine's status is this
// code and carries an operating-system error, the file and that error), then
// `text`, writes the code's section of the message file to stdout, and ends
// the program (asking the main window to close first when it is shown), with
// kExitFileError or the operating-system error's code.
[[noreturn]] void ReportFileError(std::int32_t code, const std::string& text);
// ReportFileError with an empty text (a failed engine start).
[[noreturn]] void ReportEngineError(std::int32_t code);

}  // namespace filer

#endif  // CHGMST_ACCESS_MYFILER_H_
