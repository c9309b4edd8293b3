/*
 * Turns import file names into paths from the start folder and checks, before a run, that each can
 * be opened read-only and shared through the OS layer, mapping OS errors to problems and user
 * messages. CheckImportFiles ties these together, checking each non-empty path and reporting each
 * failure.
 */
#include "app/before_run.h"

#include "base/os.h"
#include "config/folders.h"
#include "ui/dialogs.h"

namespace app {

// "The secure code is not correct."
const char kMsgWrongCode[] = "รหัส Secure Code ไม่ถูกต้อง";
// "The ACCESSCODEHASH= value in ZQACC.INI is not valid; no code can be used."
const char kMsgCodeNotConfigured[] =
    "ค่า ACCESSCODEHASH= ใน ZQACC.INI ไม่ถูกต้อง จึงไม่มีรหัสใดใช้ได้";

namespace {

// "Cannot open the file "
const char kMsgCannotOpenFile[] = "ไม่สามารถเปิดแฟ้ม ";

// A leading slash counts everywhere; a backslash start or a drive letter counts only where the
// separator is a backslash.
bool IsAbsolute(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '/') return true;
  // Windows: a drive ("C:...") or a root or network path ("\\...").
  return isam::PathSeparator() == '\\' &&
         (path[0] == '\\' || (path.size() >= 2 && path[1] == ':'));
}

}  // namespace

std::string FromFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty() || IsAbsolute(path)) return path;
  return isam::JoinPath(folder, path);
}

std::string ImportFilePath(const std::string& name) {
  return FromFolder(name, config::folders().start_directory);
}

FileCheck CheckImportFile(const std::string& path) {
  isam::Os& os = isam::CurrentOs();
  // A folder is caught before the open and carries kOsAccessDenied as its error.
  if (os.DirectoryExists(path)) return {FileProblem::kFolder, isam::kOsAccessDenied};
  isam::OpenOptions opt;
  opt.read_only = true;
  opt.shared = true;
  isam::Handle h = isam::kInvalidHandle;
  const int rc = os.Open(path, opt, &h);
  // The handle is closed at once: only whether the open succeeds matters.
  if (rc == isam::kOsOk) {
    os.Close(h);
    return {};
  }
  // Any OS error not listed here becomes kUnreadable.
  switch (rc) {
    case isam::kOsFileNotFound:
    case isam::kOsPathNotFound:
      return {FileProblem::kMissing, rc};
    case isam::kOsAccessDenied:
      return {FileProblem::kDenied, rc};
    default:
      return {FileProblem::kUnreadable, rc};
  }
}

std::string FileProblemText(const std::string& path, const FileCheck& check) {
  const std::string reason = check.problem == FileProblem::kFolder
                                 ? std::string("a folder, not a file")
                                 : isam::OsErrorText(check.os_error);
  return kMsgCannotOpenFile + path + ": " + reason;
}

bool CheckImportFiles(const std::string& ic_path, const std::string& ar_path) {
  bool ok = true;
  // No early exit: every bad file gets its own message.
  for (const std::string* path : {&ic_path, &ar_path}) {
    if (path->empty()) continue;
    const FileCheck check = CheckImportFile(*path);
    if (check.problem == FileProblem::kNone) continue;
    ui::ShowError(FileProblemText(*path, check));
    ok = false;
  }
  return ok;
}

}  // namespace app
