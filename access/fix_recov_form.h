// TForm_FixRecov: the form of the leftover repair files (see fix_recov.h).
// It shows the temporary file found and the two sizes and asks whether to
// put the temporary file back; Yes is the default and has the focus.
#ifndef CHGMST_ACCESS_FIX_RECOV_FORM_H_
#define CHGMST_ACCESS_FIX_RECOV_FORM_H_

#include <QDialog>

#include "access/fix_recov.h"

class QLabel;
class QPushButton;
class QWidget;

namespace filer {

class TForm_FixRecov : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_FixRecov(QWidget* parent = nullptr);
  // Fills Label_FName, Label_Sav and Label_Dat.
  void SetQuestion(const FixRecovQuestion& question);

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label_FName;
  QLabel* Label_Sav;
  QLabel* Label_Dat;
  QWidget* Panel1;
  QPushButton* cxButton1;  // "&Yes": accepted
  QPushButton* cxButton2;  // "&No": rejected

 protected:
  void showEvent(QShowEvent* event) override;
};

// Shows the form modally for one question and frees it; true for Yes.
bool ShowFixRecovForm(const FixRecovQuestion& question);
// Makes the form the leftover question of the access layer.
void InstallFixRecovForm();

}  // namespace filer

#endif  // CHGMST_ACCESS_FIX_RECOV_FORM_H_
