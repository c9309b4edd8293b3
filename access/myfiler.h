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
// Engine attempts of a read or find in a row before the lock question.
constexpr int kLockAttemptsBeforeQuestion = 901;

// Called after each engine attempt of a read or find: true to try again.
// Lock-class failures are retried at once; after 901 attempts in a row the
// user is asked. Yes starts a fresh series, No asks the main window to close
// and raises the closing flag. A stop request (run_control.h) ends the wait
// at once, without the question and without closing.
bool RetryAfterLock();

// A read or find waiting for a lock that another workstation holds. The hook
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
// True when the last fetch or find gave up its lock wait because a stop was
// requested: its line was not processed and the run is to stop.
bool StoppedWhileLocked();

// Runs the leftover-file checks (fix_recov.h), then opens NAME in net mode
// with the save-mode setting, creating it first when it is missing. Returns
// only with the file open: every other outcome is reported, switches off
// auto-select and ends the program (ui::ProgramEnd with kExitFileError, or
// kExitLeftoversKept when the leftover question was declined).
void OpenDataFile(isam::FileblockRef& fb, const std::string& name,
                  std::int32_t record_length, isam::KeyTable keys,
                  std::uint16_t key_count);
// No message, no retry; the success flag tells.
void CloseDataFile(isam::FileblockRef& fb);
// Reads a record; `buffer` is resized to the record length. Lock conflicts
// are retried (RetryAfterLock).
void FetchRecord(isam::FileblockRef fb, std::int32_t record, std::string& buffer);
// Finds the record of a key text, cut to its first 100 characters. Lock
// conflicts are retried; a key that is not there fails at once (10200).
void FindRecord(isam::FileblockRef fb, std::uint16_t key, std::int32_t& record,
                const std::string& key_text);
// Writes `new_image` over `record` and replaces, in ascending key order, every
// key whose text differs between the two images, under the record lock and
// the fileblock lock. A change that fails part-way is undone: the old image
// is written back and every index already changed gets its old entry back.
// When the failure may have left an index half-changed (an I/O error rather
// than a refusal that changed nothing), or the undo itself fails, the status
// is reported through the message functions and the closing flag is raised:
// the run must stop. Both images must have the fileblock's record length.
void ChangeRecord(isam::FileblockRef fb, KeyBuilder builder, std::uint16_t key_count,
                  std::int32_t record, const std::string& old_image,
                  const std::string& new_image);
// Shows the code with its engine text, then `text`, writes the code's
// section of the message file to stdout, and ends the program (asking the
// main window to close first when it is shown).
[[noreturn]] void ReportFileError(std::int32_t code, const std::string& text);
// ReportFileError with an empty text (a failed engine start).
[[noreturn]] void ReportEngineError(std::int32_t code);

}  // namespace filer

#endif  // CHGMST_ACCESS_MYFILER_H_
