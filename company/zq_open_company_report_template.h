// Unit ZQ_OpenCompany_ReportTemplate: TForm_OpenCompany_ReportTemplate, the
// choice between the suite's default report templates and a folder of the
// company's own.
#ifndef CHGMST_COMPANY_ZQ_OPEN_COMPANY_REPORT_TEMPLATE_H_
#define CHGMST_COMPANY_ZQ_OPEN_COMPANY_REPORT_TEMPLATE_H_

#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <string>

#include "company/folder_box.h"

namespace company {

class TForm_OpenCompany_ReportTemplate : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_OpenCompany_ReportTemplate(QWidget* parent = nullptr);
  ~TForm_OpenCompany_ReportTemplate() override;

  // Before showing: the row's folder (code page 874; empty: the default)
  // and the home directory in list form.
  void SetFolder(const std::string& folder, const std::string& home_list);
  // After OK: empty for the default, else the folder (code page 874).
  std::string Folder() const;

  QGroupBox* GroupBox1;
  QRadioButton* cxRadioButton1;  // the program's default
  QRadioButton* cxRadioButton2;  // custom
  FolderBox* Edit1;
  QPushButton* cxButton1;
  QPushButton* Btn_Cancel;

  void FormShow();
  void cxRadioButton1Click();
  void cxButton1Click();
  void MenuItem11Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string home_native_;
};

extern TForm_OpenCompany_ReportTemplate* Form_OpenCompany_ReportTemplate;

}  // namespace company

#endif  // CHGMST_COMPANY_ZQ_OPEN_COMPANY_REPORT_TEMPLATE_H_
