/*
 * Start-up checks. RunStartupSteps checks the lock file, records the home directory, applies the
 * redirect and sets the Vista flag that IsVistaOrLater reports to PrepareForm. The data-version
 * checks test each PCK file that exists by opening it and comparing its length.
 */
#include "ui/startup.h"

#include <cstdint>

#include "config/myconfig.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"

namespace ui {
namespace {

bool g_vista_or_later = false;

constexpr std::uint64_t kPckFileSize = 211;
constexpr const char* kPckFiles[] = {"GLPCK.DAT", "ICPCK.DAT", "APPCK.DAT",
                                     "ARPCK.DAT", "BIPCK.DAT", "POPCK.DAT"};

// A PCK file of the present version opens for writing and has its size.
bool PckFileFits(const char* name, bool read_only) {
  isam::Os& os = isam::CurrentOs();
  isam::Handle h = isam::kInvalidHandle;
  isam::OpenOptions opt;
  opt.read_only = read_only;
  if (os.Open(name, opt, &h) != isam::kOsOk) return false;
  std::uint64_t length = 0;
  // Only the exact size passes: a file of 210 or 212 bytes fails, as does one that will not open.
  const bool ok = os.Length(h, &length) == isam::kOsOk && length == kPckFileSize;
  os.Close(h);
  return ok;
}

}  // namespace

void CheckLockFile() {
  isam::Os& os = isam::CurrentOs();
  static const char kLockFile[] = "scpbat32.dat";
  if (!os.FileExists(kLockFile)) return;
  isam::OpenOptions opt;
  // An exclusive open fails while another process holds the file, and EndProgram then throws.
  opt.shared = false;
  isam::Handle h = isam::kInvalidHandle;
  if (os.Open(kLockFile, opt, &h) != isam::kOsOk) EndProgram(0);
  os.Close(h);
}

// Major version 5 gives false and 6 gives true; a system other than Windows always gives false.
bool VistaOrLater(const isam::SystemVersion& v) { return v.windows && v.nt_family && v.major > 5; }

bool IsVistaOrLater() { return g_vista_or_later; }

void RunStartupSteps() {
  CheckLockFile();
  config::Folders& f = config::folders();
  f.home_directory = isam::CurrentOs().CurrentDirectory();
  f.ini_file = "ZQACC.INI";
  f.redirected = false;
  config::ApplyRedirect();
  g_vista_or_later = VistaOrLater(isam::CurrentOs().GetSystemVersion());
}

namespace {

bool CheckPckFiles(bool read_only) {
  isam::Os& os = isam::CurrentOs();
  for (const char* name : kPckFiles) {
    // An absent file is skipped, so a directory with no PCK files passes.
    if (!os.FileExists(name)) continue;
    if (!PckFileFits(name, read_only)) {
      // "This data file cannot be opened because it belongs to a different version."
      ShowError("ไม่สามารถเปิดแฟ้มข้อมูลนี้ได้ เนื่องจากเป็นคนละเวอร์ชั่นกัน");
      // Stops at the first file that does not fit, so at most one message is shown.
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckDataVersion() { return CheckPckFiles(false); }
bool CheckDataVersionReadOnly() { return CheckPckFiles(true); }

}  // namespace ui
