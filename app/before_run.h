// What both programs check before a run changes anything: the access code's
// messages and the import files. A file name that is given but cannot be
// read (missing, a folder, no permission) stops the run before the first
// change, instead of being skipped.
#ifndef CHGMST_APP_BEFORE_RUN_H_
#define CHGMST_APP_BEFORE_RUN_H_

#include <string>

namespace app {

// Messages (UTF-8) after a refused access code.
extern const char kMsgWrongCode[];
// ACCESSCODEHASH= of ZQACC.INI is of no known form: no code opens.
extern const char kMsgCodeNotConfigured[];

// `path` taken from `folder` when it is relative; an empty path stays empty.
std::string FromFolder(const std::string& path, const std::string& folder);
// An import file name as the user gave it, taken from the start folder (the
// folder the program was started in) when relative: the same file for the
// window and chgmst-cli, whatever the working directory is by then.
std::string ImportFilePath(const std::string& name);

enum class FileProblem {
  kNone,
  kMissing,     // no such file, or a folder of its path is missing
  kFolder,      // a folder, not a file
  kDenied,      // no permission to read it
  kUnreadable,  // any other reason it cannot be opened
};
struct FileCheck {
  FileProblem problem = FileProblem::kNone;
  int os_error = 0;  // the OS layer's error of the open
};
// Whether an import file can be opened for reading, the way the import
// opens it (through the OS layer).
FileCheck CheckImportFile(const std::string& path);
// "ไม่สามารถเปิดแฟ้ม PATH: REASON" (cannot open the file), reason in English.
std::string FileProblemText(const std::string& path, const FileCheck& check);
// Checks each given (non-empty) path and shows an error for every one that
// cannot be read. True when all of them can.
bool CheckImportFiles(const std::string& ic_path, const std::string& ar_path);

}  // namespace app

#endif  // CHGMST_APP_BEFORE_RUN_H_
