// A folder box: a text field holding a full path, with a button that browses
// the folders of the drives. The path is edited as text; browsing fills it.
#ifndef CHGMST_COMPANY_FOLDER_BOX_H_
#define CHGMST_COMPANY_FOLDER_BOX_H_

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace company {

class FolderBox : public QWidget {
  Q_OBJECT

 public:
  explicit FolderBox(QWidget* parent = nullptr);

  QLineEdit* edit() const { return edit_; }
  QString text() const { return edit_->text(); }
  void setText(const QString& text) { edit_->setText(text); }

 private:
  void Browse();

  QLineEdit* edit_;
  QToolButton* browse_;
};

}  // namespace company

#endif  // CHGMST_COMPANY_FOLDER_BOX_H_
