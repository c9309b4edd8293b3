// MyFiler: see myfiler.h.
//
// Policy for engine outcomes:
// - lock-class statuses of a read or find are retried on the spot, 901
//   attempts in a row, then put to the user as a question;
// - a failed open or create is reported with the engine's text and ends the
//   program, after switching off auto-select so the next start shows the
//   company dialog instead of the failing company;
// - a failed read, find or change only clears the success flag.
#include "access/myfiler.h"

#include <map>
#include <utility>
#include <vector>

#include "access/fix_recov.h"
#include "access/run_control.h"
#include "config/myconfig.h"
#include "base/cp874.h"
#include "base/os.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"

namespace filer {

bool FilerSuccess = false;
std::int32_t FilerStatus = 0;
bool SaveMode = true;
bool FlushAfterChange = true;

namespace {

int lock_retry_counter = 0;
// Outcome of the last engine attempt of a read or find, kept apart from the
// engine status, which the lock question's close request may change (the
// close sequence calls the engine).
bool attempt_ok = false;
std::int32_t attempt_status = 0;
bool record_locked = false;
bool closing = false;
bool main_window_shown = false;
std::function<void(const std::string&)> status_hook;
std::function<void()> close_request;
std::function<void(const LockWait&)> lock_wait_hook;
// The fetch or find whose attempts RetryAfterLock judges, for the lock-wait
// notices.
isam::FileblockRef retried_fb = nullptr;
std::uint64_t retried_since_ms = 0;
int wait_attempts = 0;
bool stopped_while_locked = false;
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

// File names are code page 874 bytes; the message functions take UTF-8.
std::string ForScreen(const std::string& name) { return ui::Cp874ToUtf8(name); }

void SetStatus(bool ok) {
  FilerSuccess = ok;
  FilerStatus = ok ? 0 : (isam::EngineOk ? 0 : isam::EngineError);
}

void RequestClose() {
  closing = true;
  if (close_request) close_request();
}

// A failed add or delete that the engine refused before changing anything.
// Every other failure (I/O errors above all) may have left the tree
// half-changed.
bool IsRefusal(std::int32_t status) {
  if (status >= 10200 && status <= 10299) return true;  // not found, duplicate
  if (status >= 10001 && status <= 10009) return true;  // rolled back in save mode
  switch (status) {
    case 10065:  // read-only fileblock
    case 10125:  // key too long
    case 10164:  // invalid key number
    case 10398:  // fileblock must be locked
    case 10445:  // invalid fileblock
    case 10446:  // recursive call
    case 10455:  // engine not started
      return true;
    default:
      return false;
  }
}

// The same for a record write: these statuses come before anything is
// written (record 0, read-only, unlocked, invalid fileblock).
bool IsWriteRefusal(std::int32_t status) {
  return status == 10130 || status == 10135 || IsRefusal(status);
}

// Releases the locks of a change. Returns the status of the fileblock
// unlock: it publishes the changed pages, so its failure may leave the
// indexes on disk half-written. A failed record unlock only keeps the lock
// until the close and is not reported.
std::int32_t UnlockChange(isam::FileblockRef fb, std::int32_t record) {
  std::int32_t status = 0;
  if (isam::IsFileblockLocked(fb)) {
    isam::UnlockFileblock(fb);
    if (!isam::EngineOk) status = isam::EngineError;
  }
  if (record_locked) {
    isam::UnlockRecord(fb, record);
    if (isam::EngineOk) record_locked = false;
  }
  return status;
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
void StopRunAfterFailedChange(isam::FileblockRef fb, std::int32_t status) {
  ui::ShowError(std::to_string(status) + ": " + isam::EngineErrorText(status));
  auto it = open_names.find(fb);
  if (it != open_names.end()) {
    ui::ShowError(kChangeStoppedFile + ForScreen(it->second) + kChangeStoppedFileEnd);
  } else {
    ui::ShowError(kChangeStopped);
  }
  ui::LookUpMessageFile(status);
  RequestClose();
}

void BeginRetries(isam::FileblockRef fb) {
  retried_fb = fb;
  retried_since_ms = isam::CurrentOs().NowMs();
  wait_attempts = 0;
  stopped_while_locked = false;
}

void NotifyLockWait(LockWait::State state, bool acquired) {
  if (!lock_wait_hook) return;
  LockWait w;
  w.state = state;
  auto it = open_names.find(retried_fb);
  if (it != open_names.end()) w.file = it->second;
  w.status = attempt_status;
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

[[noreturn]] void OpenFailed(std::int32_t status, const std::string& text) {
  config::SwitchOffAutoSelect();
  ReportFileError(status, text);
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

void SetCloseRequestHandler(std::function<void()> handler) {
  close_request = std::move(handler);
}

bool ProgramClosing() { return closing; }

void ResetProgramClosing() {
  closing = false;
  lock_retry_counter = 0;
  wait_attempts = 0;
  stopped_while_locked = false;
}

void SetMainWindowShown(bool shown) { main_window_shown = shown; }

void SetLockWaitHook(std::function<void(const LockWait&)> hook) {
  lock_wait_hook = std::move(hook);
}

bool StoppedWhileLocked() { return stopped_while_locked; }

bool RetryAfterLock() {
  attempt_ok = isam::EngineOk;
  attempt_status = isam::EngineOk ? 0 : isam::EngineError;
  if (attempt_ok || isam::ErrorClass() != 2) {
    EndLockWait(attempt_ok);
    return false;
  }
  ++lock_retry_counter;
  ++wait_attempts;
  NotifyLockWait(LockWait::kWaiting, false);
  if (StopIsRequested()) {
    // Cancel or a signal: the user need not wait for the other workstation.
    stopped_while_locked = true;
    EndLockWait(false);
    return false;
  }
  if (lock_retry_counter < kLockAttemptsBeforeQuestion) return true;
  const std::string question = "(" + std::to_string(attempt_status) + kLockQuestion;
  const bool yes = ui::AskYes(ui::QuestionId::kLockConflict, question);
  lock_retry_counter = 0;
  if (yes) return true;
  EndLockWait(false);
  RequestClose();
  return false;
}

void OpenDataFile(isam::FileblockRef& fb, const std::string& name,
                  std::int32_t record_length, isam::KeyTable keys,
                  std::uint16_t key_count) {
  FilerSuccess = false;
  FilerStatus = 0;
  if (record_length > kMaxRecordLength) {
    ui::ShowError(ForScreen(name) + ": Record size too big.! (Size = " +
                  std::to_string(record_length) + ", Max = " +
                  std::to_string(kMaxRecordLength) + ")");
    ui::EndProgram(kExitFileError);
  }
  CheckSavedDataFile(name);
  CheckSavedIndexFile(name);

  bool created = false;
  for (;;) {
    if (status_hook) {
      status_hook(!name.empty() && name[0] == '~' ? std::string(kOpeningTemporary)
                                                  : kOpeningPrefix + ForScreen(name) + ".DAT");
    }
    isam::OpenFileblock(fb, name, /*read_only=*/false, /*lock_free_read_only=*/false,
                        SaveMode, /*net=*/true);
    if (isam::EngineOk) {
      const std::int32_t actual = isam::RecordLength(fb);
      if (actual != record_length) RecordLengthMismatch(fb, name, actual, record_length);
      open_names[fb] = name;
      SetStatus(true);
      return;
    }
    const std::int32_t status = isam::EngineError;
    // A file that is still missing right after it was created is not
    // created again: that would loop for ever.
    if (status == 9903 && !created) {
      isam::CreateFileblock(name, record_length, key_count, keys);
      if (!isam::EngineOk) {
        const std::int32_t create_status = isam::EngineError;
        OpenFailed(create_status, kCannotCreate + ForScreen(name));
      }
      created = true;
      continue;
    }
    OpenFailed(status, kCannotOpen + ForScreen(name) + kCannotOpenEnd);
  }
}

void CloseDataFile(isam::FileblockRef& fb) {
  const isam::FileblockRef closing_ref = fb;
  isam::CloseFileblock(fb);
  if (isam::EngineOk) open_names.erase(closing_ref);
  SetStatus(isam::EngineOk);
}

void FetchRecord(isam::FileblockRef fb, std::int32_t record, std::string& buffer) {
  FilerSuccess = false;
  FilerStatus = 0;
  stopped_while_locked = false;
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
  FilerStatus = attempt_status;
}

void FindRecord(isam::FileblockRef fb, std::uint16_t key, std::int32_t& record,
                const std::string& key_text) {
  FilerSuccess = false;
  FilerStatus = 0;
  stopped_while_locked = false;
  if (closing) return;
  const std::string cut = key_text.substr(0, isam::kMaxKeyLength);
  BeginRetries(fb);
  do {
    isam::FindKey(fb, key, record, cut);
  } while (RetryAfterLock());
  FilerSuccess = attempt_ok;
  FilerStatus = attempt_status;
}

void ChangeRecord(isam::FileblockRef fb, KeyBuilder builder, std::uint16_t key_count,
                  std::int32_t record, const std::string& old_image,
                  const std::string& new_image) {
  FilerSuccess = false;
  FilerStatus = 0;
  record_locked = false;
  if (closing || builder == nullptr) return;
  const std::int32_t length = isam::RecordLength(fb);
  if (length <= 0) {
    SetStatus(false);
    return;
  }
  // The engine reads and writes exactly the record length from the buffers.
  if (old_image.size() != static_cast<std::size_t>(length) ||
      new_image.size() != static_cast<std::size_t>(length)) {
    return;
  }

  isam::LockRecord(fb, record);
  if (!isam::EngineOk) {
    FilerStatus = isam::EngineError;
    UnlockChange(fb, record);
    return;
  }
  record_locked = true;
  isam::LockFileblock(fb);
  if (!isam::EngineOk) {
    FilerStatus = isam::EngineError;
    UnlockChange(fb, record);
    return;
  }

  std::int32_t status = 0;
  bool stop_run = false;
  isam::WriteRecord(fb, record, new_image.data(), /*no_lock=*/false);
  if (!isam::EngineOk) {
    status = isam::EngineError;
    // A write that failed on the way may have torn the record.
    if (!IsWriteRefusal(status)) {
      stop_run = !UndoChange(fb, record, old_image, {}, 0, std::string(), false, false);
    }
  } else {
    std::vector<ReplacedKey> replaced;
    for (std::uint16_t k = 1; k <= key_count; ++k) {
      std::string new_text = builder(new_image, k);
      std::string old_text = builder(old_image, k);
      if (new_text == old_text) continue;
      isam::DeleteKey(fb, k, record, old_text);
      if (!isam::EngineOk) {
        status = isam::EngineError;
        const bool suspect = !IsRefusal(status);
        const bool restored =
            UndoChange(fb, record, old_image, replaced, k, old_text, false, suspect);
        stop_run = suspect || !restored;
        break;
      }
      isam::AddKey(fb, k, record, new_text);
      if (!isam::EngineOk) {
        status = isam::EngineError;
        const bool suspect = !IsRefusal(status);
        const bool restored =
            UndoChange(fb, record, old_image, replaced, k, old_text, true, suspect);
        stop_run = suspect || !restored;
        break;
      }
      replaced.push_back({k, std::move(old_text), std::move(new_text)});
    }
    if (status == 0 && !SaveMode && FlushAfterChange) {
      isam::FlushFileblock(fb);
      // The change is in the cache but not safely on disk.
      if (!isam::EngineOk) {
        status = isam::EngineError;
        stop_run = true;
      }
    }
  }
  const std::int32_t unlock_status = UnlockChange(fb, record);
  if (unlock_status != 0) {
    if (status == 0) status = unlock_status;
    stop_run = true;
  }
  if (status != 0) {
    FilerStatus = status;
    if (stop_run) StopRunAfterFailedChange(fb, status);
    return;
  }
  FilerSuccess = true;
}

void ReportFileError(std::int32_t code, const std::string& text) {
  ui::ShowError(std::to_string(code) + ": " + isam::EngineErrorText(code));
  ui::ShowError(text);
  ui::LookUpMessageFile(code);
  if (main_window_shown) RequestClose();
  closing = true;
  ui::EndProgram(kExitFileError);
}

void ReportEngineError(std::int32_t code) { ReportFileError(code, std::string()); }

}  // namespace filer
