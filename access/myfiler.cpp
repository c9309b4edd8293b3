// MyFiler: see myfiler.h.
//
// Policy for engine outcomes:
// - lock-class statuses of a read, find or open are retried on the spot, 901
//   attempts in a row, then put to the user as a question; a stop request
//   ends the wait at once;
// - a status with an operating-system error behind it (disk full, denied,
//   read-only, a folder in place of a file, a drive gone) is no lock: it is
//   never retried, it is reported with the file's name, and it stops the run
//   or ends the program with a code of its own;
// - a failed open or create is reported with the engine's text and ends the
//   program, after switching off auto-select so the next start shows the
//   company dialog instead of the failing company;
// - otherwise a failed read, find or change only clears the success flag.
#include "access/myfiler.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "access/fix_recov.h"
#include "access/run_control.h"
#include "isam/verify.h"
#include "base/os.h"
#include "config/myconfig.h"
#include "base/cp874.h"
#include "base/os.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"

namespace filer {

bool FilerSuccess = false;
std::int32_t FilerStatus = 0;
int FilerOsError = 0;
std::string FilerOsFile;
bool SaveMode = true;
bool FlushAfterChange = true;

namespace {

// An engine failure with the operating-system error behind it.
struct Failure {
  std::int32_t status = 0;
  int os_error = 0;
  std::string os_file;
};

// The engine's current failure (status 0 after a success).
Failure EngineFailure() {
  Failure f;
  if (isam::EngineOk) return f;
  f.status = isam::EngineError;
  f.os_error = isam::EngineOsError;
  if (f.os_error != 0) f.os_file = isam::EngineOsFile;
  return f;
}

// Sharing and lock violations are lock conflicts like the engine's own.
bool IsLockOsError(int os_error) {
  return os_error == isam::kOsSharingViolation || os_error == isam::kOsLockViolation;
}
// A failure of the file system itself (disk full, denied, gone, ...).
bool IsOsFailure(const Failure& f) { return f.os_error != 0 && !IsLockOsError(f.os_error); }

int lock_retry_counter = 0;
// Outcome of the last engine attempt of a read or find, kept apart from the
// engine status, which the lock question's close request may change (the
// close sequence calls the engine).
bool attempt_ok = false;
Failure attempt;
bool lock_wait_stopped = false;
bool record_locked = false;
// The operating-system error that stopped the run or the program.
Failure stop_cause;
bool close_failed = false;
bool closing = false;
bool main_window_shown = false;
// The series of lines sharing the fileblock lock (see BeginHold).
struct Hold {
  isam::FileblockRef fb = nullptr;  // the series' fileblock; null: no series
  bool holding = false;             // the lock is held for the series now
  bool others = false;              // others had the fileblock open when it was taken
  bool pause_owed = false;          // a hold ended and the pause after it is not over
  std::uint64_t started_ms = 0;
  std::uint64_t released_ms = 0;
  std::uint64_t held_since_pause_ms = 0;
  long lines = 0;                   // lines begun in this hold
  // Time of the publication per line of its hold, from the last ones: the
  // hold ends early enough for its publication to fit in its time.
  double publish_ms_per_line = 1.0;
  HoldCounts counts;
};
Hold hold;
// Set while Change runs a line inside the hold.
bool change_in_hold = false;
// Counts the holds taken, so that a find can tell which hold it was made in.
std::uint64_t hold_serial = 0;
// The last find by key 1 made under a hold and not yet followed by a
// change: the change of the record it found, in the same hold, is under the
// same fileblock lock as the find, so the index cannot have moved between.
struct HeldFind {
  std::uint64_t serial = 0;  // 0: none
  isam::FileblockRef fb = nullptr;
  std::string key;
  std::int32_t record = 0;
};
HeldFind held_find;

constexpr std::uint64_t kHoldAloneMs = 250;
constexpr std::uint64_t kHoldSharedMs = 90;
constexpr std::uint64_t kHoldPauseMs = 80;
constexpr std::uint64_t kNewcomerPauseEveryMs = 1000;
// Taking the lock for a hold: a few quick tries (a reader's find holds its
// lock for a moment only), then the line goes on its own.
constexpr int kHoldTakeTries = 16;
constexpr unsigned kHoldTakeStepMs = 4;

std::function<void(const std::string&)> status_hook;
std::function<void()> close_request;
std::function<void(const LockWait&)> lock_wait_hook;
// The fetch or find whose attempts RetryAfterLock judges, for the lock-wait
// notices.
isam::FileblockRef retried_fb = nullptr;
const std::string* retried_opening = nullptr;
std::uint64_t retried_since_ms = 0;
int wait_attempts = 0;
DamagedIndexHandler damaged_index_handler;
DryRunNote dry_run_note;
// Names of the open fileblocks, for the messages of a change that stopped
// the run.
std::map<isam::FileblockRef, std::string> open_names;

const char kOpeningPrefix[] = "กำลังเปิดแฟ้มข้อมูล ";
const char kOpeningTemporary[] = "กำลังเปิดแฟ้มข้อมูล Temporary File";
const char kCannotCreate[] = "ไม่สามารถสร้างแฟ้มข้อมูล ";
const char kCannotOpen[] = "ไม่สามารถเปิดแฟ้มข้อมูล ";
const char kCannotOpenEnd[] = " ได้.";
const char kLockQuestion[] = ") มีการล็อคข้อมูลซ้อนกัน. โปรดลองใหม่อีกครั้ง";
const char kChangeStopped[] =
    "ไม่สามารถบันทึกการแก้ไขข้อมูลได้ครบถ้วน แฟ้มข้อมูลอาจเสียหาย "
    "โปรแกรมจะหยุดการทำงาน";
const char kChangeStoppedFile[] = "ไม่สามารถบันทึกการแก้ไขข้อมูลในแฟ้ม ";
const char kChangeStoppedFileEnd[] =
    " ได้ครบถ้วน แฟ้มข้อมูลอาจเสียหาย โปรแกรมจะหยุดการทำงาน";
const char kReadStoppedFile[] = "ไม่สามารถอ่านแฟ้มข้อมูล ";
const char kReadStoppedFileEnd[] = " ได้ โปรแกรมจะหยุดการทำงาน";
const char kCannotClose[] = "ไม่สามารถปิดแฟ้มข้อมูล ";

// File names are code page 874 bytes; the message functions take UTF-8.
std::string ForScreen(const std::string& name) { return ui::Cp874ToUtf8(name); }

void SetResult(const Failure& f) {
  FilerStatus = f.status;
  FilerOsError = f.os_error;
  if (f.os_error != 0) FilerOsFile = f.os_file;
}

void SetStatus(bool ok) {
  FilerSuccess = ok;
  SetResult(ok ? Failure() : EngineFailure());
}

void ClearResult() {
  FilerSuccess = false;
  SetResult(Failure());
}

// The first operating-system error that ends the run or the program.
void NoteStopCause(const Failure& f) {
  if (IsOsFailure(f) && stop_cause.os_error == 0) stop_cause = f;
}

// The first line of a failure's report: the code with the engine's text, or
// with the file and the operating-system error when one is behind it.
std::string FailureLine(const Failure& f) {
  if (IsOsFailure(f)) return std::to_string(f.status) + ": " + OsFailureText(f.os_error, f.os_file);
  return std::to_string(f.status) + ": " + isam::EngineErrorText(f.status);
}

std::string NameOf(isam::FileblockRef fb) {
  auto it = open_names.find(fb);
  return it != open_names.end() ? ForScreen(it->second) : std::string();
}

void RequestClose() {
  closing = true;
  if (close_request) close_request();
}

// A failed add or delete that the engine refused before changing anything.
// Every other failure (I/O errors above all) may have left the tree
// half-changed.
bool IsRefusal(std::int32_t status) {
  using isam::Status;
  if (isam::kNotFoundStatuses.Holds(status)) return true;  // not found, duplicate
  if (isam::kSaveModeIoErrors.Holds(status)) return true;  // rolled back in save mode
  switch (static_cast<Status>(status)) {
    case Status::kReadOnlyFileblock:
    case Status::kKeyTooLong:
    case Status::kInvalidKeyNumber:
    case Status::kMustBeLocked:
    case Status::kInvalidFileblock:
    case Status::kRecursiveCall:
    case Status::kNotInitialised:
      return true;
    default:
      return false;
  }
}

// The same for a record write: these statuses come before anything is
// written (record 0, read-only, unlocked, invalid fileblock).
bool IsWriteRefusal(std::int32_t status) {
  return status == isam::Status::kRecordZero || status == isam::Status::kRecordNegative ||
         IsRefusal(status);
}

// Publishes and releases the hold's lock; the failure of the publication.
Failure UnlockHold() {
  isam::Os& os = isam::CurrentOs();
  const std::uint64_t publishing = os.NowMs();
  isam::UnlockFileblock(hold.fb);
  const Failure failure = EngineFailure();
  const std::uint64_t now = os.NowMs();
  hold.holding = false;
  hold.pause_owed = true;
  hold.released_ms = now;
  hold.held_since_pause_ms += now - hold.started_ms;
  hold.counts.longest_ms = std::max(hold.counts.longest_ms, static_cast<long>(now - hold.started_ms));
  const double per_line =
      static_cast<double>(now - publishing) / static_cast<double>(hold.lines > 0 ? hold.lines : 1);
  hold.publish_ms_per_line = (hold.publish_ms_per_line + per_line) / 2;
  return failure;
}

// Releases the locks of a change. Returns the failure of the fileblock
// unlock: it publishes the changed pages, so its failure may leave the
// indexes on disk half-written. A failed record unlock only keeps the lock
// until the close and is not reported. A line inside a hold keeps the
// fileblock lock for the next lines unless `end_hold`.
Failure UnlockChange(isam::FileblockRef fb, std::int32_t record, bool end_hold = true) {
  Failure failure;
  if (change_in_hold && hold.holding && hold.fb == fb) {
    if (end_hold) failure = UnlockHold();
  } else if (isam::IsFileblockLocked(fb)) {
    isam::UnlockFileblock(fb);
    failure = EngineFailure();
  }
  if (record_locked) {
    isam::UnlockRecord(fb, record);
    if (isam::EngineOk) record_locked = false;
  }
  return failure;
}

// One index whose entry for the record was replaced.
struct ReplacedKey {
  std::uint16_t key;
  std::string old_text;
  std::string new_text;
};

// Puts the old image and the old index entries back after a change that
// failed part-way. `failed_key_deleted`: the old entry of `failed_key` was
// removed and must be added again; skipped when that tree is suspect.
// Returns true when everything is as before the change.
bool UndoChange(isam::FileblockRef fb, std::int32_t record, const std::string& old_image,
                const std::vector<ReplacedKey>& replaced, std::uint16_t failed_key,
                const std::string& failed_old_text, bool failed_key_deleted,
                bool failed_tree_suspect) {
  bool restored = true;
  isam::WriteRecord(fb, record, old_image.data(), false);
  restored = restored && isam::EngineOk;
  if (failed_key_deleted) {
    if (failed_tree_suspect) {
      restored = false;
    } else {
      isam::AddKey(fb, failed_key, record, failed_old_text);
      restored = restored && isam::EngineOk;
    }
  }
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    isam::DeleteKey(fb, it->key, record, it->new_text);
    if (!isam::EngineOk) {
      restored = false;
      continue;
    }
    isam::AddKey(fb, it->key, record, it->old_text);
    restored = restored && isam::EngineOk;
  }
  return restored;
}

// The data may be damaged: tell the user and stop the run before the next
// line, instead of changing more records on top of it.
void StopRunAfterFailedChange(isam::FileblockRef fb, const Failure& f) {
  ui::ShowError(FailureLine(f));
  const std::string name = NameOf(fb);
  if (!name.empty()) {
    ui::ShowError(kChangeStoppedFile + name + kChangeStoppedFileEnd);
  } else {
    ui::ShowError(kChangeStopped);
  }
  ui::LookUpMessageFile(f.status);
  NoteStopCause(f);
  RequestClose();
}

// The operation whose attempts follow: a fileblock open, or one being
// opened by its name.
void BeginRetries(isam::FileblockRef fb, const std::string* opening = nullptr) {
  retried_fb = fb;
  retried_opening = opening;
  retried_since_ms = isam::CurrentOs().NowMs();
  wait_attempts = 0;
}

void NotifyLockWait(LockWait::State state, bool acquired) {
  if (!lock_wait_hook) return;
  LockWait w;
  w.state = state;
  if (retried_opening != nullptr) {
    w.file = *retried_opening;
  } else {
    auto it = open_names.find(retried_fb);
    if (it != open_names.end()) w.file = it->second;
  }
  w.status = attempt.status;
  w.attempts = wait_attempts;
  const std::uint64_t now = isam::CurrentOs().NowMs();
  w.waited_ms = now > retried_since_ms ? now - retried_since_ms : 0;
  w.acquired = acquired;
  lock_wait_hook(w);
}

// The end of a wait: told once, then the series starts afresh.
void EndLockWait(bool acquired) {
  if (wait_attempts > 0) NotifyLockWait(LockWait::kEnded, acquired);
  wait_attempts = 0;
  lock_retry_counter = 0;
}

// A read failed with an operating-system error: every further line would
// meet it too, or be skipped as if its record were not there.
void StopRunAfterFailedRead(isam::FileblockRef fb, const Failure& f) {
  ui::ShowError(FailureLine(f));
  ui::ShowError(kReadStoppedFile + NameOf(fb) + kReadStoppedFileEnd);
  NoteStopCause(f);
  RequestClose();
}

[[noreturn]] void ReportFailure(const Failure& f, const std::string& text) {
  ui::ShowError(FailureLine(f));
  ui::ShowError(text);
  ui::LookUpMessageFile(f.status);
  if (main_window_shown) RequestClose();
  closing = true;
  NoteStopCause(f);
  const int os_code = IsOsFailure(f) ? ExitCodeForOsError(f.os_error, f.os_file) : 0;
  ui::EndProgram(os_code != 0 ? os_code : kExitFileError);
}

[[noreturn]] void OpenFailed(const Failure& f, const std::string& text) {
  if (!dry_run_note) config::SwitchOffAutoSelect();
  ReportFailure(f, text);
}

// The data file of a fileblock is missing while its index or dialog file
// is there: creating it anew would throw away the index and every record.
[[noreturn]] void DataFileMissing(const std::string& name, const std::string& data,
                                  const std::string& other) {
  config::SwitchOffAutoSelect();
  ui::ShowError(ForScreen(data) + ": file not found, but " + ForScreen(other) +
                " is there. The data file is not created anew: restore it from a backup.");
  ui::ShowError(kCannotOpen + ForScreen(name) + kCannotOpenEnd);
  if (main_window_shown) RequestClose();
  closing = true;
  ui::EndProgram(kExitFileError);
}

// A data file whose records are not of the length its file set expects is
// not the file the program knows (a foreign or mixed-up file): every change
// would write records of the wrong layout into it.
[[noreturn]] void RecordLengthMismatch(isam::FileblockRef& fb, const std::string& name,
                                       std::int32_t actual, std::int32_t expected) {
  isam::CloseFileblock(fb);
  config::SwitchOffAutoSelect();
  ui::ShowError(ForScreen(name) + ": Record size mismatch.! (Size = " + std::to_string(actual) +
                ", Expected = " + std::to_string(expected) + ")");
  ui::ShowError(kCannotOpen + ForScreen(name) + kCannotOpenEnd);
  if (main_window_shown) RequestClose();
  closing = true;
  ui::EndProgram(kExitFileError);
}

}  // namespace

