// A dry run of the program's run: start-up on the company, the imports (or
// an undo) as a preview, and the close sequence, reading the company's
// files and writing none of them. The access layer opens every fileblock
// for a check (read-only, lock-free, no part in net mode), whole-record
// files are read but never written, and what the real run would write or
// meet at start-up is listed instead. Under all of it lies an OS layer that
// refuses every write in the company folder, so that a step overlooked
// above fails rather than writes. Qt-free.
#ifndef CHGMST_APP_DRY_RUN_H_
#define CHGMST_APP_DRY_RUN_H_

#include <memory>
#include <string>
#include <vector>

#include "base/os.h"

namespace app {

struct DryRunNote {
  std::string file;  // the file concerned (as the program names it)
  std::string text;  // what the real run would do or meets there (English)
};

class DryRunSession {
 public:
  // Begins the dry run for the company in `company_folder`.
  explicit DryRunSession(const std::string& company_folder);
  // Ends it: the OS layer and the real opens and writes come back.
  ~DryRunSession();
  DryRunSession(const DryRunSession&) = delete;
  DryRunSession& operator=(const DryRunSession&) = delete;

  const std::vector<DryRunNote>& notes() const { return notes_; }
  // Attempts to write in the company folder that the guard refused (files
  // opened for writing, created, written, cut, removed, renamed, folders
  // made): 0 when every step does as it should. And the byte-range locks
  // taken there: the fileblocks take none; only the look at a dirty mark
  // holds the open mutex for a moment (isam::DirtyMarkAtRest).
  long refused_writes() const;
  long locks() const;
  // What the guard refused, for the messages (at most a few).
  std::vector<std::string> refused() const;

 private:
  class GuardOs;
  std::unique_ptr<GuardOs> guard_;
  isam::Os* previous_os_ = nullptr;
  std::vector<DryRunNote> notes_;
};

}  // namespace app

#endif  // CHGMST_APP_DRY_RUN_H_
