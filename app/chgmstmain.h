// chgmstmain: the program's one window, TForm1. A small fixed dialog: the
// company's name, the secure code, a delimiter choice, the two text files
// (IC and AR) chosen through one shared file dialog, and how their text is
// read (the encoding, quoted fields).
//
// Start checks the code, looks at the files, names the company and the
// files in a confirmation, then runs both imports while a progress window
// shows how far they are and Cancel can stop them between two lines; a
// summary shows what was done. The window stays for further runs; Exit (or
// the close box) closes and writes back every data file opened at start-up.
//
// Every engine call of the program's run -- the start-up on the company,
// the imports, the close sequence -- is made on one thread of its own (the
// engine's state is process-wide), so the window repaints and answers at
// all times. Messages and questions of the run are shown by the GUI thread
// while the run waits.
#ifndef CHGMST_APP_CHGMSTMAIN_H_
#define CHGMST_APP_CHGMSTMAIN_H_

#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <QPointer>

#include "app/import.h"
#include "app/preview_form.h"
#include "app/preview_table.h"
#include "app/run_confirm_form.h"
#include "app/run_progress_form.h"
#include "app/run_summary_form.h"
#include "app/run_watch.h"
#include "app/undo_run.h"

class QCheckBox;
class QComboBox;
class QWidget;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace app {

class RunThread;

// A text edit with an ellipsis button at its right end.
class ButtonEdit : public QWidget {
  Q_OBJECT

 public:
  explicit ButtonEdit(QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);
  QLineEdit* edit() const { return edit_; }
  QToolButton* button() const { return button_; }

 signals:
  void buttonClicked(ButtonEdit* sender);