void SetStatusHook(std::function<void(const std::string&)> hook) {
  status_hook = std::move(hook);
}

void SetDamagedIndexHandler(DamagedIndexHandler handler) {
  damaged_index_handler = std::move(handler);
}

void SetCloseRequestHandler(std::function<void()> handler) {
  close_request = std::move(handler);
}

bool ProgramClosing() { return closing; }

void ResetProgramClosing() {
  closing = false;
  lock_retry_counter = 0;
  wait_attempts = 0;
  stop_cause = Failure();
  close_failed = false;
}

int StopOsError() { return stop_cause.os_error; }
const std::string& StopOsFile() { return stop_cause.os_file; }
bool CloseFailed() { return close_failed; }

int ExitCodeForOsError(int os_error, const std::string& file) {
  switch (os_error) {
    case isam::kOsDiskFull: return kExitDiskFull;
    case isam::kOsWriteProtect: return kExitReadOnly;
    case isam::kOsAccessDenied:
      // Both are a denial to the platform; the path tells them apart.
      return isam::CurrentOs().DirectoryExists(file) ? kExitNotAFile : kExitAccessDenied;
    default: return 0;
  }
}

std::string OsFailureText(int os_error, const std::string& file) {
  std::string what;
  switch (ExitCodeForOsError(os_error, file)) {
    case kExitDiskFull: what = "disk full"; break;
    case kExitReadOnly: what = "read-only file system (write protected)"; break;
    case kExitAccessDenied: what = "access denied"; break;
    case kExitNotAFile: what = "a folder where a file is expected"; break;
    default: what = isam::OsErrorText(os_error); break;
  }
  return ForScreen(file) + ": " + what + " (operating-system error " + std::to_string(os_error) + ")";
}

