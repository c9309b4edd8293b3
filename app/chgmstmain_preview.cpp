// The main window's Preview and "Undo an import...": both show a preview
// table first (nothing written, nothing locked) from which the user starts
// the real run.
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "access/myfiler.h"
#include "app/before_run.h"
#include "app/chgmstmain.h"
#include "app/preview_form.h"
#include "app/preview_table.h"
#include "app/program.h"
#include "app/undo_file.h"
#include "app/undo_run.h"
#include "base/cp874.h"
#include "base/os.h"
#include "config/myconfig.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"

namespace app {

namespace {

std::string NativeName(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

std::string CountsText(const char* which, const ImportStats& s) {
  if (!s.opened) return std::string(which) + ": no file";
  return std::string(which) + ": " + std::to_string(s.read) + " lines, " +
         std::to_string(s.changed) + " would change, " + std::to_string(s.unchanged) +
         " found with nothing to change, " + std::to_string(s.not_found) + " not found, " +
         std::to_string(s.read - s.changed - s.unchanged - s.not_found) + " others";
}

}  // namespace

bool TForm1::AccessCodeOk() {
  if (config::TryAccessCode(ui::Utf8ToCp874(Inp_0->text().toStdString()))) return true;
  ui::ShowError(config::AccessCodeConfigured() ? kMsgWrongCode : kMsgCodeNotConfigured);
  Inp_0->selectAll();
  Inp_0->setFocus();
  return false;
}

void TForm1::Btn_PreviewClick() {
  if (state_ != State::kReady || closed_ || !Btn_Preview->isEnabled()) return;
  if (!AccessCodeOk()) return;
  const std::string ic = ImportFilePath(NativeName(Inp_2->text()));
  const std::string ar = ImportFilePath(NativeName(Inp_3->text()));
  if (!CheckImportFiles(ic, ar)) return;
  const char delimiter = DelimiterForItem(Inp_1->currentIndex(), field_delimiter_);
  PreviewTable table;
  RunResult result;
  state_ = State::kRunning;  // Start, Preview and Undo wait meanwhile
  UpdateStart();
  try {
    RunOptions preview_options;
    preview_options.mode = RunMode::kPreview;
    result = RunImports(
        delimiter, ic, ar, [&](const LineResult& r) { table.AddLine(RecordFile::kProduct, r); },
        [&](const LineResult& r) { table.AddLine(RecordFile::kCustomer, r); }, TextOptions(),
        preview_options);
  } catch (const ui::ProgramEnd& end) {
    exit_code_ = end.exit_code;
    result.stopped = true;
  }
  state_ = State::kReady;
  UpdateStart();
  if (filer::ProgramClosing()) {
    // The lock question was answered No: the program ends, as after a run.
    if (exit_code_ == 0) exit_code_ = RunExitCode(result, true);
    close();
    return;
  }
  const std::string summary = "Nothing was written and nothing locked. " +
                              CountsText("IC", result.ic) + "; " + CountsText("AR", result.ar) +
                              (result.stopped ? "; the preview stopped before the end" : "") + ".";
  TForm_Preview form(table, QStringLiteral("Preview"), Utf8(summary),
                     QStringLiteral("Start the real run"),
                     OutputGuard{config::chosen().directory, {ic, ar}}, this);
  const bool start = show_preview_ ? show_preview_(form) : (form.exec(), form.start_chosen());
  if (start) cxButton1Click();
}

void TForm1::Btn_UndoClick() {
  if (state_ != State::kReady || closed_ || !Btn_Undo->isEnabled()) return;
  if (!AccessCodeOk()) return;
  const std::string company = config::chosen().directory;
  std::string path;
  if (choose_undo_) {
    path = choose_undo_();
  } else {
    const QString name = QFileDialog::getOpenFileName(
        this, QStringLiteral("Undo an import"), Utf8(isam::JoinPath(company, kUndoFolder)),
        QStringLiteral("Undo files (*.UND);;All files (*)"));
    path = name.isEmpty() ? std::string() : NativeName(name);
  }
  if (path.empty()) return;
  UndoReader reader;
  std::string refused = reader.Open(path);
  if (refused.empty()) refused = CheckUndoCompany(reader, path, company);
  if (!refused.empty()) {
    ui::ShowError("The undo file is refused; nothing was changed: " + refused);
    return;
  }
  PreviewTable table;
  if (reader.cut_short()) {
    table.AddNote(path, "its last entry is cut short; the " +
                            std::to_string(reader.entries().size()) +
                            " whole entries before it are used");
  }
  UndoResult preview;
  state_ = State::kRunning;  // Start, Preview and Undo wait meanwhile
  UpdateStart();
  try {
    preview = RunUndo(reader, path, RunMode::kPreview,
                      [&](const UndoLine& u) { table.AddUndoLine(u); });
  } catch (const ui::ProgramEnd& end) {
    exit_code_ = end.exit_code;
    preview.stopped = true;
  }
  state_ = State::kReady;
  UpdateStart();
  if (filer::ProgramClosing()) {
    close();
    return;
  }
  const std::string summary =
      "Undo of " + path + " (run of " + reader.header().time + "). Nothing was written yet: " +
      std::to_string(preview.restored) + " records would get their values of before the run back, " +
      std::to_string(preview.changed_since) + " were changed since and would be left alone.";
  TForm_Preview form(table, QStringLiteral("Undo an import"), Utf8(summary),
                     QStringLiteral("Undo now"), OutputGuard{company, {path}}, this);
  const bool start = show_preview_ ? show_preview_(form) : (form.exec(), form.start_chosen());
  if (!start) return;

  UndoResult undo;
  state_ = State::kRunning;  // Start, Preview and Undo wait meanwhile
  UpdateStart();
  try {
    undo = RunUndo(reader, path, RunMode::kReal);
  } catch (const ui::ProgramEnd& end) {
    exit_code_ = end.exit_code;
    undo.stopped = true;
  }
  state_ = State::kReady;
  UpdateStart();
  std::string text = "Restored: " + std::to_string(undo.restored) + "; already as before: " +
                     std::to_string(undo.already) + "; failed: " + std::to_string(undo.failed) +
                     "; changed since the run, left alone: " + std::to_string(undo.changed_since);
  std::size_t listed = 0;
  for (const UndoLine& u : undo.left_alone) {
    if (++listed > 20) {
      text += "\n...";
      break;
    }
    text += std::string("\n") + RecordFileTag(u.file) + " " + ui::Cp874ToUtf8(u.code) +
            " (record " + std::to_string(u.record) + ")";
  }
  if (!undo.undo_file.empty()) text += "\n\nundo file: " + undo.undo_file;
  if (undo.changed_since > 0 || undo.failed > 0 || undo.stopped)
    ui::ShowWarning(text);
  else
    ui::ShowInformation(text);
  if (exit_code_ == 0) exit_code_ = UndoExitCode(undo, true);
  close();
}

}  // namespace app
