// ZQ_DisplayMessage: TForm_DisplayMessage, the modal message dialog of
// kind 1 (information), 2 (error) or 3 (warning).
#ifndef CHGMST_UI_QT_ZQ_DISPLAY_MESSAGE_H_
#define CHGMST_UI_QT_ZQ_DISPLAY_MESSAGE_H_

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace ui {

class TForm_DisplayMessage : public QDialog {
  Q_OBJECT

 public:
  // Handed to the dialog just before it is shown; read by its show handler.
  static QString message_text;
  static int message_kind;

  explicit TForm_DisplayMessage(QWidget* parent = nullptr);

  QLabel* Image1;
  QLabel* Image2;
  QLabel* Image3;
  QLabel* Label1;
  QWidget* Panel1;
  QPushButton* cxButton1;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormShow();
};

}  // namespace ui

#endif  // CHGMST_UI_QT_ZQ_DISPLAY_MESSAGE_H_
