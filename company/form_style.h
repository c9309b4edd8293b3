// The look shared by the company forms: a fixed-size dialog of the given
// client size in Tahoma, 15 pixels high; and the preparation every form runs
// when it is shown.
#ifndef CHGMST_COMPANY_FORM_STYLE_H_
#define CHGMST_COMPANY_FORM_STYLE_H_

#include <QFont>
#include <QWidget>

namespace company {

QFont CompanyFont();
void ApplyFormStyle(QWidget* form, int client_width, int client_height);
// Custom font and centring (the suite's form preparation).
void PrepareCompanyForm(QWidget* form);

}  // namespace company

#endif  // CHGMST_COMPANY_FORM_STYLE_H_
