// The Qt backend of the user-interaction port: the real modal dialogs.
// Callable from the run's thread too: the dialog is shown by the GUI thread
// while the caller waits (gui_thread.h). Install it once the QApplication
// exists:
//   ui::QtBackend qt;  ui::SetBackend(&qt);
#ifndef CHGMST_UI_QT_QT_UI_H_
#define CHGMST_UI_QT_QT_UI_H_

#include "ui/dialogs.h"

namespace ui {

class QtBackend : public Backend {
 public:
  void DisplayMessage(int kind, const std::string& text) override;
  bool AskForYesNo(int kind, QuestionId id, const std::string& question) override;
  void ShowWait() override;
  void CloseWait() override;
  void SetBusyCursor(bool busy) override;

 private:
  int busy_depth_ = 0;
};

}  // namespace ui

#endif  // CHGMST_UI_QT_QT_UI_H_
