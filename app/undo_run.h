// Taking an import back: every record of an undo file (undo_file.h) that
// still holds the image the run left is given back the image it had
// before, through the same change path as the import (record and fileblock
// locks, keys kept in step) and with an undo file of its own. A record
// changed since is left alone and listed. Qt-free; shared by chgmst-cli
// --undo and the window's "Undo an import...".
#ifndef CHGMST_APP_UNDO_RUN_H_
#define CHGMST_APP_UNDO_RUN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/field_changes.h"
#include "app/program.h"
#include "app/undo_file.h"

namespace app {

enum class UndoOutcome {
  kRestored,       // given back its image before the run (in a preview: would be)
  kAlreadyBefore,  // already holds that image: nothing to do
  kChangedSince,   // changed since the run: left alone
  kUnreadable,     // the record could not be read
  kFailed,         // the change failed
  kStopped,        // the run stopped before this entry was done
};
const char* UndoOutcomeText(UndoOutcome outcome);

struct UndoLine {
  long entry = 0;  // 1-based entry of the undo file
  RecordFile file = RecordFile::kProduct;
  std::int32_t record = 0;
  std::string code;  // code page 874, of the record as it is now
  UndoOutcome outcome = UndoOutcome::kStopped;
  std::vector<FieldChange> changes;  // kRestored: from the record now to before
  std::int32_t status = 0;
};

struct UndoResult {
  bool preview = false;
  long entries = 0;
  long restored = 0;
  long already = 0;
  long changed_since = 0;
  long failed = 0;  // unreadable or failed
  bool stopped = false;
  std::vector<UndoLine> left_alone;  // the records changed since
  // The undo file of this undo (a real one that changed records).
  std::string undo_file;
  std::string undo_error;
  int undo_os_error = 0;
};

// Reads the company name and period start of the IC info record in
// `company_folder` (without writing) and checks that the undo file is this
// company's: the same name and period start, and either the same folder or
// the file lying in the company's own CHGMSTUNDO folder. Empty text, or
// why not (English).
std::string CheckUndoCompany(const UndoReader& reader, const std::string& undo_path,
                             const std::string& company_folder);

// Takes back the changes of the undo file on the open company (after
// StartCompany), last change first, so that a record changed twice gets
// its first image back. `sink` hears every entry. A preview reads without
// locks and writes nothing. With a watch, it hears the entries done (as
// lines, the records given back as changed) and the lock waits, in place
// of the wait window and the busy cursor. Stops between two entries once a
// stop is requested (run_control.h).
UndoResult RunUndo(const UndoReader& reader, const std::string& undo_path, RunMode mode,
                   const std::function<void(const UndoLine&)>& sink = nullptr,
                   RunWatch* watch = nullptr);

// The exit code after an undo and the close sequence: as RunExitCode, then
// kExitUndoLeftAlone when records were left alone.
int UndoExitCode(const UndoResult& undo, bool closed);

}  // namespace app

#endif  // CHGMST_APP_UNDO_RUN_H_
