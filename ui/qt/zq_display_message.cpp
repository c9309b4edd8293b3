/*
 * A modal message dialog that stays on top and has no close button, so OK, Enter or Escape end it.
 * The caller sets message_text and message_kind before exec(). The show handler fills the label,
 * sets the caption and the one picture of the kind, fits the size and then runs PrepareForm, and
 * the resize handler keeps the OK panel centred at the bottom. Ctrl+C copies the message.
 */
#include "ui/qt/zq_display_message.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/dialogs.h"
#include "ui/qt/icons.h"
#include "ui/qt/prepare_form.h"

namespace ui {
namespace {
constexpr int kClientHeight = 88;
constexpr int kMinWidth = 198;
constexpr int kPanelWidth = 160;
constexpr int kPanelTop = 53;
}  // namespace

QString TForm_DisplayMessage::message_text;
int TForm_DisplayMessage::message_kind = kInformation;

TForm_DisplayMessage::TForm_DisplayMessage(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("Form_DisplayMessage"));
  setWindowTitle(QStringLiteral("Information"));
  setFont(DialogFont());
  setMinimumWidth(kMinWidth);
  // 2 * 31 + 160 = 222 wide.
  resize(2 * 31 + kPanelWidth, kClientHeight);

  auto picture = [this](const char* name, DialogIcon icon) {
    auto* l = new QLabel(this);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(12, 12, 32, 32);
    l->setPixmap(DrawDialogIcon(icon));
    l->setAttribute(Qt::WA_TranslucentBackground);
    return l;
  };
  Image1 = picture("Image1", DialogIcon::kInformation);
  Image2 = picture("Image2", DialogIcon::kError);
  Image3 = picture("Image3", DialogIcon::kWarning);

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(60, 12);
  Label1->setTextFormat(Qt::PlainText);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(31, kPanelTop, kPanelWidth, 29);
  cxButton1 = new QPushButton(QStringLiteral("OK"), Panel1);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  // (160 - 66) / 2 = 47 centres the button in its panel.
  cxButton1->setGeometry(47, 2, 66, 25);
  cxButton1->setDefault(true);
  connect(cxButton1, &QPushButton::clicked, this, &QDialog::accept);
}

void TForm_DisplayMessage::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TForm_DisplayMessage::FormShow() {
  Label1->setText(message_text);
  Label1->adjustSize();
  switch (message_kind) {
    case kInformation: setWindowTitle(QStringLiteral("Information")); break;
    case kError: setWindowTitle(QStringLiteral("Error")); break;
    case kWarning: setWindowTitle(QStringLiteral("Warning")); break;
    default: break;  // the design caption
  }
  // A kind outside 1 to 3 shows no picture and keeps the caption set in the constructor.
  Image1->setVisible(message_kind == kInformation);
  Image2->setVisible(message_kind == kError);
  Image3->setVisible(message_kind == kWarning);
  // A message of several lines pushes the button down instead of under it.
  const int extra = std::max(0, Label1->height() - Label1->fontMetrics().height());
  // A two-line message, 250 wide with 18-pixel lines, gives 338 by 88 + 18 = 106; the width never
  // drops below 198.
  resize(std::max(kMinWidth, Label1->width() + 88), kClientHeight + extra);
  cxButton1->setFocus();
  // Runs last, so the form is centred at its fitted size.
  PrepareForm(this);
}

void TForm_DisplayMessage::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Anchored to the bottom only: stays centred as the form widens.
  Panel1->move((width() - kPanelWidth) / 2, height() - (kClientHeight - kPanelTop));
}

void TForm_DisplayMessage::keyPressEvent(QKeyEvent* event) {
  // Only Ctrl, Shift and Alt count, so Ctrl+Shift+C does not copy, while a keypad or Meta bit does
  // not stop Ctrl+C.
  const Qt::KeyboardModifiers mods =
      event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  if (event->key() == Qt::Key_C && mods == Qt::ControlModifier) {
    QGuiApplication::clipboard()->setText(Label1->text());
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    // Escape rejects; DisplayMessage ignores the result, so this closes the dialog just as OK
    // does.
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace ui
