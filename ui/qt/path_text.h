// Paths between Qt's text and the program's. The OS layer takes and gives
// paths as UTF-8 on every platform; QFile::encodeName and fromLocal8Bit
// would use Windows' ANSI code page there, which cannot hold a Thai folder
// name on most machines.
#ifndef CHGMST_UI_QT_PATH_TEXT_H_
#define CHGMST_UI_QT_PATH_TEXT_H_

#include <QString>
#include <string>

namespace ui {

inline std::string PathOfText(const QString& text) { return text.toUtf8().toStdString(); }

inline QString TextOfPath(const std::string& path) {
  return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

}  // namespace ui

#endif  // CHGMST_UI_QT_PATH_TEXT_H_
