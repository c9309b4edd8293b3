// chgmstmain: the program's one window, TForm1. A small fixed dialog: the
// company's name, the secure code, a delimiter choice, and the two text
// files (IC and AR) chosen through one shared file dialog.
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
#include "app/run_confirm_form.h"
#include "app/run_progress_form.h"
#include "app/run_summary_form.h"
#include "app/run_watch.h"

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
  // Called on the run's thread after each line of a run (tests hold the
  // run there to look at the window meanwhile).
  void set_line_observer(std::function<void(const LineResult&)> observer) {
    line_observer_ = std::move(observer);
  }

  // Exit code once the window has closed.
  int exit_code() const { return exit_code_; }
  // The field delimiter set by the last Start (0 before).
  char field_delimiter() const { return field_delimiter_; }
  const std::string& ic_file_name() const { return ic_file_name_; }
  const std::string& ar_file_name() const { return ar_file_name_; }
  // A run is in progress (from the confirmation's Yes to its end).
  bool running() const { return state_ == State::kRunning; }
  // The run's thread has work of the window (a check, a run, closing).
  bool busy() const { return state_ != State::kReady; }
  bool code_accepted() const { return code_accepted_; }
  const QString& company_name() const { return company_name_; }
  // The windows of the run, while they are shown (else null).
  TForm_Confirm* confirm_window() const { return confirm_.data(); }
  TForm_Progress* progress_window() const { return progress_.data(); }
  TForm_Summary* summary_window() const { return summary_.data(); }

  // Controls, by their names.
  QComboBox* Inp_1;
  QLineEdit* Inp_0;
  ButtonEdit* Inp_2;
  ButtonEdit* Inp_3;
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
  QLabel* label_company;
  QLabel* Label_Company;   // the company's name, at all times
  QLabel* Label_Reason;    // why Start is disabled, or what the window waits for
  QFileDialog* OpenDialog1;

  // Event handlers.
  void FormShow();
  void cxTextEdit1PropertiesChange();
  void cxButtonEdit1PropertiesButtonClick(ButtonEdit* sender);
  void cxButton1Click();
  void cxButton2Click();
  void FormClose();
  // Preview and undo (chgmstmain_preview.cpp).
  void Btn_PreviewClick();
  void Btn_UndoClick();
  // How a preview form is shown: by default modally; tests put their own.
  // Returns whether the user chose the real run.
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

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Esc does not close this window
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class State { kReady, kChecking, kConfirming, kRunning, kSummary, kClosing };
  struct Prepared;

  // Runs `task` on the run's thread and waits for it, handling events
  // meanwhile (so that the run's questions can be shown).
  void RunAndWait(const std::function<void()>& task);
  void SetState(State state);
  void UpdateStart();
  void OnPrepared(const Prepared& p);
  void StartRun(const RunPlan& plan);
  void OnProgress(const RunProgress& p);
  void OnLockWait(const filer::LockWait& w);
  void OnRunFinished(RunSummary summary, int end_code);
  void OnSummaryClosed();
  void OnCloseRequested();
  void RequestCancel();
  void ShowCompanyName();
  void PlaceBesideWindow(QWidget* other);

  std::unique_ptr<RunThread> worker_;
  std::function<std::string()> choose_company_;
  std::function<void(const LineResult&)> line_observer_;
  QPointer<TForm_Confirm> confirm_;
  QPointer<TForm_Progress> progress_;
  QPointer<TForm_Summary> summary_;
  State state_ = State::kReady;
  QString company_name_;
  std::string directory_;
  std::function<bool(QWidget& form)> show_preview_;
  std::function<std::string()> choose_undo_;
  bool AccessCodeOk();
  char field_delimiter_ = 0;
  std::string ic_file_name_;
  std::string ar_file_name_;
  bool company_open_ = false;
  bool creating_ = false;  // FormCreate's start-up is under way
  bool code_accepted_ = false;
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
