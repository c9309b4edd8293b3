/*
 * Chooses between the default report templates and a custom folder for one company row. Before
 * showing, SetFolder checks a radio button according to whether the row's folder is empty. Each
 * show records the current directory in home_native_. OK validates the choice with
 * CheckReportTemplateFolder against that directory and closes only when the check passes.
 * Afterwards, Folder returns an empty string for the default choice, or else the field's text in
 * code page 874.
 */
#include "company/zq_open_company_report_template.h"

#include <QKeyEvent>
#include <QShowEvent>

#include "company/form_style.h"
#include "company/open_company.h"
#include "base/os.h"
#include "base/cp874.h"

namespace company {

TForm_OpenCompany_ReportTemplate* Form_OpenCompany_ReportTemplate = nullptr;

TForm_OpenCompany_ReportTemplate::TForm_OpenCompany_ReportTemplate(QWidget* parent)
    : QDialog(parent) {
  Form_OpenCompany_ReportTemplate = this;
  setObjectName("Form_OpenCompany_ReportTemplate");
  setWindowTitle("Report Template");
  ApplyFormStyle(this, 491, 158);

  GroupBox1 = new QGroupBox("กำหนดเท็มเพลตรายงาน", this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 4, 473, 113);
  cxRadioButton1 = new QRadioButton("ค่าปกติที่โปรแกรมกำหนดไว้", GroupBox1);
  cxRadioButton1->setObjectName("cxRadioButton1");
  cxRadioButton1->move(12, 24);
  cxRadioButton2 = new QRadioButton("กำหนดเอง:", GroupBox1);
  cxRadioButton2->setObjectName("cxRadioButton2");
  cxRadioButton2->move(12, 48);
  Edit1 = new FolderBox(GroupBox1);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(12, 76, 453, 24);
  cxButton1 = new QPushButton("ตกลง", this);
  cxButton1->setObjectName("cxButton1");
  cxButton1->setGeometry(168, 124, 75, 26);
  cxButton1->setAutoDefault(false);
  Btn_Cancel = new QPushButton("ยกเลิก", this);
  Btn_Cancel->setObjectName("Btn_Cancel");
  Btn_Cancel->setGeometry(248, 124, 75, 26);
  Btn_Cancel->setAutoDefault(false);

  // The default choice stays checked until SetFolder decides. Both radios share GroupBox1, so
  // checking one unchecks the other.
  cxRadioButton1->setChecked(true);
  connect(cxRadioButton1, &QRadioButton::clicked, this, [this] { cxRadioButton1Click(); });
  // Both radios share one handler, because it reads only cxRadioButton2's state.
  connect(cxRadioButton2, &QRadioButton::clicked, this, [this] { cxRadioButton1Click(); });
  connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });
  // Cancel shares MenuItem11Click with Esc.
  connect(Btn_Cancel, &QPushButton::clicked, this, [this] { MenuItem11Click(); });
}

TForm_OpenCompany_ReportTemplate::~TForm_OpenCompany_ReportTemplate() {
  if (Form_OpenCompany_ReportTemplate == this) Form_OpenCompany_ReportTemplate = nullptr;
}

void TForm_OpenCompany_ReportTemplate::SetFolder(const std::string& folder,
                                                 const std::string& home_list) {
  // Example: folder "" checks the default radio and shows DefaultTemplateFolder(home_list) greyed
  // out. A folder "T" checks the custom radio and shows "T" enabled.
  const bool custom = !folder.empty();
  cxRadioButton2->setChecked(custom);
  cxRadioButton1->setChecked(!custom);
  const std::string shown = custom ? folder : DefaultTemplateFolder(home_list);
  Edit1->setText(QString::fromStdString(ui::Cp874ToUtf8(shown)));
  Edit1->setEnabled(custom);
}

std::string TForm_OpenCompany_ReportTemplate::Folder() const {
  if (cxRadioButton1->isChecked()) return {};
  return ui::Utf8ToCp874(Edit1->text().toStdString());
}

void TForm_OpenCompany_ReportTemplate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // There is no once-flag here, so every non-spontaneous show reads the current directory again
  // and resets the focus.
  if (!event->spontaneous()) FormShow();
}

void TForm_OpenCompany_ReportTemplate::FormShow() {
  // home_native_ is captured here and used only by the check that cxButton1Click runs.
  home_native_ = isam::CurrentOs().CurrentDirectory();
  PrepareCompanyForm(this);
  if (cxRadioButton1->isChecked()) {
    cxRadioButton1->setFocus();
  } else {
    Edit1->setFocus();
  }
}

void TForm_OpenCompany_ReportTemplate::cxRadioButton1Click() {
  Edit1->setEnabled(cxRadioButton2->isChecked());
}

void TForm_OpenCompany_ReportTemplate::cxButton1Click() {
  const bool custom = cxRadioButton2->isChecked();
  // The check receives the custom flag, Folder() (empty when the default is chosen) and the home
  // directory. When it fails, the dialog stays open with the folder field focused.
  if (!CheckReportTemplateFolder(custom, Folder(), home_native_)) {
    Edit1->setFocus();
    return;
  }
  accept();
}

void TForm_OpenCompany_ReportTemplate::MenuItem11Click() { reject(); }

void TForm_OpenCompany_ReportTemplate::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::NoModifier) {
    cxButton1Click();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    MenuItem11Click();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace company