void SetMainWindowShown(bool shown) { main_window_shown = shown; }

void SetLockWaitHook(std::function<void(const LockWait&)> hook) {
  lock_wait_hook = std::move(hook);
}


bool RetryAfterLock() {
  attempt_ok = isam::EngineOk;
  attempt = EngineFailure();
  lock_wait_stopped = false;
  // A status of the lock class with a disk, permission or network failure
  // behind it (10397 from a failed write, 9900 from a missing folder) is no
  // lock: waiting would not end it.
  if (attempt_ok || isam::ErrorClass() != isam::kErrorClassConflict || IsOsFailure(attempt)) {
    EndLockWait(attempt_ok);
    return false;
  }
  // Cancel or a signal: the user need not wait for the other workstation.
  if (StopIsRequested()) {
    lock_wait_stopped = true;
    EndLockWait(false);
    return false;
  }
  ++lock_retry_counter;
  ++wait_attempts;
  NotifyLockWait(LockWait::kWaiting, false);
  if (StopIsRequested()) {
    lock_wait_stopped = true;
    EndLockWait(false);
    return false;
  }
  if (lock_retry_counter < kLockAttemptsBeforeQuestion) return true;
  const std::string question = "(" + std::to_string(attempt.status) + kLockQuestion;
  const bool yes = ui::AskYes(ui::QuestionId::kLockConflict, question);
  lock_retry_counter = 0;
  if (yes) return true;
  EndLockWait(false);
  RequestClose();
  return false;
}

