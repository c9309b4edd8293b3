// PrepareForm: run by the show handler of every dialog of the program.
// Applies the custom font (CUSTOMFONTNAME=) to the form and to the grids,
// labels and toolbars it owns, narrows the controls of one class chosen at
// run time when the configured look needs it, centres the form on the
// screen and processes pending events once so that it paints before any
// work starts. A form named "MainForm" is left alone.
#ifndef CHGMST_UI_QT_PREPARE_FORM_H_
#define CHGMST_UI_QT_PREPARE_FORM_H_

#include <QFont>

class QWidget;
struct QMetaObject;

namespace ui {

void PrepareForm(QWidget* form);

// The class whose controls PrepareForm makes 4 pixels narrower and moves 1
// pixel right when LOOKANDFEEL= is not 0 (or visual themes are off).
// Null (the default) narrows nothing.
void SetPrepareFormNarrowClass(const QMetaObject* cls);

// The dialogs' font: Tahoma, 15 pixels high.
QFont DialogFont();

}  // namespace ui

#endif  // CHGMST_UI_QT_PREPARE_FORM_H_