 private:
  QLineEdit* edit_;
  QToolButton* button_;
};

class TForm1 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Start-up on the chosen company (steps after the window's creation), on
  // the run's thread; returns once it is done. Ends the program through
  // ui::ProgramEnd; with no company chosen it ends with exit code 0.
  void FormCreate();

  // How FormCreate gets the company directory: by default the open-company
  // dialog; tests put their own here. An empty result means none chosen.
  void set_company_chooser(std::function<std::string()> chooser) {
    choose_company_ = std::move(chooser);
  }
  // Called on the run's thread after each line of a run or a preview, and
  // after each entry of an undo or its preview (tests hold the run there to
  // look at the window meanwhile).
  void set_line_observer(std::function<void(const LineResult&)> observer) {
    line_observer_ = std::move(observer);
  }
  void set_undo_observer(std::function<void(const UndoLine&)> observer) {
    undo_observer_ = std::move(observer);
  }

  // Exit code once the window has closed.
  int exit_code() const { return exit_code_; }
  // The field delimiter set by the last Start (0 before).
  char field_delimiter() const { return field_delimiter_; }
  const std::string& ic_file_name() const { return ic_file_name_; }
  const std::string& ar_file_name() const { return ar_file_name_; }
  // How the text files are read, as the window's choices stand.
  TextOptions text_options() const;
  // A run, a preview or an undo is in progress (for a run, from the
  // confirmation's Yes to its end).
  bool running() const { return state_ == State::kRunning; }
  // The run's thread has work of the window (a check, a run, closing), or
  // the window waits for the user (a confirmation, a summary, a preview).
  bool busy() const { return state_ != State::kReady; }
  bool code_accepted() const { return code_accepted_; }
  const QString& company_name() const { return company_name_; }
  // The windows of the run, while they are shown (else null).
  TForm_Confirm* confirm_window() const { return confirm_.data(); }
  TForm_Progress* progress_window() const { return progress_.data(); }
  TForm_Summary* summary_window() const { return summary_.data(); }
  TForm_Preview* preview_window() const { return preview_.data(); }

  // Controls, by their names.
  QComboBox* Cmb_Delimiter;  // the field delimiter
  QLineEdit* Edit_Code;      // the secure code
  ButtonEdit* Edit_IcFile;   // the IC text file
  ButtonEdit* Edit_ArFile;   // the AR text file
  QComboBox* Cmb_Encoding;   // the files' encoding: detected, or one of kEncodingChoices
  QCheckBox* Chk_Quotes;     // fields in double quotes taken as spreadsheets write them
  QPushButton* cxButton1;
  QPushButton* cxButton2;
  QPushButton* Btn_Preview = nullptr;  // a preview of Start, from which Start can be pressed
  QPushButton* Btn_Undo = nullptr;     // "Undo an import..."
  QLabel* cxLabel4;
  QLabel* Label1;
  QLabel* Label3;
  QLabel* label_code;
  QLabel* label_ic;
  QLabel* label_ar;
  QLabel* label_encoding;
  QLabel* label_company;
  QLabel* Label_Company;   // the company's name, at all times
  QLabel* Label_Reason;    // why Start is disabled, or what the window waits for
  QFileDialog* OpenDialog1;

  // Event handlers.
  void FormShow();
  void Edit_CodeChange();                          // the secure code was edited
  void Edit_FileButtonClick(ButtonEdit* sender);  // the ellipsis of either file field
  void cxButton1Click();                           // Start
  void cxButton2Click();                           // Exit
  void FormClose();
  // Preview and undo (chgmstmain_preview.cpp): on the run's thread, as a
  // run, with the same progress window and the same ways to stop.
  void Btn_PreviewClick();
  void Btn_UndoClick();
  // How a preview form is shown once its preview has ended: by default
  // modally; tests put their own. Returns whether the user chose the real
  // run.
  void set_preview_shower(std::function<bool(QWidget& form)> shower) {
    show_preview_ = std::move(shower);
  }
  // How "Undo an import..." gets the undo file: by default a file dialog in
  // the company's CHGMSTUNDO folder; empty for none.
  void set_undo_chooser(std::function<std::string()> chooser) { choose_undo_ = std::move(chooser); }

 signals:
  void closed();
  // A run has ended and its summary is shown.
  void runFinished();
  // A preview, an undo or its preview has ended (its table or its result
  // is about to be shown).
  void previewFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Esc does not close this window
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class State { kReady, kChecking, kConfirming, kRunning, kSummary, kPreviewing, kClosing };
  // What the checks before a run lead to: the confirmation, or a preview.
  enum class Purpose { kRun, kPreview };
  struct Prepared;
  struct UndoJob;

  // Runs `task` on the run's thread and waits for it, handling events
  // meanwhile (so that the run's questions can be shown).
  void RunAndWait(const std::function<void()>& task);
  void SetState(State state);
  void UpdateStart();
  // On the run's thread: whether the secure code is the configured one (not
  // checked again once accepted); waits a second after a wrong code.
  static bool CodeOk(bool check, const std::string& code, bool* configured);
  // On the GUI thread: a wrong code reported, a right one remembered.
  bool TakeCodeResult(bool ok, bool configured);
  void Prepare(Purpose purpose);
  void OnPrepared(const Prepared& p);
  void StartRun(const RunPlan& plan);
  // The progress window of a run, a preview or an undo, and a watch that
  // hands it what the run's thread tells.
  // Where a run of `plan` stands before its first line.
  static RunProgress FirstProgress(const RunPlan& plan);
  void BeginRun(const QString& title, const QString& lines, const QString& changed,
                const RunProgress& first);
  std::shared_ptr<RunWatch> NewWindowWatch();
  // The progress window goes; a run that must end the program (the lock
  // question's No, a failed change, a signal, the window's close box) marks
  // the window for closing. Returns false when it is to close.
  bool EndRun(bool closing, int end_code);
  bool ShowPreview(TForm_Preview& form);
  void StartPreview(const RunPlan& plan);
  void OnPreviewFinished(const RunPlan& plan, const std::shared_ptr<PreviewTable>& table,
                         const RunResult& result, int end_code);
  void OnUndoChecked(const std::shared_ptr<UndoJob>& job);
  void StartUndo(const std::shared_ptr<UndoJob>& job, RunMode mode);
  void OnUndoFinished(const std::shared_ptr<UndoJob>& job, const UndoResult& result,
                      int end_code);
  void OnProgress(const RunProgress& p);
  void OnLockWait(const filer::LockWait& w);
  void OnRunFinished(RunSummary summary, int end_code);
  void OnSummaryClosed();
  void OnCloseRequested();
  void RequestCancel();
  void ShowCompanyName();
  void PlaceControls();
  void PlaceBesideWindow(QWidget* other);

  std::unique_ptr<RunThread> worker_;
  std::function<std::string()> choose_company_;
  std::function<void(const LineResult&)> line_observer_;
  std::function<void(const UndoLine&)> undo_observer_;
  QPointer<TForm_Confirm> confirm_;
  QPointer<TForm_Progress> progress_;
  QPointer<TForm_Summary> summary_;
  QPointer<TForm_Preview> preview_;
  State state_ = State::kReady;
  QString company_name_;
  std::string directory_;
  std::function<bool(QWidget& form)> show_preview_;
  std::function<std::string()> choose_undo_;
  char field_delimiter_ = 0;
  std::string ic_file_name_;
  std::string ar_file_name_;
  bool company_open_ = false;
  bool creating_ = false;  // FormCreate's start-up is under way
  bool code_accepted_ = false;
  bool checking_undo_ = false;  // the check under way is of an undo file
  bool close_after_run_ = false;
  bool closed_ = false;
  bool destroying_ = false;
  int exit_code_ = 0;
};

// The file filter of OpenDialog1 in the suite's notation, and as Qt takes it.
extern const char kOpenDialogFilter[];
QStringList QtNameFilters(const QString& filter);

// Messages of the window (UTF-8); the code's and the files' are in
// before_run.h.
extern const char kMsgNoFileNamed[];

}  // namespace app

#endif  // CHGMST_APP_CHGMSTMAIN_H_
