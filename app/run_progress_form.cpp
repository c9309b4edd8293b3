/*
 * Builds the non-modal progress window of a run and keeps it current. It shows the file, a percent
 * bar, the counts and the time left, plus a lock notice and a "stopping" line that start hidden.
 * The run's code feeds it through SetProgress and SetLockWait. Cancel, the notice's Stop, Esc
 * (reject) and the close box all go through RequestCancel. That call sets stopping_ and disables
 * both buttons the first time, so cancelRequested is emitted once per window. ShowStopping can
 * also be called on its own, and then nothing is emitted.
 */
#include "app/run_progress_form.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/qt/prepare_form.h"

namespace app {

namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// %1 is the locked file's name, %2 the time the wait began and %3 how long it has lasted, all
// filled by LockWaitText.
const char kLockWaiting[] = "แฟ้ม %1 ถูกเครื่องอื่นล็อคไว้ ตั้งแต่เวลา %2 (รอมาแล้ว %3)";
const char kLockChoice[] = "โปรแกรมจะลองใหม่จนกว่าจะปลดล็อค หรือกด Stop เพื่อหยุดการทำงาน";
const char kStopping[] = "กำลังหยุด... จะหยุดเมื่อบรรทัดที่กำลังทำอยู่เสร็จ";

// One width for every row, so that the window keeps its width when the lock
// notice comes and goes; a long file name loses its middle, not its name.
constexpr int kTextWidth = 600;

}  // namespace

// The three-argument arg() fills %1 to %3 in one pass, so a file name that itself holds "%2" is
// not substituted again.
QString LockWaitText(const filer::LockWait& w, const QString& since) {
  return QString::fromUtf8(kLockWaiting)
      .arg(Utf8(LockedFileName(w)), since, Utf8(FormatDuration(w.waited_ms)));
}

// CustomizeWindowHint keeps only the listed title-bar parts: a title, the system menu and the
// close box.
TForm_Progress::TForm_Progress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form_Progress"));
  setWindowTitle(QStringLiteral("Working..."));
  setFont(ui::DialogFont());
  setModal(false);

  auto* layout = new QVBoxLayout(this);
  Label_File = new QLabel(this);
  Label_File->setObjectName(QStringLiteral("Label_File"));
  // Plain text, so a path holding "<" or "&" is shown as written instead of being taken as rich
  // text.
  Label_File->setTextFormat(Qt::PlainText);
  layout->addWidget(Label_File);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  // 0 to 100, the percent that PercentDone gives.
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  layout->addWidget(ProgressBar1);

  auto* grid = new QGridLayout;
  // The captions are parented to the dialog, which deletes them. The Lines and Changed captions
  // are kept as members so SetCaptions can rename them; the Time left caption is not kept.
  auto caption = [this](const char* text) { return new QLabel(QString::fromUtf8(text), this); };
  Label_Lines = new QLabel(this);
  Label_Lines->setObjectName(QStringLiteral("Label_Lines"));
  Label_Changed = new QLabel(this);
  Label_Changed->setObjectName(QStringLiteral("Label_Changed"));
  Label_TimeLeft = new QLabel(this);
  Label_TimeLeft->setObjectName(QStringLiteral("Label_TimeLeft"));
  Label_LinesCaption = caption("Lines:");
  Label_ChangedCaption = caption("Changed:");
  grid->addWidget(Label_LinesCaption, 0, 0);
  grid->addWidget(Label_Lines, 0, 1);
  grid->addWidget(Label_ChangedCaption, 1, 0);
  grid->addWidget(Label_Changed, 1, 1);
  grid->addWidget(caption("Time left:"), 2, 0);
  grid->addWidget(Label_TimeLeft, 2, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  Panel_Lock = new QFrame(this);
  Panel_Lock->setObjectName(QStringLiteral("Panel_Lock"));
  Panel_Lock->setFrameStyle(QFrame::Box | QFrame::Plain);
  Panel_Lock->setStyleSheet(
      QStringLiteral("#Panel_Lock { background: #fff4c2; border: 1px solid #c9a400; }"));
  auto* lock_layout = new QVBoxLayout(Panel_Lock);
  Label_Lock = new QLabel(Panel_Lock);
  Label_Lock->setObjectName(QStringLiteral("Label_Lock"));
  Label_Lock->setTextFormat(Qt::PlainText);
  Label_Lock->setFont(font());
  Btn_StopWaiting = new QPushButton(QStringLiteral("&Stop"), Panel_Lock);
  Btn_StopWaiting->setObjectName(QStringLiteral("Btn_StopWaiting"));
  // Without auto-default, Enter pressed while Stop has focus does not stop the run.
  Btn_StopWaiting->setAutoDefault(false);
  lock_layout->addWidget(Label_Lock);
  lock_layout->addWidget(Btn_StopWaiting, 0, Qt::AlignRight);
  // Hidden until SetLockWait reports a wait.
  Panel_Lock->hide();
  layout->addWidget(Panel_Lock);

  Label_State = new QLabel(this);
  Label_State->setObjectName(QStringLiteral("Label_State"));
  Label_State->hide();
  layout->addWidget(Label_State);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cxButton1 = new QPushButton(QStringLiteral("Cancel"), this);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  // As with Stop, so a stray Enter does not cancel.
  cxButton1->setAutoDefault(false);
  buttons->addWidget(cxButton1);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  connect(cxButton1, &QPushButton::clicked, this, [this] { RequestCancel(); });
  connect(Btn_StopWaiting, &QPushButton::clicked, this, [this] { RequestCancel(); });

  // As large as its contents: it grows by the lock notice and shrinks back.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Fixed widths hold the window at one width under SetFixedSize while the lock panel shows and
  // hides.
  ProgressBar1->setFixedWidth(kTextWidth);
  Panel_Lock->setFixedWidth(kTextWidth);
  // Values shown before the first SetProgress call.
  Label_Lines->setText(QStringLiteral("0"));
  Label_Changed->setText(QStringLiteral("0"));
  Label_TimeLeft->setText(QStringLiteral("-"));
}

