/*
 * A borderless, topmost, non-modal wait window. g_wait tracks the one on screen: ShowWaitWindow
 * replaces it, CloseWaitWindow closes it, and each window deletes itself once closed.
 */
#include "ui/qt/zq_wait.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/qt/prepare_form.h"

namespace ui {
namespace {
// The QPointer turns null once the window is destroyed.
QPointer<TForm_Wait> g_wait;
}  // namespace

TForm_Wait::TForm_Wait(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("Form_Wait"));
  setWindowTitle(QStringLiteral("Please Wait..."));
  setAttribute(Qt::WA_DeleteOnClose);
  setFont(DialogFont());
  resize(185, 40);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Panel1 = new QLabel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  QFont bold = Panel1->font();
  bold.setBold(true);
  Panel1->setFont(bold);
  layout->addWidget(Panel1);
}

void TForm_Wait::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  PrepareForm(this);
}

TForm_Wait* CurrentWaitWindow() { return g_wait.data(); }

void ShowWaitWindow() {
  if (g_wait) g_wait->close();
  auto* w = new TForm_Wait;
  w->resize(185, w->height());
  w->Panel1->setText(QStringLiteral("รอสักครู่..."));
  g_wait = w;
  w->show();
  // Paints the window now, before the caller's work keeps the event loop from running.
  QCoreApplication::processEvents();
}

void CloseWaitWindow() {
  if (g_wait) g_wait->close();
  // Deletion on close is deferred, so the pointer is cleared by hand instead of waiting for the
  // QPointer.
  g_wait = nullptr;
}

}  // namespace ui
