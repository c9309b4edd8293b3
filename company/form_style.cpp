#include "company/form_style.h"

#include <QGuiApplication>
#include <QScreen>

namespace company {

QFont CompanyFont() {
  QFont font("Tahoma");
  font.setPixelSize(15);
  return font;
}

void ApplyFormStyle(QWidget* form, int client_width, int client_height) {
  form->setFont(CompanyFont());
  form->setFixedSize(client_width, client_height);
  form->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void PrepareCompanyForm(QWidget* form) {
  QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  form->move(area.width() / 2 - form->width() / 2, area.height() / 2 - form->height() / 2 - 3);
}

}  // namespace company
