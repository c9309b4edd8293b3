#include "ui/qt/qt_ui.h"

#include <QApplication>
#include <QCursor>

#include "ui/qt/gui_thread.h"
#include "ui/qt/zq_answer_yes.h"
#include "ui/qt/zq_display_message.h"
#include "ui/qt/zq_wait.h"

namespace ui {

// Each dialog is created with no owner for one use and freed right after.
// A call from the run's thread is carried out on the GUI thread while the
// run waits.
void QtBackend::DisplayMessage(int kind, const std::string& text) {
  OnGuiThread([&] {
    TForm_DisplayMessage::message_text = QString::fromStdString(text);
    TForm_DisplayMessage::message_kind = kind;
    TForm_DisplayMessage form;
    form.exec();
  });
}

// A person reads the question; the identifier is for answers without one.
bool QtBackend::AskForYesNo(int kind, QuestionId, const std::string& question) {
  return OnGuiThread([&] {
    TForm_AskForYesNo::question_text = QString::fromStdString(question);
    TForm_AskForYesNo::question_kind = kind;
    TForm_AskForYesNo form;
    return form.exec() == QDialog::Accepted;
  });
}

void QtBackend::ShowWait() { OnGuiThread([] { ShowWaitWindow(); }); }
void QtBackend::CloseWait() { OnGuiThread([] { CloseWaitWindow(); }); }

void QtBackend::SetBusyCursor(bool busy) {
  OnGuiThread([&] {
    if (busy) {
      ++busy_depth_;
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (busy_depth_ > 0) {
      --busy_depth_;
      QApplication::restoreOverrideCursor();
    }
  });
}

}  // namespace ui
