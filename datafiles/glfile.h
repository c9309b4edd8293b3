// GlFile: the part of the general-ledger (GL) file set the program uses.
//
// Files (all in the data directory):
//   GLINFO.DAT  whole-record file, one record of 3259 bytes: the GL info
//               record, loaded at start-up and written back at the end. A
//               new record is zero except 494 = 1, 495 = 3, 496 = 1,
//               2244 = 1, 2248 = 1, 2251 = 2, 2254 = 1. No field is read.
//   GLFILE01    fileblock opened and closed only
//   GLBOOK.DAT  whole-record file, 30 records of 270 bytes: the book table,
//               loaded at start-up and written back as 30 records at the end
//               (a shorter file grows to 30 records)
#ifndef CHGMST_DATAFILES_GLFILE_H_
#define CHGMST_DATAFILES_GLFILE_H_

#include <cstddef>
#include <string>

#include "datafiles/fileblocks.h"

namespace datafiles {

namespace glinfo {
constexpr std::size_t kRecordLength = 3259;
}
namespace glbook {
constexpr std::size_t kRowLength = 270;
constexpr std::size_t kRows = 30;
}

std::string NewGLInfo();

extern isam::FileblockRef GLFile01;
extern std::string GLInfo;  // the GL info record (3259 bytes)
extern std::string GLBook;  // 30 rows of 270 bytes

// Start-up steps; FileIoError is thrown on an input/output error.
void LoadGLInfo();
void OpenGLFile();
void LoadGLBook();
// Close sequence steps.
void CloseGLFile();
// Writes the 30 book rows back when the file does not hold them already; a
// file that cannot be re-created is skipped silently. Returns whether it
// wrote.
bool WriteGLBook();
// Writes the GL info record back when the file does not hold it already.
bool WriteGLInfo();

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_GLFILE_H_
