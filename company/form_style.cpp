/*
 * Wraps the suite's dialog font and form preparation, so the company forms share one font, a fixed
 * size and no context-help button.
 */
#include "company/form_style.h"

#include "ui/qt/prepare_form.h"

namespace company {

QFont CompanyFont() { return ui::DialogFont(); }

void ApplyFormStyle(QWidget* form, int client_width, int client_height) {
  form->setFont(CompanyFont());
  form->setFixedSize(client_width, client_height);
  form->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void PrepareCompanyForm(QWidget* form) { ui::PrepareForm(form); }

}  // namespace company