void TForm_Progress::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example on restore. PrepareForm runs
  // only on the show the program asks for.
  if (!event->spontaneous()) ui::PrepareForm(this);
}

void TForm_Progress::SetCaptions(const QString& title, const QString& lines,
                                 const QString& changed) {
  setWindowTitle(title);
  Label_LinesCaption->setText(lines);
  Label_ChangedCaption->setText(changed);
}

void TForm_Progress::SetProgress(const RunProgress& p) {
  QString file = Utf8(p.which) + QStringLiteral(": ") + QString::fromLocal8Bit(p.file.c_str());
  // With several files: "File 2 of 3, IC: C:\data\ic.txt".
  if (p.file_count > 1)
    file = QStringLiteral("File %1 of %2, ").arg(p.file_number).arg(p.file_count) + file;
  // The label gets the text cut in the middle to kTextWidth; the tooltip keeps it whole.
  Label_File->setText(fontMetrics().elidedText(file, Qt::ElideMiddle, kTextWidth));
  Label_File->setToolTip(file);
  ProgressBar1->setValue(PercentDone(p));
  Label_Lines->setText(Utf8(LinesDoneText(p)));
  Label_Changed->setText(Utf8(GroupDigits(p.changed)));
  if (p.finished) {
    Label_TimeLeft->setText(QStringLiteral("done"));
  } else {
    // A negative value means there is no estimate yet.
    const std::int64_t left = TimeLeftMs(p);
    Label_TimeLeft->setText(left < 0 ? QStringLiteral("estimating...")
                                     : Utf8(FormatDuration(static_cast<std::uint64_t>(left))));
  }
}

void TForm_Progress::SetLockWait(const filer::LockWait& w) {
  // Ending clears lock_shown_, so the next wait takes a new start time.
  if (w.state == filer::LockWait::kEnded) {
    lock_shown_ = false;
    Panel_Lock->hide();
    return;
  }
  // The start time is taken only from the first report of a wait, from its waited_ms. Later
  // reports keep it, so it does not drift.
  if (!lock_shown_) {
    lock_shown_ = true;
    lock_since_ = Utf8(ClockTimeAgo(w.waited_ms));
  }
  Label_Lock->setText(LockWaitText(w, lock_since_) + QLatin1Char('\n') +
                      QString::fromUtf8(kLockChoice));
  // The panel can appear after ShowStopping; Stop then stays disabled.
  Btn_StopWaiting->setEnabled(!stopping_);
  Panel_Lock->show();
}

void TForm_Progress::ShowStopping() {
  // Only sets the state and the buttons; it emits nothing.
  stopping_ = true;
  cxButton1->setEnabled(false);
  Btn_StopWaiting->setEnabled(false);
  Label_State->setText(QString::fromUtf8(kStopping));
  Label_State->show();
}

void TForm_Progress::RequestCancel() {
  // A second Cancel, Esc or close does nothing, so cancelRequested is emitted once.
  if (stopping_) return;
  ShowStopping();
  emit cancelRequested();
}

// The window goes when the run ends; until then closing it is Cancel.
void TForm_Progress::closeEvent(QCloseEvent* event) {
  // Refusing the close keeps the window open; the request becomes a cancel.
  event->ignore();
  RequestCancel();
}

// Esc would otherwise hide the dialog; here it only asks to cancel.
void TForm_Progress::reject() { RequestCancel(); }

}  // namespace app
