// TForm_Progress: the window of a run in progress. It shows the file being
// imported, the lines done of the total, the records changed so far and the
// time left, says at once when a read waits for a lock another workstation
// holds (which file, since when) with the choice to stop, and has a Cancel
// button that stops the run after the line in progress.
//
// It is not modal: the main window stays usable, and closing it during the
// run acts as Cancel too.
#ifndef CHGMST_APP_RUN_PROGRESS_FORM_H_
#define CHGMST_APP_RUN_PROGRESS_FORM_H_

#include <QDialog>

#include "access/myfiler.h"
#include "app/run_watch.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace app {

class TForm_Progress : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_Progress(QWidget* parent = nullptr);

  // What the window counts: its title and the captions of the lines done
  // and of the records changed ("Preview...", "Lines:", "Would change:").
  void SetCaptions(const QString& title, const QString& lines, const QString& changed);
  void SetProgress(const RunProgress& p);
  void SetLockWait(const filer::LockWait& w);
  // Cancel was asked for: the run ends after the line in progress.
  void ShowStopping();
  bool stopping() const { return stopping_; }

  QLabel* Label_File;
  QProgressBar* ProgressBar1;
  QLabel* Label_LinesCaption;
  QLabel* Label_Lines;
  QLabel* Label_ChangedCaption;
  QLabel* Label_Changed;
  QLabel* Label_TimeLeft;
  QFrame* Panel_Lock;       // shown while a lock is waited for
  QLabel* Label_Lock;
  QPushButton* Btn_StopWaiting;
  QLabel* Label_State;
  QPushButton* cxButton1;   // "Cancel"

 signals:
  // Cancel, the lock notice's Stop, Esc or the close box.
  void cancelRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void showEvent(QShowEvent* event) override;

 private:
  void RequestCancel();

  bool stopping_ = false;
  bool lock_shown_ = false;
  QString lock_since_;
};

// "แฟ้ม ICFILE01.DAT ถูกเครื่องอื่นล็อคไว้ ..." for a wait; `since` as HH:MM:SS.
QString LockWaitText(const filer::LockWait& w, const QString& since);

}  // namespace app

#endif  // CHGMST_APP_RUN_PROGRESS_FORM_H_
