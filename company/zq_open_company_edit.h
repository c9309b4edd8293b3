// Unit ZQ_OpenCompany_Edit: TForm_OpenCompany_Edit, the editor of one entry
// of the company list (name and data directory), with directory following
// and the directory check. Texts are handed over in code page 874.
#ifndef CHGMST_COMPANY_ZQ_OPEN_COMPANY_EDIT_H_
#define CHGMST_COMPANY_ZQ_OPEN_COMPANY_EDIT_H_

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "company/folder_box.h"
#include "company/open_company.h"

namespace company {

class TForm_OpenCompany_Edit : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_OpenCompany_Edit(QWidget* parent = nullptr);
  ~TForm_OpenCompany_Edit() override;

  // Fills the fields before showing (code page 874).
  void SetValues(const std::string& name, const std::string& directory);
  std::string Name() const;
  std::string Directory() const;

  QLineEdit* Edit1;
  FolderBox* Edit2;
  QLabel* Label1;
  QLabel* Label2;
  QPushButton* cxButton1;
  QPushButton* Btn_Cancel;

  const EditorLogic& logic() const { return logic_; }

  // Handlers.
  void FormShow();
  void Edit1PropertiesChange();
  void Edit1Enter();
  void Btn_SaveClick();
  void Btn_CancelClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  EditorLogic logic_;
  bool shown_ = false;
};

// The form while it exists (one use at a time).
extern TForm_OpenCompany_Edit* Form_OpenCompany_Edit;

}  // namespace company

#endif  // CHGMST_COMPANY_ZQ_OPEN_COMPANY_EDIT_H_
