/*
 * A one-line box for typing the start of a company name. The caller first calls SetTyped with the
 * character already typed. Enter stores the text in result_ (code page 874, passed through
 * UpperLatin) and accepts; Esc empties result_ and rejects. CaretAtEndEdit keeps the caret after
 * the text however the box gets focus.
 */
#include "company/zq_open_company_search.h"

#include <QKeyEvent>
#include <QShowEvent>

#include "company/form_style.h"
#include "company/list_file.h"
#include "base/cp874.h"

namespace company {

TForm_OpenCompany_Search* Form_OpenCompany_Search = nullptr;

namespace {

// The typed first character must stay, with the caret after it, however the
// field gets the focus (a line edit selects its text on some focus changes).
class CaretAtEndEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    // The deselect runs after the base handler, which may have selected everything, so the first
    // typed key cannot replace the text.
    deselect();
    setCursorPosition(static_cast<int>(text().size()));
  }
};

}  // namespace

TForm_OpenCompany_Search::TForm_OpenCompany_Search(QWidget* parent) : QDialog(parent) {
  Form_OpenCompany_Search = this;
  setObjectName("Form_OpenCompany_Search");
  setWindowTitle("ค้นหาชื่อกิจการ");
  ApplyFormStyle(this, 329, 27);
  Edit1 = new CaretAtEndEdit(this);
  Edit1->setObjectName("Edit1");
  Edit1->setMaxLength(50);
  Edit1->setGeometry(0, 0, 329, 27);
}

TForm_OpenCompany_Search::~TForm_OpenCompany_Search() {
  if (Form_OpenCompany_Search == this) Form_OpenCompany_Search = nullptr;
}

void TForm_OpenCompany_Search::SetTyped(const std::string& typed_cp874) {
  Edit1->setText(QString::fromStdString(ui::Cp874ToUtf8(typed_cp874)));
  // Because QString length counts UTF-16 units, this puts the caret after the last character.
  Edit1->setCursorPosition(Edit1->text().size());
}

void TForm_OpenCompany_Search::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm_OpenCompany_Search::FormShow() {
  PrepareCompanyForm(this);
  Edit1->setFocus();
  Edit1->deselect();
  // This repeats SetTyped's placement, because setFocus can select the text again.
  Edit1->setCursorPosition(Edit1->text().size());
}

void TForm_OpenCompany_Search::Enter1Click() {
  // result_ is filled before accept, so the caller can read it once exec returns.
  result_ = UpperLatin(ui::Utf8ToCp874(Edit1->text().toStdString()));
  accept();
}

void TForm_OpenCompany_Search::Esc1Click() {
  // Clearing here keeps an earlier Enter's text from surviving an Esc.
  result_.clear();
  reject();
}

void TForm_OpenCompany_Search::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Both the main Return key and the keypad Enter confirm.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Enter1Click();
      return;
    case Qt::Key_Escape:
      Esc1Click();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace company