bool LockWaitStopped() { return lock_wait_stopped; }

namespace {

// OpenDataFile of a dry run: what the real open would do, said instead of
// done, on a fileblock opened for a check.
void OpenForDryRun(isam::FileblockRef& fb, const std::string& name, std::int32_t record_length) {
  fb = nullptr;
  for (const std::string& leftover : LeftoverFilesOf(name)) {
    dry_run_note(leftover, "left by an interrupted repair: the real run asks whether to put it "
                           "back, and ends when not; the preview reads the files as they are");
  }
  for (;;) {
    isam::OpenFileblockForCheck(fb, name);
    if (isam::EngineOk) break;
    const Failure failure = EngineFailure();
    if (failure.status == isam::Status::kFileNotFound) {
      std::string data, index, dialog;
      if (isam::FileblockFileNames(name, data, index, dialog)) {
        isam::Os& os = isam::CurrentOs();
        if (os.FileExists(index)) DataFileMissing(name, data, index);
        if (os.FileExists(dialog)) DataFileMissing(name, data, dialog);
      }
      fb = nullptr;
      dry_run_note(name, "missing: the real run creates it empty");
      SetStatus(true);
      return;
    }
    if (RetryAfterLock()) continue;
    if (lock_wait_stopped) {
      closing = true;
      ui::EndProgram(kExitInterrupted);
    }
    OpenFailed(failure, kCannotOpen + ForScreen(name) + kCannotOpenEnd);
  }
  const std::int32_t actual = isam::RecordLength(fb);
  if (actual != record_length) RecordLengthMismatch(fb, name, actual, record_length);
  if (isam::FileblockReadsJournal(fb)) {
    dry_run_note(name, "its dialog file holds a journal: the real run's open rolls it back; "
                       "the preview reads the files as the roll-back leaves them");
  }
  isam::FileStat stat;
  isam::GetFileStat(fb, stat);
  // A mark that a workstation changing the file holds for a moment is no
  // sign of an interrupted change: read again while nobody changes it.
  if (isam::EngineOk && stat.dirty_mark != 0 && isam::DirtyMarkAtRest(name, 20, 50) == 1) {
    dry_run_note(name, "dirty mark set (a change was interrupted): the real run stops at "
                       "start-up with 10010 until the index is rebuilt (--rebuild)");
  }
  open_names[fb] = name;
  SetStatus(true);
}

}  // namespace

