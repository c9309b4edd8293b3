// TForm_FixRecov: see fix_recov_form.h. Positions and sizes are those of the
// suite's form, in pixels of the client area.
#include "access/fix_recov_form.h"

#include <algorithm>

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "ui/qt/gui_thread.h"
#include "ui/qt/prepare_form.h"

namespace filer {

namespace {

// adjustSize gives each label its text's natural size before the move; Label1 gets a fixed
// geometry afterwards in its place.
QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, const QString& text,
                  bool bold) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  label->adjustSize();
  label->move(x, y);
  return label;
}

}  // namespace

TForm_FixRecov::TForm_FixRecov(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form_FixRecov"));
  setWindowTitle(QString::fromUtf8(kFixRecovCaption));
  // A fixed-size dialog with only title, system menu and close button; closing the window rejects
  // the dialog, which counts as No.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(ui::DialogFont());
  setFixedSize(496, 345);

  Label1 = MakeLabel(this, "Label1", 32, 20, QString::fromUtf8(kFixRecovExplanation), false);
  // With word wrap in a fixed 429-pixel width, heightForWidth below can tell how tall the
  // explanation really needs to be.
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setGeometry(32, 20, 429, 144);
  Label2 = MakeLabel(this, "Label2", 32, 184, QString::fromUtf8(kFixRecovFileFound), false);
  Label4 = MakeLabel(this, "Label4", 32, 208, QString::fromUtf8(kFixRecovSavedSize), false);
  Label5 = MakeLabel(this, "Label5", 32, 232, QString::fromUtf8(kFixRecovRegularSize), false);
  // The value labels start empty and bold; SetQuestion fills them in.
  Label_FName = MakeLabel(this, "Label_FName", 240, 184, QString(), true);
  Label_Sav = MakeLabel(this, "Label_Sav", 240, 208, QString(), true);
  Label_Dat = MakeLabel(this, "Label_Dat", 240, 232, QString(), true);
  Label3 = MakeLabel(this, "Label3", 32, 268, QString::fromUtf8(kFixRecovQuestion), false);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(173, 310, 150, 29);
  cxButton1 = new QPushButton(QStringLiteral("&Yes"), Panel1);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  cxButton1->setGeometry(7, 2, 66, 25);
  // Yes is the default button; since No is not auto-default, Enter answers Yes even while No has
  // the focus, and only a click or Space presses No.
  cxButton1->setDefault(true);
  cxButton1->setAutoDefault(true);
  cxButton2 = new QPushButton(QStringLiteral("&No"), Panel1);
  cxButton2->setObjectName(QStringLiteral("cxButton2"));
  cxButton2->setGeometry(78, 2, 66, 25);
  cxButton2->setAutoDefault(false);
  // accept makes exec return Accepted, which ShowFixRecovForm turns into true; reject, including
  // closing the window, into false.
  connect(cxButton1, &QPushButton::clicked, this, &QDialog::accept);
  connect(cxButton2, &QPushButton::clicked, this, &QDialog::reject);

  // The explanation ends with the advice to back up first: where the font
  // in use needs more room than the design's Tahoma, the form grows rather
  // than cut it off.
  const int extra = std::max(0, Label1->heightForWidth(Label1->width()) - Label1->height());
  // Example: if the explanation needs 180 pixels at its width, extra is 36; Label1 grows to 180,
  // every widget below moves down 36 and the form becomes 496 by 381.
  if (extra > 0) {
    Label1->resize(Label1->width(), Label1->height() + extra);
    for (QWidget* w : {static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label4),
                       static_cast<QWidget*>(Label5), static_cast<QWidget*>(Label_FName),
                       static_cast<QWidget*>(Label_Sav), static_cast<QWidget*>(Label_Dat),
                       static_cast<QWidget*>(Label3), Panel1}) {
      w->move(w->x(), w->y() + extra);
    }
    setFixedSize(width(), height() + extra);
  }
}

void TForm_FixRecov::SetQuestion(const FixRecovQuestion& question) {
  Label_FName->setText(QString::fromUtf8(question.file_name));
  Label_Sav->setText(QString::fromUtf8(question.saved_size));
  Label_Dat->setText(QString::fromUtf8(question.regular_size));
  // The texts arrive after construction, when these labels were sized for empty text, so each is
  // sized again to show its whole value.
  for (QLabel* label : {Label_FName, Label_Sav, Label_Dat}) label->adjustSize();
}

void TForm_FixRecov::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ui::PrepareForm(this);  // custom font, centred on the screen
  // Set after PrepareForm, so Yes has the focus when the form appears.
  cxButton1->setFocus(Qt::OtherFocusReason);
}

bool ShowFixRecovForm(const FixRecovQuestion& question) {
  // A stack object: exec runs the modal loop and the form is destroyed on return.
  TForm_FixRecov form;
  form.SetQuestion(question);
  return form.exec() == QDialog::Accepted;
}

void InstallFixRecovForm() {
  // Asked while a fileblock is opened, on the run's thread.
  SetFixRecovPrompt([](const FixRecovQuestion& question) {
    // The widgets are built and shown by OnGuiThread's call, and the bool it returns becomes the
    // prompt's answer.
    return ui::OnGuiThread([&] { return ShowFixRecovForm(question); });
  });
}

}  // namespace filer
