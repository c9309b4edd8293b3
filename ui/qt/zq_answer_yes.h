// ZQ_AnswerYes: TForm_AskForYesNo, the modal yes/no question of kind 1
// (question picture, Yes the default) or 2 (warning picture, No the default).
#ifndef CHGMST_UI_QT_ZQ_ANSWER_YES_H_
#define CHGMST_UI_QT_ZQ_ANSWER_YES_H_

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace ui {

class TForm_AskForYesNo : public QDialog {
  Q_OBJECT

 public:
  // Handed to the dialog just before it is shown; read by its show handler.
  static QString question_text;
  static int question_kind;

  explicit TForm_AskForYesNo(QWidget* parent = nullptr);

  QLabel* Image1;
  QLabel* Image2;
  QLabel* Label1;
  QWidget* Panel1;
  QPushButton* cxButton1;  // Yes
  QPushButton* cxButton2;  // No

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormShow();
};

}  // namespace ui

#endif  // CHGMST_UI_QT_ZQ_ANSWER_YES_H_