void SetDryRun(DryRunNote note) { dry_run_note = std::move(note); }
bool DryRun() { return static_cast<bool>(dry_run_note); }

void OpenDataFile(isam::FileblockRef& fb, const std::string& name,
                  std::int32_t record_length, isam::KeyTable keys,
                  std::uint16_t key_count) {
  ClearResult();
  if (record_length > kMaxRecordLength) {
    ui::ShowError(ForScreen(name) + ": Record size too big.! (Size = " +
                  std::to_string(record_length) + ", Max = " +
                  std::to_string(kMaxRecordLength) + ")");
    ui::EndProgram(kExitFileError);
  }
  if (dry_run_note) {
    OpenForDryRun(fb, name, record_length);
    return;
  }
  CheckSavedDataFile(name);
  CheckSavedIndexFile(name);

  bool created = false;
  BeginRetries(nullptr, &name);
  bool rebuild_offered = false;
  for (;;) {
    if (status_hook) {
      status_hook(!name.empty() && name[0] == '~' ? std::string(kOpeningTemporary)
                                                  : kOpeningPrefix + ForScreen(name) + ".DAT");
    }
    isam::OpenFileblock(fb, name, {.save_mode = SaveMode, .net = true});
    if (isam::EngineOk) {
      const std::int32_t actual = isam::RecordLength(fb);
      if (actual != record_length) RecordLengthMismatch(fb, name, actual, record_length);
      open_names[fb] = name;
      SetStatus(true);
      return;
    }
    const Failure failure = EngineFailure();
    // A file that is still missing right after it was created is not
    // created again: that would loop for ever.
    if (failure.status == isam::Status::kFileNotFound && !created) {
      std::string data, index, dialog;
      if (isam::FileblockFileNames(name, data, index, dialog)) {
        isam::Os& os = isam::CurrentOs();
        if (os.FileExists(index)) DataFileMissing(name, data, index);
        if (os.FileExists(dialog)) DataFileMissing(name, data, dialog);
      }
      isam::CreateFileblock(name, record_length, key_count, keys);
      if (!isam::EngineOk) OpenFailed(EngineFailure(), kCannotCreate + ForScreen(name));
      created = true;
      continue;
    }
    // A damaged index: the window offers to rebuild it there and then.
    if (failure.status == isam::Status::kFileDefect && damaged_index_handler && !rebuild_offered) {
      rebuild_offered = true;
      if (damaged_index_handler(name)) continue;
      OpenFailed(failure, kCannotOpen + ForScreen(name) + kCannotOpenEnd);
    }
    // Another workstation opening or repairing the file, or all its slots
    // taken: waited for as a read waits for a lock.
    if (RetryAfterLock()) continue;
    if (lock_wait_stopped) {
      closing = true;
      ui::EndProgram(kExitInterrupted);
    }
    OpenFailed(failure, kCannotOpen + ForScreen(name) + kCannotOpenEnd);
  }
}

