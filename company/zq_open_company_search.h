// Unit ZQ_OpenCompany_Search: TForm_OpenCompany_Search, the one-line box in
// which the user types the beginning of a company name.
#ifndef CHGMST_COMPANY_ZQ_OPEN_COMPANY_SEARCH_H_
#define CHGMST_COMPANY_ZQ_OPEN_COMPANY_SEARCH_H_

#include <QDialog>
#include <QLineEdit>
#include <string>

namespace company {

class TForm_OpenCompany_Search : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_OpenCompany_Search(QWidget* parent = nullptr);
  ~TForm_OpenCompany_Search() override;

  // Puts the typed first character into the box with the caret after it.
  void SetTyped(const std::string& typed_cp874);
  // After Enter: the text in code page 874 with Latin letters in capitals;
  // after Esc: empty.
  const std::string& result() const { return result_; }

  QLineEdit* Edit1;

  void FormShow();
  void Enter1Click();
  void Esc1Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string result_;
};

extern TForm_OpenCompany_Search* Form_OpenCompany_Search;

}  // namespace company

#endif  // CHGMST_COMPANY_ZQ_OPEN_COMPANY_SEARCH_H_
