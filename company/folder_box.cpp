/*
 * Builds a line edit with a browse button beside it and hands focus to the edit, so tabbing into
 * the box lands in the text. The button opens a folder picker starting at the typed path (or the
 * root when the field is empty) and writes back the chosen folder with native separators.
 */
#include "company/folder_box.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>

namespace company {

FolderBox::FolderBox(QWidget* parent) : QWidget(parent) {
  edit_ = new QLineEdit(this);
  edit_->setObjectName("FolderEdit");
  browse_ = new QToolButton(this);
  browse_->setText("...");
  browse_->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(edit_, 1);
  layout->addWidget(browse_);
  setFocusProxy(edit_);
  connect(browse_, &QToolButton::clicked, this, &FolderBox::Browse);
}

void FolderBox::Browse() {
  const QString start = edit_->text().isEmpty() ? QDir::rootPath() : edit_->text();
  const QString chosen = QFileDialog::getExistingDirectory(this, QString(), start);
  if (!chosen.isEmpty()) edit_->setText(QDir::toNativeSeparators(chosen));
}

}  // namespace company
