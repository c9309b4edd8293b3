// The main window's Preview and "Undo an import...": both show a preview
// table first (nothing written, nothing locked) from which the user starts
// the real run. Like a run, each works on the run's thread behind the
// progress window, stops between two lines (entries) on Cancel, the lock
// notice's Stop, the close box or a signal, and ends the program where a
// run would.
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QLineEdit>
#include <QPushButton>

#include "access/myfiler.h"
#include "access/run_control.h"
#include "app/before_run.h"
#include "app/chgmstmain.h"
#include "app/preview_form.h"
#include "app/program.h"
#include "app/run_progress_form.h"
#include "app/run_thread.h"
#include "app/run_watch.h"
#include "app/undo_file.h"
#include "base/cp874.h"
#include "base/os.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"

namespace app {

namespace {

// Converts a path chosen in the Qt dialog to the local 8-bit file-name form with
// QFile::encodeName, so that the undo reader on the run's thread opens the same file the user
// picked.
std::string NativeName(const QString& text) { return QFile::encodeName(text).toStdString(); }

// The length is passed explicitly, so every byte of the string is converted as UTF-8, not just
// those before a first zero byte.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// One sentence per import file for the preview's summary. "Others" is whatever the three named
// outcomes leave of the lines read: for example, 10 read, 4 would change, 3 with nothing to change
// and 2 not found give "1 others". A file that was never opened gets only "IC: no file" or "AR: no
// file".
std::string CountsText(const char* which, const ImportStats& s) {
  if (!s.opened) return std::string(which) + ": no file";
  // The word "line" is singular only when exactly one line was read; zero takes "lines".
  return std::string(which) + ", read as " + DescribeTextFile(s.text) + ": " +
         GroupDigits(s.read) + (s.read == 1 ? " line, " : " lines, ") + GroupDigits(s.changed) +
         " would change, " +
         GroupDigits(s.unchanged) + " found with nothing to change, " +
         GroupDigits(s.not_found) + " not found, " +
         GroupDigits(s.read - s.changed - s.unchanged - s.not_found) + " others";
}

// Why a preview or an undo ended early, for its summary.
std::string StoppedText(bool stopped) {
  // A preview or undo that ran to its end adds nothing to its summary.
  if (!stopped) return std::string();
  // The reason is asked from the filer when the summary is built. Any stop other than Cancel or a
  // signal gets the general wording.
  switch (filer::StopRequested()) {
    case filer::StopReason::kCancel: return "Stopped on request before the end.";
    case filer::StopReason::kSignal: return "Stopped by a signal before the end.";
    default: return "Stopped before the end.";
  }
}

}  // namespace

// An undo under way: its file, read and checked once, and the table of its
// preview.
struct TForm1::UndoJob {
  // The path as chosen, in the native file-name encoding that NativeName produces.
  std::string path;
  // Opened and checked once on the run's thread. The same reader then feeds both the preview and
  // the real undo, so the file is not read a second time.
  UndoReader reader;
  // Empty when the file passed both the reader's own check and the company check. Any text here
  // means the undo stops before anything is looked up.
  std::string refused;  // why the file is refused (then nothing runs)
  // Stays false until CodeOk accepts the code on the run's thread. While it is false the file is
  // not even opened.
  bool code_ok = false;
  // Handed to TakeCodeResult together with code_ok, so that the GUI thread can tell the user which
  // kind of code failure happened.
  bool code_configured = true;
  // Filled only while the undo runs in preview mode, then shown by the preview form.
  PreviewTable table;
  // Set by StartUndo before the task is posted. The run's thread reads it back to choose between
  // preview and real behaviour.
  RunMode mode = RunMode::kPreview;
};

// While the form is shown, preview_ points at it so that preview_window() can return it. It is
// cleared before returning because the form lives on the caller's stack. By default the form runs
// modally and the user's choice is read with start_chosen() after exec returns; a shower set by
// tests replaces both steps.
bool TForm1::ShowPreview(TForm_Preview& form) {
  preview_ = &form;
  const bool start = show_preview_ ? show_preview_(form) : (form.exec(), form.start_chosen());
  preview_ = nullptr;
  return start;
}

// Runs the same checks before a run as Start does, but with kPreview as the purpose, so they lead
// to a preview instead of the confirmation.
void TForm1::Btn_PreviewClick() { Prepare(Purpose::kPreview); }

// The progress window uses the preview's own wording. The first progress is computed from the
// plan, so the counts are in place before the first line is read.
void TForm1::StartPreview(const RunPlan& plan) {
  BeginRun(QStringLiteral("Preview..."), QStringLiteral("Lines:"),
           QStringLiteral("Would change:"), FirstProgress(plan));
  // The table is shared between the posted task, which fills it, and OnPreviewFinished, which
  // shows it. It therefore lives until both are done with it.
  auto table = std::make_shared<PreviewTable>();
  // Copied here on the GUI thread, so the run's thread calls the observer as it stood when the
  // preview began.
  auto observer = line_observer_;
  // The lambda owns the watch for as long as the task runs, while options.watch only borrows a raw
  // pointer to it.
  worker_->Post([this, plan, table, observer, watch = NewWindowWatch()] {
    // Builds one line sink per import file. Each line goes into the table tagged with its file,
    // then to the observer. The captures are references to the lambda's own copies, which outlive
    // RunImports because the call returns before the task does.
    auto sink = [&table, &observer](RecordFile file) -> LineSink {
      return [&table, &observer, file](const LineResult& r) {
        table->AddLine(file, r);
        if (observer) observer(r);
      };
    };
    RunOptions options;
    options.mode = RunMode::kPreview;
    options.watch = watch.get();
    options.ic_lines = plan.ic_lines;
    options.ar_lines = plan.ar_lines;
    RunResult result;
    // A value of -1 means that no exit code has been chosen yet.
    int end_code = -1;
    try {
      result = RunImports(plan.delimiter, plan.ic_file, plan.ar_file, sink(RecordFile::kProduct),
                          sink(RecordFile::kCustomer), plan.text, options);
    } catch (const ui::ProgramEnd& end) {
      result.stopped = true;
      end_code = end.exit_code;
    } catch (const std::exception&) {
      result.stopped = true;
      end_code = kExitInternalError;
    }
    // The preview is also marked as closing when the filer reports that the program is closing,
    // for example after the close box or a signal, even if the result did not say so.
    result.closing = result.closing || filer::ProgramClosing();
    // An exit code is derived only for a preview that did not complete and did not already get one
    // from an exception.
    if (end_code < 0 && !result.completed()) end_code = RunExitCode(result, true);
    // The result goes back to the GUI thread through a queued call. Every capture is a copy except
    // the table, which is shared.
    QMetaObject::invokeMethod(
        this, [this, plan, table, result, end_code] { OnPreviewFinished(plan, table, result, end_code); },
        Qt::QueuedConnection);
  });
}

void TForm1::OnPreviewFinished(const RunPlan& plan, const std::shared_ptr<PreviewTable>& table,
                               const RunResult& result, int end_code) {
  // A window being destroyed no longer shows anything.
  if (destroying_) return;
  const std::string stopped = StoppedText(result.stopped);
  // EndRun removes the progress window. When it returns false, the window is to close, and no
  // table is shown.
  const bool go_on = EndRun(result.closing, end_code);
  // Emitted before the form opens, so that observers see the end of the preview while the form is
  // still up.
  emit previewFinished();
  if (!go_on) {
    SetState(State::kReady);
    close();
    return;
  }
  // The window stays busy while the table form waits for the user.
  SetState(State::kPreviewing);
  std::string summary = "Nothing was written and nothing locked. " + stopped;
  summary += "\n" + CountsText("IC", result.ic) + ".\n" + CountsText("AR", result.ar) + ".\n";
  summary += plan.text.quotes ? "Quoted fields: taken as spreadsheets write them."
                              : "Quoted fields: off, every delimiter ends a field.";
  // The form gets the company folder and both import files as its output guard.
  TForm_Preview form(*table, QStringLiteral("Preview"), Utf8(summary),
                     QStringLiteral("Start the real run"),
                     OutputGuard{directory_, {plan.ic_file, plan.ar_file}}, this);
  // Blocks until the user closes the form.
  const bool start = ShowPreview(form);
  // The window returns to ready whether or not the real run was chosen.
  SetState(State::kReady);
  // A close request or a signal that arrived while the form was up wins over starting the real
  // run.
  if (close_after_run_ || SignalStopRequested()) {
    close();
    return;
  }
  // The real run reads every record again under its locks, and is
  // confirmed as any run.
  if (start) cxButton1Click();
}

void TForm1::Btn_UndoClick() {
  // The handler does nothing unless the window is idle, open, has a company and the button is
  // enabled. This also covers calls that do not come from a click.
  if (state_ != State::kReady || closed_ || !company_open_ || !Btn_Undo->isEnabled()) return;
  std::string path;
  // A chooser set by tests replaces the file dialog.
  if (choose_undo_) {
    path = choose_undo_();
  } else {
    // The dialog opens in the company's undo folder. The folder path is converted from the local
    // 8-bit encoding.
    QFileDialog dialog(this, QStringLiteral("Undo an import"),
                       QString::fromLocal8Bit(isam::JoinPath(directory_, kUndoFolder).c_str()));
    dialog.setObjectName(QStringLiteral("UndoDialog1"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Undo files (*.UND)"), QStringLiteral("All files (*)")});
    // The Qt dialog is used instead of the native one, so that its list view exists as a Qt widget
    // and findChild can reach it below.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setSizeGripEnabled(true);
    // Room for the names, sizes and times of the runs' files.
    dialog.resize(820, 440);
    // The list is sized to its contents only when a tree view is found, which is the detail view.
    if (auto* list = dialog.findChild<QTreeView*>())
      list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Only the first selected file is used. Cancelling the dialog leaves the path empty.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      path = NativeName(dialog.selectedFiles().first());
  }
  // Checked again because the modal dialog handled events, and a close request or another action
  // may have changed the window meanwhile.
  if (path.empty() || state_ != State::kReady || closed_) return;
  auto job = std::make_shared<UndoJob>();
  job->path = path;
  // Once a code has been accepted it is not checked again.
  const bool check_code = !code_accepted_;
  // Converted to code page 874 on the GUI thread, the form in which CodeOk compares codes.
  const std::string code = ui::Utf8ToCp874(Edit_Code->text().toStdString());
  // Marks the check under way as an undo file's check rather than a run's.
  checking_undo_ = true;
  SetState(State::kChecking);
  // The whole file is read and checked against the company before anything
  // is looked up in it.
  worker_->Post([this, job, check_code, code, company = directory_] {
    try {
      // A wrong code makes CodeOk wait a second. The wait happens here on the run's thread, so the
      // window keeps answering.
      job->code_ok = CodeOk(check_code, code, &job->code_configured);
      if (job->code_ok) {
        // Open returns an empty string on success. The company check runs only on a file that
        // opened and read cleanly.
        job->refused = job->reader.Open(job->path);
        if (job->refused.empty()) job->refused = CheckUndoCompany(job->reader, job->path, company);
      }
    } catch (const std::exception& e) {
      job->refused = e.what();
    }
    QMetaObject::invokeMethod(this, [this, job] { OnUndoChecked(job); }, Qt::QueuedConnection);
  });
}

void TForm1::OnUndoChecked(const std::shared_ptr<UndoJob>& job) {
  // Does nothing once the window is being destroyed.
  if (destroying_) return;
  checking_undo_ = false;
  // The window is ready again before anything else happens, so that a close or a message box below
  // starts from kReady.
  SetState(State::kReady);
  // A close requested during the check closes the window without reporting the check's outcome.
  if (close_after_run_) {
    close();
    return;
  }
  // A wrong code is reported here and ends the handler. A right code is remembered for later runs.
  if (!TakeCodeResult(job->code_ok, job->code_configured)) return;
  // A refused file changes nothing, and only the reason is shown.
  if (!job->refused.empty()) {
    ui::ShowError("The undo file is refused; nothing was changed: " + job->refused);
    return;
  }
  // The truncated last entry is noted in the table, with the count of whole entries before it. For
  // example, with 12 whole entries the note reads "the 12 whole entries before it are used".
  if (job->reader.cut_short()) {
    job->table.AddNote(job->path, "its last entry is cut short; the " +
                                      std::to_string(job->reader.entries().size()) +
                                      " whole entries before it are used");
  }
  // Every undo starts as a preview. The real undo is reached only from the preview form's button.
  StartUndo(job, RunMode::kPreview);
}

// Serves both the preview and the real undo of the same job. The mode is stored in the job before
// posting, because the task on the run's thread reads it from there.
void TForm1::StartUndo(const std::shared_ptr<UndoJob>& job, RunMode mode) {
  job->mode = mode;
  RunProgress first;
  first.which = "Undo";
  first.file = job->path;
  first.file_number = 1;
  first.file_count = 1;
  // Progress counts entries against a single file, so lines_total is the number of whole entries
  // the reader holds.
  first.lines_total = static_cast<long>(job->reader.entries().size());
  const bool preview = mode == RunMode::kPreview;
  BeginRun(preview ? QStringLiteral("Undo preview...") : QStringLiteral("Undo..."),
           QStringLiteral("Entries:"),
           preview ? QStringLiteral("Would restore:") : QStringLiteral("Restored:"), first);
  auto observer = undo_observer_;
  // The job is shared with the posted task, so its reader and table are the ones the check filled.
  worker_->Post([this, job, observer, watch = NewWindowWatch()] {
    const bool preview = job->mode == RunMode::kPreview;
    UndoResult result;
    int end_code = -1;
    try {
      result = RunUndo(
          job->reader, job->path, job->mode,
          [&](const UndoLine& u) {
            // Only the preview fills the table. The lines of a real undo reach only the observer.
            if (preview) job->table.AddUndoLine(u);
            if (observer) observer(u);
          },
          watch.get());
    } catch (const ui::ProgramEnd& end) {
      result.stopped = true;
      end_code = end.exit_code;
    } catch (const std::exception&) {
      result.stopped = true;
      end_code = kExitInternalError;
    }
    // Without an exception, an exit code is derived only when the program is closing. Otherwise it
    // stays -1.
    if (end_code < 0 && filer::ProgramClosing()) end_code = UndoExitCode(result, true);
    QMetaObject::invokeMethod(
        this, [this, job, result, end_code] { OnUndoFinished(job, result, end_code); },
        Qt::QueuedConnection);
  });
}

void TForm1::OnUndoFinished(const std::shared_ptr<UndoJob>& job, const UndoResult& result,
                            int end_code) {
  // Does nothing once the window is being destroyed.
  if (destroying_) return;
  const std::string stopped = StoppedText(result.stopped);
  // Whether the program is closing is asked from the filer directly.
  const bool go_on = EndRun(filer::ProgramClosing(), end_code);
  emit previewFinished();
  // After a preview, the table form comes next. After a real undo, a message box follows.
  if (job->mode == RunMode::kPreview) {
    if (!go_on) {
      SetState(State::kReady);
      close();
      return;
    }
    SetState(State::kPreviewing);
    // The summary names the undo file and the time of the run it takes back, taken from the file's
    // header.
    const std::string summary =
        "Undo of " + job->path + " (run of " + job->reader.header().time +
        "). Nothing was written yet. " + stopped + "\n" + GroupDigits(result.restored) +
        " records would get their values of before the run back, " +
        GroupDigits(result.changed_since) + " were changed since and would be left alone.";
    // The guard covers the company folder and the undo file itself.
    TForm_Preview form(job->table, QStringLiteral("Undo an import"), Utf8(summary),
                       QStringLiteral("Undo now"), OutputGuard{directory_, {job->path}}, this);
    const bool start = ShowPreview(form);
    SetState(State::kReady);
    if (close_after_run_ || SignalStopRequested()) {
      close();
      return;
    }
    // The real undo reuses the job's reader, which was already read and checked, and its accepted
    // code.
    if (start) StartUndo(job, RunMode::kReal);
    return;
  }

  // What the undo did; the window then stays for the next run, unless the
  // program is to end.
  std::string text = result.stopped ? stopped : std::string("The undo is done.");
  // A stopped undo begins its message with the reason for the stop instead of "The undo is done."
  text += "\nRestored: " + GroupDigits(result.restored) +
          "\nAlready as before: " + GroupDigits(result.already) +
          "\nFailed: " + GroupDigits(result.failed) +
          "\nChanged since the run, left alone: " + GroupDigits(result.changed_since);
  // At most 20 left-alone records are listed, and the 21st adds "..." instead. For example, 25
  // such records give 20 lines and then "...".
  std::size_t listed = 0;
  for (const UndoLine& u : result.left_alone) {
    if (++listed > 20) {
      text += "\n...";
      break;
    }
    // Record codes are held in code page 874 and are converted for display.
    text += std::string("\n") + RecordFileTag(u.file) + " " + ui::Cp874ToUtf8(u.code) +
            " (record " + std::to_string(u.record) + ")";
  }
  // Added only when the undo named an undo file of its own.
  if (!result.undo_file.empty()) text += "\n\nundo file: " + result.undo_file;
  // The window stays busy while the message box is open.
  SetState(State::kSummary);
  // The message is a warning when any record was left alone, any change failed, or the undo
  // stopped early.
  if (result.changed_since > 0 || result.failed > 0 || result.stopped)
    ui::ShowWarning(text);
  else
    ui::ShowInformation(text);
  SetState(State::kReady);
  // The window closes after the message when EndRun asked for it or when a close was requested
  // meanwhile.
  if (!go_on || close_after_run_) close();
}

}  // namespace app
