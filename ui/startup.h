// Start-up environment checks of ZQ_Dialogs: the lock file, the home
// directory, the Vista-or-later flag, and the data-version check of a
// company data directory.
#ifndef CHGMST_UI_STARTUP_H_
#define CHGMST_UI_STARTUP_H_

#include "base/os.h"

namespace ui {

// The start-up steps, in order, run once after config::SettleFolders() and
// before any window: CheckLockFile(), the home directory (the current
// directory, then the USERDRV.DIR redirect), the Vista-or-later flag.
// Throws ProgramEnd{0} when another process holds the lock file.
void RunStartupSteps();

// scpbat32.dat in the current directory: when it exists and cannot be
// opened for reading and writing without sharing, the program ends at once,
// silently, with exit code 0 (throws ProgramEnd{0}).
void CheckLockFile();

// Windows of the NT family with a major version above 5.
bool VistaOrLater(const isam::SystemVersion& v);
// The flag fixed by RunStartupSteps() (false before it ran).
bool IsVistaOrLater();

// The six module PCK files of the current directory (GL, IC, AP, AR, BI,
// PO): each that exists must open for reading and writing and be exactly
// 211 bytes long. Otherwise one error message and false.
bool CheckDataVersion();
// The same without opening anything for writing (a dry run): a PCK file is
// only read for its size, so one that cannot be written is not noticed.
bool CheckDataVersionReadOnly();

}  // namespace ui

#endif  // CHGMST_UI_STARTUP_H_
