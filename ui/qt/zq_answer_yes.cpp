/*
 * A modal yes/no dialog. The caller sets question_text and question_kind before exec(). The
 * constructor lays out both pictures and both buttons at fixed positions. The show handler fills
 * in the text, chooses the picture and the default button, fits the size and runs PrepareForm, and
 * the resize handler keeps the buttons centred at the bottom. exec() returning Accepted means Yes.
 */
#include "ui/qt/zq_answer_yes.h"

#include <algorithm>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/dialogs.h"
#include "ui/qt/icons.h"
#include "ui/qt/prepare_form.h"

namespace ui {
namespace {
constexpr int kClientHeight = 92;
constexpr int kMinWidth = 200;
constexpr int kPanelWidth = 150;
constexpr int kPanelTop = 57;
}  // namespace

QString TForm_AskForYesNo::question_text;
int TForm_AskForYesNo::question_kind = kQuestionYesDefault;

TForm_AskForYesNo::TForm_AskForYesNo(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form_AskForYesNo"));
  setWindowTitle(QStringLiteral("Confirm"));
  setFont(DialogFont());
  setMinimumWidth(kMinWidth);
  // 2 * 41 + 150 = 232 wide: the button panel with a 41-pixel margin on each side.
  resize(2 * 41 + kPanelWidth, kClientHeight);

  auto picture = [this](const char* name, DialogIcon icon) {
    auto* l = new QLabel(this);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(12, 12, 32, 32);
    l->setPixmap(DrawDialogIcon(icon));
    return l;
  };
  // Both pictures share one place; the show handler makes at most one of them visible, and a kind
  // other than the two shows none.
  Image1 = picture("Image1", DialogIcon::kQuestion);
  Image2 = picture("Image2", DialogIcon::kWarning);

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(64, 12);
  Label1->setTextFormat(Qt::PlainText);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(41, kPanelTop, kPanelWidth, 29);
  cxButton1 = new QPushButton(QStringLiteral("&Yes"), Panel1);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  cxButton1->setGeometry(7, 2, 66, 25);
  cxButton2 = new QPushButton(QStringLiteral("&No"), Panel1);
  cxButton2->setObjectName(QStringLiteral("cxButton2"));
  cxButton2->setGeometry(78, 2, 66, 25);
  // Only the default button answers Enter, whichever has the focus.
  cxButton1->setAutoDefault(false);
  cxButton2->setAutoDefault(false);
  connect(cxButton1, &QPushButton::clicked, this, &QDialog::accept);
  connect(cxButton2, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm_AskForYesNo::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TForm_AskForYesNo::FormShow() {
  Label1->setText(question_text);
  Label1->adjustSize();
  Image1->setVisible(question_kind == kQuestionYesDefault);
  Image2->setVisible(question_kind == kQuestionNoDefault);
  // Any kind other than Yes-default makes No the default button.
  const bool yes_default = question_kind == kQuestionYesDefault;
  cxButton1->setDefault(yes_default);
  cxButton2->setDefault(!yes_default);
  const int extra = std::max(0, Label1->height() - Label1->fontMetrics().height());
  // A label 300 wide with three lines of 18 pixels makes the form 388 by 92 + 36 = 128; a short
  // question keeps the 200-pixel minimum.
  resize(std::max(kMinWidth, Label1->width() + 88), kClientHeight + extra);
  // Runs after the resize so that the centring uses the final size; the focus is set afterwards.
  PrepareForm(this);
  (yes_default ? cxButton1 : cxButton2)->setFocus();
}

void TForm_AskForYesNo::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The panel stays 35 pixels above the bottom; at width 388 it sits at x (388 - 150) / 2 = 119.
  Panel1->move((width() - kPanelWidth) / 2, height() - (kClientHeight - kPanelTop));
}

void TForm_AskForYesNo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace ui
