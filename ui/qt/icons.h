// The four 32 by 32 pictures of the message and question dialogs, drawn
// with QPainter so that no image file ships with the program.
#ifndef CHGMST_UI_QT_ICONS_H_
#define CHGMST_UI_QT_ICONS_H_

#include <QPixmap>

namespace ui {

enum class DialogIcon {
  kInformation,  // a blue "i" in a speech bubble
  kError,        // a white cross on a red disc
  kWarning,      // a black "!" on a yellow triangle
  kQuestion,     // a blue "?" in a speech bubble
};

QPixmap DrawDialogIcon(DialogIcon icon);

}  // namespace ui

#endif  // CHGMST_UI_QT_ICONS_H_
