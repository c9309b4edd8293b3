/*
 * Takes an import back entry by entry, newest first. Each entry's before and after images come
 * from an UndoReader, and only a record that still holds the after image is given its before
 * image. A real run changes each record through filer::ChangeRecord with an edit callback that
 * first writes the reverse entry to this run's own UndoWriter. A preview only fetches records and
 * uses a PreviewOverlay to carry forward what earlier entries would have written. Once a record is
 * found changed since, all its older entries are skipped. CheckUndoCompany compares the file's
 * header with the company's info record and folder, and UndoExitCode turns the counts into an exit
 * code.
 */
#include "app/undo_run.h"

#include <set>
#include <utility>

#include "access/myfiler.h"
#include "access/run_control.h"
#include "base/cp874.h"
#include "base/os.h"
#include "config/myconfig.h"
#include "datafiles/arfile.h"
#include "datafiles/invfile.h"
#include "datafiles/text.h"
#include "ui/dialogs.h"

namespace app {

// A value outside the enum falls through the switch to "?".
const char* UndoOutcomeText(UndoOutcome outcome) {
  switch (outcome) {
    case UndoOutcome::kRestored: return "restored";
    case UndoOutcome::kAlreadyBefore: return "already as before the run";
    case UndoOutcome::kChangedSince: return "changed since the run: left alone";
    case UndoOutcome::kUnreadable: return "record could not be read";
    case UndoOutcome::kFailed: return "change failed";
    case UndoOutcome::kStopped: return "run stopped";
  }
  return "?";
}

namespace {

// Both '/' and the platform's own separator end a folder name, so a path written either way splits
// the same.
bool IsSeparator(char c) { return c == '/' || c == isam::PathSeparator(); }

// The folder a path lies in.
std::string FolderOf(const std::string& path) {
  // Walks back to just after the last separator. For "/x/y.und" cut stops at 3, giving "/x"; for
  // "/y.und" cut is 1, giving "/"; for "y.und" cut is 0, giving ".".
  std::size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  if (cut == 0) return ".";
  return cut == 1 ? path.substr(0, 1) : path.substr(0, cut - 1);
}

// The first record of a whole-record file, read only.
std::string ReadFirstRecord(const std::string& path, std::size_t length, int* error) {
  isam::Os& os = isam::CurrentOs();
  isam::OpenOptions opt;
  opt.read_only = true;
  isam::Handle h = isam::kInvalidHandle;
  *error = os.Open(path, opt, &h);
  if (*error != isam::kOsOk) return std::string();
  std::string record(length, '\0');
  // ReadAt may return fewer bytes than asked, so reads repeat from the offset reached. A zero-byte
  // read (end of file) or an error ends the loop and leaves a shorter string, which the caller
  // must check against the length it wanted.
  std::size_t done = 0;
  while (*error == isam::kOsOk && done < length) {
    std::size_t got = 0;
    *error = os.ReadAt(h, done, record.data() + done, length - done, &got);
    if (got == 0) break;
    done += got;
  }
  // The handle is closed on the read-error path as well; only a failed Open returns early.
  os.Close(h);
  record.resize(done);
  return record;
}

// Thin wrappers whose addresses TargetOf stores as the key builder of each file.
std::string ProductKey(const std::string& image, int key) {
  return datafiles::BuildProductKey(image, key);
}
std::string CustomerKey(const std::string& image, int key) {
  return datafiles::BuildCustomerKey(image, key);
}

// What ChangeRecord needs for one kind of record: the fileblock, the key builder and the number of
// keys to keep in step.
struct UndoTarget {
  isam::FileblockRef fb;
  filer::KeyBuilder builder;
  std::uint16_t key_count;
};

// Any value other than kProduct is taken as the customer file.
UndoTarget TargetOf(RecordFile file) {
  if (file == RecordFile::kProduct)
    return {datafiles::ICFile01, &ProductKey, datafiles::product::kKeyCount};
  return {datafiles::ARFile01, &CustomerKey, datafiles::customer::kKeyCount};
}

// The new file describes the same company and import files as the one being undone, with kind
// "undo". The folder and undone file are resolved paths, falling back to the unresolved text when
// RealPath gives an empty one.
UndoHeader NewUndoHeader(const UndoReader& reader, const std::string& undo_path) {
  UndoHeader h;
  h.kind = "undo";
  isam::Os& os = isam::CurrentOs();
  h.company_folder = os.RealPath(os.CurrentDirectory());
  if (h.company_folder.empty()) h.company_folder = os.CurrentDirectory();
  h.company_name = reader.header().company_name;
  h.period_start = reader.header().period_start;
  h.ic_file = reader.header().ic_file;
  h.ar_file = reader.header().ar_file;
  const std::string real = os.RealPath(undo_path);
  h.undone_file = real.empty() ? undo_path : real;
  return h;
}

}  // namespace

// Name and period start must match before any folder is compared. A match of the resolved folder
// is accepted. Failing that, the file is accepted when it lies in this company's own undo folder.
// Every other case gets the same refusal text.
std::string CheckUndoCompany(const UndoReader& reader, const std::string& undo_path,
                             const std::string& company_folder) {
  isam::Os& os = isam::CurrentOs();
  int error = 0;
  const std::string info = ReadFirstRecord(isam::JoinPath(company_folder, "ICINFO.DAT"),
                                           datafiles::icinfo::kRecordLength, &error);
  // A short first record is refused like an unreadable one, so GetText never reads past the bytes
  // read.
  if (error != isam::kOsOk || info.size() < datafiles::icinfo::kRecordLength)
    return "cannot read ICINFO.DAT of " + company_folder + " to compare the company";
  const UndoHeader& h = reader.header();
  const std::string name = datafiles::GetText(info, datafiles::icinfo::kCompanyName, 255);
  const std::string period = datafiles::GetText(info, datafiles::icinfo::kPeriodStart, 255);
  const std::string theirs = "the undo file is of the company \"" + ui::Cp874ToUtf8(h.company_name) +
                             "\" in " + h.company_folder + ", not of this one (\"" +
                             ui::Cp874ToUtf8(name) + "\" in " + company_folder + ")";
  if (h.company_name != name || h.period_start != period) return theirs;
  const std::string here = os.RealPath(company_folder);
  // An empty RealPath (folder that cannot be resolved) never counts as a match.
  if (!here.empty() && here == h.company_folder) return std::string();
  // A company folder seen under another path (another drive letter, a copy
  // of the whole folder): its own undo folder holds its own files.
  const std::string own_folder = os.RealPath(isam::JoinPath(company_folder, kUndoFolder));
  const std::string file_folder = os.RealPath(FolderOf(undo_path));
  if (!own_folder.empty() && own_folder == file_folder) return std::string();
  return theirs;
}

UndoResult RunUndo(const UndoReader& reader, const std::string& undo_path, RunMode mode,
                   const std::function<void(const UndoLine&)>& sink, RunWatch* watch) {
  UndoResult result;
  result.preview = mode == RunMode::kPreview;
  result.entries = static_cast<long>(reader.entries().size());
  // Without a watch the wait window and busy cursor stand in for progress; both are taken down
  // again after the loop.
  if (!watch) {
    ui::ShowWait();
    ui::SetBusyCursor(true);
  }
  LockWaitForwarding forwarding(watch);
  isam::Os& os = isam::CurrentOs();
  RunProgress progress;
  progress.which = "Undo";
  progress.file = undo_path;
  progress.file_number = 1;
  progress.file_count = 1;
  progress.lines_total = result.entries;
  const std::uint64_t started_ms = os.NowMs();
  std::uint64_t told_ms = 0;
  // Reports at most once per kProgressIntervalMs, except for the first report (done 0) and the
  // final one, which always go out.
  auto tell = [&](long done, bool finished) {
    if (!watch) return;
    const std::uint64_t now = os.NowMs();
    if (done > 0 && !finished && now - told_ms < kProgressIntervalMs) return;
    told_ms = now;
    progress.lines_done = done;
    progress.changed = result.restored;
    // Keeps elapsed at 0 instead of wrapping the unsigned difference if the clock reads earlier
    // than at the start.
    progress.elapsed_ms = now > started_ms ? now - started_ms : 0;
    progress.finished = finished;
    watch->Progress(progress);
  };
  tell(0, false);
  long done = 0;
  // The writer makes its file only at the first Add, and a preview never calls Add, so a preview
  // leaves no undo file.
  UndoWriter undo(NewUndoHeader(reader, undo_path));
  // Remember notes the image a restoration would give, and Apply lays that over the image fetched
  // later for the same record. A record changed twice is then judged as the real run would see it.
  PreviewOverlay overlay;
  // Records left alone: their earlier entries are left alone with them.
  std::set<std::pair<int, std::int32_t>> left_alone;

  // Counts i down from size-1 to 0; an empty list runs no pass. For a record changed A to B to C,
  // the last entry restores B, then the earlier one finds B and restores A.
  for (std::size_t i = reader.entries().size(); i-- > 0;) {
    if (filer::ProgramClosing() || filer::StopIsRequested()) {
      result.stopped = true;
      break;
    }
    // Flushing here too keeps the undo file on disk current while a run waits between entries.
    undo.FlushIfDue();
    const UndoEntryInfo& info = reader.entries()[i];
    const auto key = std::make_pair(static_cast<int>(info.file), info.record);
    // Skipped entries count as done for progress but produce no line and no sink call.
    if (left_alone.count(key)) {
      ++done;
      continue;
    }
    UndoLine line;
    line.entry = static_cast<long>(i + 1);
    line.file = info.file;
    line.record = info.record;
    std::string before, after;
    // A read problem (including a file changed since Open) stops the whole run rather than failing
    // one record.
    const std::string problem = reader.Read(i, &before, &after);
    if (!problem.empty()) {
      ui::ShowError(problem);
      result.stopped = true;
      break;
    }
    const UndoTarget t = TargetOf(info.file);
    if (result.preview) {
      std::string image;
      filer::FetchRecord(t.fb, info.record, image);
      if (!filer::FilerSuccess) {
        line.status = filer::FilerStatus;
        line.outcome = UndoOutcome::kUnreadable;
      } else {
        // The unmodified disk image is kept for Remember, before Apply replaces it with the
        // overlaid one.
        const std::string on_disk = image;
        overlay.Apply(info.file, info.record, image);
        line.code = RecordCode(info.file, image);
        if (image == after) {
          line.changes = FieldChanges(info.file, image, before);
          overlay.Remember(info.file, info.record, on_disk, before);
          line.outcome = UndoOutcome::kRestored;
        } else {
          // An image equal to neither after nor before was changed by someone else.
          line.outcome = image == before ? UndoOutcome::kAlreadyBefore : UndoOutcome::kChangedSince;
        }
      }
    } else {
      bool undo_failed = false;
      const filer::RecordEdit edit = [&](std::string& image) {
        line.code = RecordCode(info.file, image);
        if (image == after) {
          // The entry of this change goes first, as an import's does.
          if (!undo.Add(info.file, info.record, image, before)) {
            undo_failed = true;
            return;
          }
          line.changes = FieldChanges(info.file, image, before);
          image = before;
          line.outcome = UndoOutcome::kRestored;
        } else {
          line.outcome = image == before ? UndoOutcome::kAlreadyBefore : UndoOutcome::kChangedSince;
        }
      };
      // Preset so that a ChangeRecord call that never runs the edit, and is neither unreadable nor
      // failed, counts as a stop.
      line.outcome = UndoOutcome::kStopped;
      const filer::ChangeOutcome change =
          filer::ChangeRecord(t.fb, t.builder, t.key_count, info.record, edit);
      line.status = filer::FilerStatus;
      if (undo_failed) {
        line.outcome = UndoOutcome::kStopped;
        line.changes.clear();
        result.stopped = true;
      } else if (change == filer::ChangeOutcome::kUnreadable) {
        // A failure while the program is closing counts as a stop, which ends the loop.
        line.outcome = filer::ProgramClosing() ? UndoOutcome::kStopped : UndoOutcome::kUnreadable;
      } else if (change == filer::ChangeOutcome::kFailed) {
        line.outcome = filer::ProgramClosing() ? UndoOutcome::kStopped : UndoOutcome::kFailed;
        // Field changes are dropped so a change that did not happen is not reported as made.
        line.changes.clear();
      }
    }
    // Besides counting, a changed-since record goes into left_alone so its older entries are
    // skipped, and its line is kept in the result's list.
    switch (line.outcome) {
      case UndoOutcome::kRestored: ++result.restored; break;
      case UndoOutcome::kAlreadyBefore: ++result.already; break;
      case UndoOutcome::kChangedSince:
        ++result.changed_since;
        left_alone.insert(key);
        result.left_alone.push_back(line);
        break;
      case UndoOutcome::kUnreadable:
      case UndoOutcome::kFailed: ++result.failed; break;
      case UndoOutcome::kStopped: result.stopped = true; break;
    }
    // The sink hears every handled line, including the one that stops the run, before the loop
    // breaks.
    if (sink) sink(line);
    if (result.stopped) break;
    tell(++done, false);
  }
  // A close requested after the last entry also counts as a stop, so the final report is not
  // marked finished.
  if (filer::ProgramClosing()) result.stopped = true;
  tell(done, !result.stopped);
  // Finish's result is not used here; any failure is read back through error() below.
  undo.Finish();
  result.undo_file = undo.path();
  if (undo.error() != 0) {
    result.undo_error = undo.error_text();
    result.undo_os_error = undo.error();
    ui::ShowError(kMsgUndoFailed + undo.error_text());
  }
  if (!watch) {
    ui::CloseWait();
    ui::SetBusyCursor(false);
  }
  return result;
}

// The shared RunExitCode decides first from the stop and undo-file state. Only when it reports
// completion do failed lines, then left-alone records, choose the code, so failures win over
// left-alone records.
int UndoExitCode(const UndoResult& undo, bool closed) {
  RunResult run;
  run.stopped = undo.stopped;
  run.undo_error = undo.undo_error;
  run.undo_os_error = undo.undo_os_error;
  run.undo_file = undo.undo_file;
  const int code = RunExitCode(run, closed);
  if (code != kExitCompleted) return code;
  if (undo.failed > 0) return kExitLinesFailed;
  if (undo.changed_since > 0) return kExitUndoLeftAlone;
  return kExitCompleted;
}

}  // namespace app