void CloseDataFile(isam::FileblockRef& fb) {
  if (hold.fb != nullptr && hold.fb == fb) EndHold();
  if (fb == nullptr && dry_run_note) {
    // A file the dry run found missing: nothing was opened.
    SetStatus(true);
    return;
  }
  const isam::FileblockRef closing_ref = fb;
  isam::CloseFileblock(fb);
  SetStatus(isam::EngineOk);
  if (isam::EngineOk) {
    open_names.erase(closing_ref);
    return;
  }
  // Changes of this fileblock may not all be on disk: never silently. (A
  // reference that is no open fileblock has nothing to lose.)
  if (closing_ref == nullptr || FilerStatus == isam::Status::kInvalidFileblock ||
      FilerStatus == isam::Status::kNotInitialised ||
      FilerStatus == isam::Status::kFileblockNotOpen) {
    return;
  }
  const Failure f = EngineFailure();
  ui::ShowError(FailureLine(f));
  ui::ShowError(kCannotClose + NameOf(closing_ref) + kCannotOpenEnd);
  NoteStopCause(f);
  close_failed = true;
}

void FetchRecord(isam::FileblockRef fb, std::int32_t record, std::string& buffer) {
  ClearResult();
  // After the close sequence a fileblock reference may point at nothing.
  if (closing) return;
  const std::int32_t length = isam::RecordLength(fb);
  if (length <= 0) {
    SetStatus(false);
    return;
  }
  buffer.assign(static_cast<std::size_t>(length), '\0');
  BeginRetries(fb);
  do {
    isam::ReadRecord(fb, record, buffer.data(), /*no_lock=*/false);
  } while (RetryAfterLock());
  FilerSuccess = attempt_ok;
  SetResult(attempt);
  if (IsOsFailure(attempt)) StopRunAfterFailedRead(fb, attempt);
}

void FindRecord(isam::FileblockRef fb, std::uint16_t key, std::int32_t& record,
                const std::string& key_text) {
  ClearResult();
  if (closing) return;
  if (fb == nullptr && dry_run_note) {
    // A file the dry run found missing, which the real run creates empty.
    FilerStatus = isam::Code(isam::Status::kNoMatchingKey);
    return;
  }
  const std::string cut = key_text.substr(0, isam::kMaxKeyLength);
  BeginRetries(fb);
  do {
    isam::FindKey(fb, key, record, cut);
  } while (RetryAfterLock());
  FilerSuccess = attempt_ok;
  SetResult(attempt);
  held_find = HeldFind();
  if (FilerSuccess && key == 1 && hold.holding && hold.fb == fb) {
    held_find = {hold_serial, fb, cut, record};
  }
  if (IsOsFailure(attempt)) StopRunAfterFailedRead(fb, attempt);
}

