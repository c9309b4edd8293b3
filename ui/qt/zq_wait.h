// ZQ_Wait: TForm_Wait, the borderless please-wait window shown while a run
// works. It is not modal and repaints only when the caller processes events.
#ifndef CHGMST_UI_QT_ZQ_WAIT_H_
#define CHGMST_UI_QT_ZQ_WAIT_H_

#include <QWidget>

class QLabel;

namespace ui {

class TForm_Wait : public QWidget {
  Q_OBJECT

 public:
  explicit TForm_Wait(QWidget* parent = nullptr);
  QLabel* Panel1;

 protected:
  void showEvent(QShowEvent* event) override;
};

// The wait window now on screen, or null.
TForm_Wait* CurrentWaitWindow();
// Creates and shows a new wait window (closing one still open, so no
// window is ever left behind), and paints it.
void ShowWaitWindow();
// Closes the wait window; it frees itself.
void CloseWaitWindow();

}  // namespace ui

#endif  // CHGMST_UI_QT_ZQ_WAIT_H_
