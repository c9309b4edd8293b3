/*
 * Prepares a dialog each time it is shown. The custom font from the settings goes to the form and
 * to chosen descendants, controls of the class registered through SetPrepareFormNarrowClass are
 * narrowed, and the form is centred on its screen. The registered class is the only state kept
 * between calls.
 */
#include "ui/qt/prepare_form.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableView>
#include <QToolBar>
#include <QWidget>

#include "config/myconfig.h"
#include "base/cp874.h"
#include "ui/startup.h"

namespace ui {
namespace {

const QMetaObject* g_narrow_class = nullptr;

void SetFamily(QWidget* w, const QString& family) {
  QFont f = w->font();
  f.setFamily(family);
  w->setFont(f);
}

}  // namespace

QFont DialogFont() {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(15);
  return f;
}

void SetPrepareFormNarrowClass(const QMetaObject* cls) { g_narrow_class = cls; }

void PrepareForm(QWidget* form) {
  if (form == nullptr || form->objectName() == QLatin1String("MainForm")) return;

  const config::Settings& s = config::settings();
  // The setting is held in code page 874; an empty name leaves every font as it was.
  const QString family = QString::fromStdString(Cp874ToUtf8(s.custom_font_name));
  // Visual themes are always on with Qt's styles; only the look counts.
  const bool narrow = s.look_and_feel != 0;
  if (!family.isEmpty()) SetFamily(form, family);
  const QList<QWidget*> owned = form->findChildren<QWidget*>();
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
    QWidget* w = *it;
    if (!family.isEmpty()) {
      // The headers are neither labels nor toolbars, so they get the family here through their
      // grid.
      if (auto* grid = qobject_cast<QTableView*>(w)) {
        SetFamily(grid, family);
        SetFamily(grid->horizontalHeader(), family);  // the fixed cells
        SetFamily(grid->verticalHeader(), family);
      } else if (qobject_cast<QLabel*>(w) || qobject_cast<QToolBar*>(w)) {
        SetFamily(w, family);
      }
    }
    if (narrow && g_narrow_class != nullptr && w->metaObject()->inherits(g_narrow_class)) {
      // A control at x 10 and 100 wide ends up at x 11 and 96 wide; inherits() matches subclasses
      // too.
      w->setGeometry(w->x() + 1, w->y(), w->width() - 4, w->height());
    }
  }

  QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QSize sz = screen->size();
    const QRect frame = form->frameGeometry();
    const int left = sz.width() / 2 - frame.width() / 2;
    // With a 1920 by 1080 screen and a 300 by 120 frame, left is 960 - 150 = 810 and top is 540 -
    // 60 - 5 = 475, or 477 before Vista.
    const int top = sz.height() / 2 - frame.height() / 2 - (IsVistaOrLater() ? 5 : 3);
    form->move(left, top);
  }
  QCoreApplication::processEvents();
}

}  // namespace ui