namespace {

// Releases the locks of a change that stopped before writing anything, and
// reports `f` as its outcome. An operating-system error stops the run: the
// next lines would meet it too.
ChangeOutcome EndUnwritten(isam::FileblockRef fb, std::int32_t record, const Failure& f,
                           ChangeOutcome outcome) {
  // Nothing was written: a hold goes on, unless the line failed.
  const bool failed = outcome == ChangeOutcome::kFailed || outcome == ChangeOutcome::kUnreadable;
  const bool in_hold = change_in_hold;
  const Failure unlock_failure = UnlockChange(fb, record, failed);
  // The hold's publication covers the lines before this one.
  if (in_hold && unlock_failure.status != 0) {
    SetResult(unlock_failure);
    StopRunAfterFailedChange(fb, unlock_failure);
    return ChangeOutcome::kFailed;
  }
  SetResult(f);
  if (IsOsFailure(f)) StopRunAfterFailedRead(fb, f);
  return outcome;
}

ChangeOutcome Change(isam::FileblockRef fb, KeyBuilder builder, std::uint16_t key_count,
                     std::int32_t record, const std::string* key1, const RecordEdit& edit) {
  ClearResult();
  record_locked = false;
  if (closing || builder == nullptr || !edit) return ChangeOutcome::kFailed;
  const std::int32_t length = isam::RecordLength(fb);
  if (length <= 0) {
    SetStatus(false);
    return ChangeOutcome::kFailed;
  }

  const HeldFind find_in_hold = held_find;
  held_find = HeldFind();
  change_in_hold = hold.holding && hold.fb == fb;
  struct ClearInHold {
    ~ClearInHold() { change_in_hold = false; }
  } clear_in_hold;
  if (change_in_hold) {
    // The fileblock lock is held already: the record lock is tried once,
    // never waited for, since its holder may be waiting for our lock. A
    // test is enough: until the hold is published nobody can read or write
    // the record, so whoever locks it after the test sees this line's change.
    isam::TestRecordLock(fb, record);
    if (isam::EngineOk) {
      // Nothing to release at the end of the line.
    } else if (isam::EngineError == isam::Status::kRecordLockFailed && isam::EngineOsError == 0) {
      // Publish what the hold changed, let the holder in, and take the
      // locks in the usual order for this line.
      ++hold.counts.ended_by_record;
      const Failure unlock_failure = UnlockHold();
      change_in_hold = false;
      if (unlock_failure.status != 0) {
        SetResult(unlock_failure);
        StopRunAfterFailedChange(fb, unlock_failure);
        return ChangeOutcome::kFailed;
      }
    } else {
      return EndUnwritten(fb, record, EngineFailure(), ChangeOutcome::kFailed);
    }
  }
  if (!change_in_hold) {
    isam::LockRecord(fb, record);
    if (!isam::EngineOk) return EndUnwritten(fb, record, EngineFailure(), ChangeOutcome::kFailed);
    record_locked = true;
    isam::LockFileblock(fb);
    if (!isam::EngineOk) return EndUnwritten(fb, record, EngineFailure(), ChangeOutcome::kFailed);
  }

  // The record as it is now, under both locks: the line applies to this
  // image, the old keys are built from it and an undo writes it back, so a
  // change another workstation made since the caller's find is kept.
  std::string image(static_cast<std::size_t>(length), '\0');
  isam::ReadRecord(fb, record, image.data(), /*no_lock=*/false);
  if (!isam::EngineOk) return EndUnwritten(fb, record, EngineFailure(), ChangeOutcome::kUnreadable);
  if (key1 != nullptr) {
    // The record must be the one the key names, and the key must still lead
    // to it: a damaged index must not make a line change another record.
    const std::string wanted = key1->substr(0, isam::kMaxKeyLength);
    const bool carries_key = builder(image, 1) == wanted;
    bool leads_here = false;
    if (change_in_hold && find_in_hold.serial == hold_serial && find_in_hold.fb == fb &&
        find_in_hold.key == wanted && find_in_hold.record == record) {
      leads_here = true;  // found under this same lock
    } else {
      std::int32_t found = 0;
      isam::FindKey(fb, 1, found, wanted);
      // Not found is an answer here: the key leads nowhere.
      if (!isam::EngineOk && isam::ErrorClass() != isam::kErrorClassNotFound) {
        return EndUnwritten(fb, record, EngineFailure(), ChangeOutcome::kFailed);
      }
      leads_here = isam::EngineOk && found == record;
    }
    if (!carries_key || !leads_here) {
      // Neither: the record was given another key meanwhile.
      return EndUnwritten(fb, record, Failure(),
                          carries_key || leads_here ? ChangeOutcome::kWrongRecord
                                                    : ChangeOutcome::kMoved);
    }
  }
  std::string edited = image;
  edit(edited);
  if (edited.size() != image.size()) return EndUnwritten(fb, record, Failure(), ChangeOutcome::kFailed);
  if (edited == image) {
    // Nothing to write; the unlock publishes nothing either.
    const Failure unlock_failure = UnlockChange(fb, record, false);
    if (unlock_failure.status != 0) {
      SetResult(unlock_failure);
      return ChangeOutcome::kFailed;
    }
    FilerSuccess = true;
    return ChangeOutcome::kUnchanged;
  }

  std::vector<ReplacedKey> changed;
  for (std::uint16_t k = 1; k <= key_count; ++k) {
    std::string old_text = builder(image, k);
    std::string new_text = builder(edited, k);
    if (old_text != new_text) changed.push_back({k, std::move(old_text), std::move(new_text)});
  }

  Failure failure;
  bool stop_run = false;
  bool restored = true;
  if (!changed.empty()) {
    // Before the first write: a change interrupted anywhere from here on
    // leaves the mark for the next open to find.
    isam::SetDirtyMark(fb);
    if (!isam::EngineOk) {
      failure = EngineFailure();
      stop_run = IsOsFailure(failure);
    }
  }
  if (failure.status == 0) {
    isam::WriteRecord(fb, record, edited.data(), /*no_lock=*/false);
    if (!isam::EngineOk) {
      failure = EngineFailure();
      // A write that failed on the way may have torn the record.
      if (!IsWriteRefusal(failure.status)) {
        restored = UndoChange(fb, record, image, {}, 0, std::string(), false, false);
        stop_run = !restored || IsOsFailure(failure);
      }
    }
  }
  if (failure.status == 0) {
    std::vector<ReplacedKey> replaced;
    for (ReplacedKey& key : changed) {
      isam::DeleteKey(fb, key.key, record, key.old_text);
      if (!isam::EngineOk) {
        failure = EngineFailure();
        const bool suspect = !IsRefusal(failure.status);
        restored = UndoChange(fb, record, image, replaced, key.key, key.old_text, false, suspect);
        stop_run = suspect || !restored;
        break;
      }
      isam::AddKey(fb, key.key, record, key.new_text);
      if (!isam::EngineOk) {
        failure = EngineFailure();
        const bool suspect = !IsRefusal(failure.status);
        restored = UndoChange(fb, record, image, replaced, key.key, key.old_text, true, suspect);
        stop_run = suspect || !restored;
        break;
      }
      replaced.push_back(std::move(key));
    }
    if (failure.status == 0 && !SaveMode && FlushAfterChange) {
      isam::FlushFileblock(fb);
      // The change is in the cache but not safely on disk.
      if (!isam::EngineOk) {
        failure = EngineFailure();
        stop_run = true;
      }
    }
  }
  // Record and keys may disagree: the mark must survive the publication.
  if (!restored) isam::KeepDirtyMark(fb);
  const Failure unlock_failure = UnlockChange(fb, record, failure.status != 0);
  if (unlock_failure.status != 0) {
    if (failure.status == 0) failure = unlock_failure;
    stop_run = true;
  }
  if (failure.status != 0) {
    SetResult(failure);
    if (stop_run) StopRunAfterFailedChange(fb, failure);
    return ChangeOutcome::kFailed;
  }
  FilerSuccess = true;
  return ChangeOutcome::kChanged;
}

}  // namespace

