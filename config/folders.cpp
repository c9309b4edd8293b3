// The installation folders, settled once at start, and the USERDRV.DIR
// redirect of the home directory.
//
// USERDRV.DIR (in the current directory): its first line names the folder
// that holds the company list and ZQACC.INI for every workstation.
#include "config/folders.h"

#include <utility>

#include "base/cp874.h"
#include "base/os.h"
#include "config/file_io.h"
#include "config/settings.h"

namespace config {
namespace {

Folders g_folders;
ChosenCompany g_chosen;

isam::Os& Os() { return isam::CurrentOs(); }

// Creates the parent first, ignoring its result, and then this folder. A failed create still
// counts as success if the folder now exists, for example because another process made it.
bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  if (Os().DirectoryExists(path)) return true;
  const std::size_t cut = path.find_last_of(isam::PathSeparator());
  if (cut != std::string::npos && cut > 0) CreateFolders(path.substr(0, cut));
  return Os().CreateDirectory(path) == isam::kOsOk || Os().DirectoryExists(path);
}

std::string WithSeparator(std::string path) {
  if (!path.empty() && path.back() != isam::PathSeparator()) path += isam::PathSeparator();
  return path;
}

// The root of the drive that holds `dir`: "C:\" on Windows, the folder
// itself elsewhere (the OS layer finds its mount).
std::string DriveRootOf(const std::string& dir) {
  // On Windows only the first character is kept, so "D:\ACC" gives "D:\"; an empty path is
  // returned as it is.
  if (isam::PathSeparator() == '\\' && dir.size() >= 1) return dir.substr(0, 1) + ":\\";
  return dir;
}

std::string UserSettingsBase() {
  // APPDATA comes first everywhere; Windows has no other source, while other systems fall back to
  // XDG_CONFIG_HOME and then HOME/.config.
  if (auto v = Os().GetEnv("APPDATA"); v && !v->empty()) return *v;
  if (isam::PathSeparator() == '\\') return {};
  if (auto v = Os().GetEnv("XDG_CONFIG_HOME"); v && !v->empty()) return *v;
  if (auto v = Os().GetEnv("HOME"); v && !v->empty()) return isam::JoinPath(*v, ".config");
  return {};
}

std::string TempBase() {
  // TEMP, then (outside Windows) TMPDIR, and finally "/tmp"; on Windows without TEMP the result is
  // empty and no temp folder is set.
  if (auto v = Os().GetEnv("TEMP"); v && !v->empty()) return *v;
  if (isam::PathSeparator() == '\\') return {};
  if (auto v = Os().GetEnv("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
}

}  // namespace

Folders& folders() { return g_folders; }
ChosenCompany& chosen() { return g_chosen; }

void SettleFolders() {
  // Builds every value in a local copy and assigns it to g_folders only at the end, so any earlier
  // redirect is discarded. ApplyRedirect must therefore run after this function.
  Folders f;
  isam::Os& os = Os();
  f.start_directory = os.CurrentDirectory();
  const std::string& start = f.start_directory;
  f.removable_drive = os.GetDriveType(DriveRootOf(start)) == isam::DriveType::kRemovable;

  if (f.removable_drive) {
    f.user_settings_folder = start;
  } else {
    const std::string base = UserSettingsBase();
    const std::string folder = base.empty() ? std::string() : isam::JoinPath(base, "Orvane");
    // When no base exists or it cannot be created, ZQACC.CFG is kept in the start directory.
    f.user_settings_folder = CreateFolders(folder) ? folder : start;
  }

  std::string temp;
  if (f.removable_drive) {
    temp = isam::JoinPath(start, "TEMP");
    if (!CreateFolders(temp)) temp = start;
  } else {
    temp = TempBase();
  }
  // The system's own full spelling of the folder.
  if (!temp.empty() && os.SetCurrentDirectory(temp) == isam::kOsOk) {
    f.temp_folder = WithSeparator(os.CurrentDirectory());
  }
  // Restores the start directory, because the step above may have changed it.
  os.SetCurrentDirectory(start);

  if (!f.temp_folder.empty()) {
    const std::string data = f.temp_folder + "zqacc_data";
    // Falls back to the temp folder itself when zqacc_data cannot be created.
    f.data_folder = CreateFolders(data) ? WithSeparator(data) : f.temp_folder;
    f.tmp_userdrv = f.temp_folder + "~USERDRV";
    f.tmp_userlog = f.temp_folder + "~USERLOG";
  }
  f.template_folder = isam::JoinPath(start, "Template");
  const std::string help = isam::JoinPath(start, "Help");
  // Strips the drive root, so "C:\ZQ\Help" becomes "ZQ\Help" and "/opt/zq/Help" becomes
  // "opt/zq/Help".
  const std::size_t root = isam::PathSeparator() == '\\' ? 3 : 1;
  f.help_folder = help.size() > root ? help.substr(root) : std::string();
  f.home_directory = start;
  f.cfg_file = isam::JoinPath(f.user_settings_folder, "ZQACC.CFG");
  f.ini_file = "ZQACC.INI";
  g_folders = std::move(f);
  ResetSettings();
}

bool ApplyRedirect() {
  std::string text;
  // Reads from the current directory with no retry; a missing or unreadable file means no
  // redirect.
  if (ReadWholeFile("USERDRV.DIR", &text) != isam::kOsOk) return false;
  std::string_view first = text;
  // Takes only the first line, which runs up to the first CR or LF, and converts it from code page
  // 874 to a native path.
  first = first.substr(0, first.find_first_of("\r\n"));
  const std::string dir = ui::Cp874ToUtf8(first);
  if (dir.empty() || !Os().DirectoryExists(dir)) return false;
  // Only the home directory, the INI path and the flag change; ZQACC.CFG stays in the user
  // settings folder.
  g_folders.home_directory = dir;
  g_folders.ini_file = isam::JoinPath(dir, "ZQACC.INI");
  g_folders.redirected = true;
  return true;
}

void ReturnToStartDirectory() {
  if (!g_folders.start_directory.empty()) Os().SetCurrentDirectory(g_folders.start_directory);
}

}  // namespace config
