/*
 * Edits one company list entry: the caller passes the name and directory in code page 874 through
 * SetValues, and reads them back the same way through Name and Directory, while the fields hold
 * UTF-8. The rules belong to logic_, an EditorLogic. On the first real show, FormShow asks it what
 * the directory field should read and which widgets are enabled. After that, each name change,
 * each focus on the name and each OK passes the current name and directory to it and applies its
 * answer. F10 and Esc go to the same handlers as the buttons.
 */
#include "company/zq_open_company_edit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QShowEvent>

#include "company/form_style.h"
#include "base/cp874.h"

namespace company {

// Set by the constructor; the destructor clears it only if it still points at that instance.
TForm_OpenCompany_Edit* Form_OpenCompany_Edit = nullptr;

TForm_OpenCompany_Edit::TForm_OpenCompany_Edit(QWidget* parent) : QDialog(parent) {
  Form_OpenCompany_Edit = this;
  setObjectName("Form_OpenCompany_Edit");
  setWindowTitle("Edit Company");
  ApplyFormStyle(this, 494, 150);

  Label1 = new QLabel("ชื่อกิจการ:", this);
  Label1->move(10, 10);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  Edit1->setMaxLength(50);
  Edit1->setGeometry(8, 32, 477, 24);
  Label2 = new QLabel("ไดเร็คทอรี่ของแฟ้มข้อมูล:", this);
  Label2->move(10, 62);
  Edit2 = new FolderBox(this);
  Edit2->setObjectName("Edit2");
  Edit2->setGeometry(8, 84, 477, 24);
  cxButton1 = new QPushButton("ตกลง", this);
  cxButton1->setObjectName("cxButton1");
  cxButton1->setGeometry(169, 116, 75, 26);
  // OK starts disabled. FormShow and every name change then set it from logic_.ok_enabled().
  cxButton1->setEnabled(false);
  // With auto-default off on both buttons, neither becomes the default, so Enter in a field
  // presses no button.
  cxButton1->setAutoDefault(false);
  Btn_Cancel = new QPushButton("ยกเลิก", this);
  Btn_Cancel->setObjectName("Btn_Cancel");
  Btn_Cancel->setGeometry(249, 116, 75, 26);
  Btn_Cancel->setAutoDefault(false);

  connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1PropertiesChange(); });
  connect(cxButton1, &QPushButton::clicked, this, [this] { Btn_SaveClick(); });
  connect(Btn_Cancel, &QPushButton::clicked, this, [this] { Btn_CancelClick(); });
  // The filter reports Edit1 gaining focus to Edit1Enter.
  Edit1->installEventFilter(this);
}

TForm_OpenCompany_Edit::~TForm_OpenCompany_Edit() {
  if (Form_OpenCompany_Edit == this) Form_OpenCompany_Edit = nullptr;
}

void TForm_OpenCompany_Edit::SetValues(const std::string& name, const std::string& directory) {
  Edit1->setText(QString::fromStdString(ui::Cp874ToUtf8(name)));
  Edit2->setText(QString::fromStdString(ui::Cp874ToUtf8(directory)));
}

std::string TForm_OpenCompany_Edit::Name() const {
  return ui::Utf8ToCp874(Edit1->text().toStdString());
}

std::string TForm_OpenCompany_Edit::Directory() const {
  return ui::Utf8ToCp874(Edit2->text().toStdString());
}

void TForm_OpenCompany_Edit::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows, such as a restore by the window system, are skipped, and shown_ keeps
  // FormShow to the first show.
  if (!event->spontaneous() && !shown_) FormShow();
}

void TForm_OpenCompany_Edit::FormShow() {
  shown_ = true;
  // The logic gets the directory SetValues put in and returns the text the field should show.
  const std::string field = logic_.Show(Directory());
  Edit2->setText(QString::fromStdString(ui::Cp874ToUtf8(field)));
  Edit2->setEnabled(logic_.directory_enabled());
  cxButton1->setEnabled(logic_.ok_enabled());
  PrepareCompanyForm(this);
  Edit1->setFocus();
}

void TForm_OpenCompany_Edit::Edit1PropertiesChange() {
  // SetValues fires textChanged before showing; the logic must not see those values until FormShow
  // has run.
  if (!shown_) return;
  const std::string field = logic_.NameChanged(Name(), Directory());
  // The field is rewritten only when the logic returns a different directory, so an unchanged
  // field keeps its caret.
  if (field != Directory()) Edit2->setText(QString::fromStdString(ui::Cp874ToUtf8(field)));
  Edit2->setEnabled(logic_.directory_enabled());
  cxButton1->setEnabled(logic_.ok_enabled());
}

void TForm_OpenCompany_Edit::Edit1Enter() {
  if (shown_) logic_.NameEntered(Name(), Directory());
}

void TForm_OpenCompany_Edit::Btn_SaveClick() {
  // On a refused directory the field is enabled first, because the logic may have disabled it and
  // a disabled field cannot take focus.
  switch (logic_.Ok(Name(), Directory())) {
    case EditorLogic::OkResult::kAccepted:
      accept();
      break;
    case EditorLogic::OkResult::kNameRefused:
      Edit1->setFocus();
      break;
    case EditorLogic::OkResult::kDirectoryRefused:
      Edit2->setEnabled(true);
      Edit2->setFocus();
      break;
  }
}

void TForm_OpenCompany_Edit::Btn_CancelClick() { reject(); }

void TForm_OpenCompany_Edit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::NoModifier) {
    Btn_SaveClick();  // also while the OK button is disabled
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    Btn_CancelClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TForm_OpenCompany_Edit::eventFilter(QObject* watched, QEvent* event) {
  // The base answer is returned, so the focus-in still reaches Edit1 after Edit1Enter.
  if (watched == Edit1 && event->type() == QEvent::FocusIn) Edit1Enter();
  return QDialog::eventFilter(watched, event);
}

}  // namespace company