ChangeOutcome ChangeRecord(isam::FileblockRef fb, KeyBuilder builder, std::uint16_t key_count,
                           std::int32_t record, const RecordEdit& edit) {
  return Change(fb, builder, key_count, record, nullptr, edit);
}

ChangeOutcome ChangeFoundRecord(isam::FileblockRef fb, KeyBuilder builder,
                                std::uint16_t key_count, std::int32_t record,
                                const std::string& key1, const RecordEdit& edit) {
  return Change(fb, builder, key_count, record, &key1, edit);
}

// ---- lines that share the fileblock lock ---------------------------------------

void BeginHold(isam::FileblockRef fb) {
  if (hold.fb != nullptr) EndHold();
  hold = Hold();
  // A dry run locks nothing: its files are opened for a check.
  if (!dry_run_note) hold.fb = fb;
}

bool HoldingLock() { return hold.holding; }

HoldCounts HoldStatistics() { return hold.counts; }

void HoldBeforeLine() {
  if (hold.fb == nullptr || closing) return;
  isam::Os& os = isam::CurrentOs();
  if (hold.holding) {
    const std::uint64_t now = os.NowMs();
    const double elapsed = static_cast<double>(now - hold.started_ms);
    const double line_ms = elapsed / static_cast<double>(hold.lines);
    const double publish_ms = static_cast<double>(hold.lines + 1) * hold.publish_ms_per_line;
    // Planned with a tenth to spare: a line or a publication may take
    // longer than the ones before.
    const double limit = 0.9 * static_cast<double>(hold.others ? kHoldSharedMs : kHoldAloneMs);
    if (elapsed + line_ms + publish_ms < limit) {
      ++hold.lines;
      ++hold.counts.lines;
      return;
    }
    const Failure failure = UnlockHold();
    if (failure.status != 0) {
      StopRunAfterFailedChange(hold.fb, failure);
      return;
    }
  }
  if (hold.pause_owed) {
    // Others use the fileblock, or may be waiting to open it: leave them a
    // pause longer than their 64 ms between tries.
    if (hold.others || hold.held_since_pause_ms >= kNewcomerPauseEveryMs) {
      const std::uint64_t since = os.NowMs() - hold.released_ms;
      if (since < kHoldPauseMs) os.SleepMs(static_cast<unsigned>(kHoldPauseMs - since));
      hold.held_since_pause_ms = 0;
      ++hold.counts.pauses;
    }
    hold.pause_owed = false;
  }
  for (int attempt = 1;; ++attempt) {
    isam::TryLockFileblock(hold.fb);
    if (isam::EngineOk) break;
    // Held elsewhere for longer, or a failure: this line goes on its own,
    // waiting (or failing) as it would outside a hold.
    const bool conflict =
        isam::EngineError == isam::Status::kFileblockLockFailed && isam::EngineOsError == 0;
    if (!conflict || attempt == kHoldTakeTries || StopIsRequested()) return;
    os.SleepMs(kHoldTakeStepMs);
  }
  hold.holding = true;
  ++hold_serial;
  hold.started_ms = os.NowMs();
  hold.lines = 1;
  ++hold.counts.holds;
  ++hold.counts.lines;
  hold.others = isam::OthersHaveOpen(hold.fb) || !isam::EngineOk;
  if (hold.others) ++hold.counts.shared_holds;
}

void EndHold() {
  if (hold.fb == nullptr) return;
  if (hold.holding) {
    const Failure failure = UnlockHold();
    if (failure.status != 0) StopRunAfterFailedChange(hold.fb, failure);
  }
  hold.fb = nullptr;
}

void ReportFileError(std::int32_t code, const std::string& text) {
  Failure f;
  if (!isam::EngineOk && isam::EngineError == code) f = EngineFailure();
  f.status = code;
  ReportFailure(f, text);
}

void ReportEngineError(std::int32_t code) { ReportFileError(code, std::string()); }

}  // namespace filer
