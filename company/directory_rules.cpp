/*
 * Checks and builds the native directories behind list entries, converting list-form paths with
 * NativePathFromList before any OS call. Both checks require a path that is absolute for the
 * platform. The editor check goes further for an existing directory: it enters the directory to
 * resolve its name and compares that with the home directory and its root. For a missing directory
 * it offers to create it through CreateDirectories.
 */
#include "company/directory_rules.h"

#include "company/list_file.h"
#include "base/os.h"
#include "ui/dialogs.h"

namespace company {

namespace {

isam::Os& Os() { return isam::CurrentOs(); }

bool IsAbsoluteNative(const std::string& p) {
#ifdef _WIN32
  if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
#else
  return !p.empty() && p[0] == '/';
#endif
}

// The directory as the system names it once entered (links and "..", ".",
// doubled separators resolved); empty when it cannot be entered.
std::string Resolve(const std::string& native) {
  // The current directory is process-wide, so it is saved here and set back after reading the
  // resolved name.
  const std::string before = Os().CurrentDirectory();
  if (Os().SetCurrentDirectory(native) != isam::kOsOk) return {};
  std::string resolved = Os().CurrentDirectory();
  Os().SetCurrentDirectory(before);
  return resolved;
}

bool SamePath(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // Windows paths match regardless of ASCII letter case; every other byte must be equal.
  return EqualIgnoringLatinCase(a, b);
#else
  return a == b;
#endif
}

}  // namespace

std::string FollowedDirectory(const std::string& home, std::string_view name) {
  std::string cleaned;
  for (char c : name) {
    switch (c) {
      // Separators and characters not allowed in Windows file names are dropped, so a name like
      // A/B:C yields the single folder ABC under home.
      case '"': case '*': case '/': case ':': case ';':
      case '<': case '>': case '?': case '\\': case '|':
        break;
      default:
        cleaned += c;
    }
  }
  return isam::JoinPath(home, cleaned);
}

bool ListDirectoryExists(const std::string& list_path) {
  const std::string native = NativePathFromList(list_path);
  return IsAbsoluteNative(native) && Os().DirectoryExists(native);
}

std::string RootOfHome(const std::string& home_native) {
#ifdef _WIN32
  return home_native.substr(0, 3);
#else
  (void)home_native;
  return "/";
#endif
}

bool CheckChosenDirectory(const std::string& list_path) {
  ui::SetBusyCursor(true);
  const bool exists = ListDirectoryExists(list_path);
  ui::SetBusyCursor(false);
  if (!exists) ui::ShowError(kMsgDirectoryNotFound);
  return exists;
}

bool CreateDirectories(const std::string& native_path) {
  if (native_path.empty()) return false;
  if (Os().DirectoryExists(native_path)) return true;
  // Every prefix ending before a separator, then the whole path.
  for (std::size_t i = 1; i <= native_path.size(); ++i) {
    // For /data/acc/x the loop tries /data, then /data/acc, then /data/acc/x; starting i at 1
    // keeps a leading separator from giving an empty prefix.
    const bool at_end = i == native_path.size();
    const char c = at_end ? '\0' : native_path[i];
    const bool separator = c == '/' || (isam::PathSeparator() == '\\' && c == '\\');
    if (!at_end && !separator) continue;
    const std::string prefix = native_path.substr(0, i);
    // A prefix that exists after a failed create, for example one made in the meantime by another
    // process, is still accepted.
    if (!Os().DirectoryExists(prefix) && Os().CreateDirectory(prefix) != isam::kOsOk &&
        !Os().DirectoryExists(prefix)) {
      return false;
    }
  }
  return Os().DirectoryExists(native_path);
}

bool CheckEditorDirectory(const std::string& list_path, const std::string& home_native) {
  const std::string native = NativePathFromList(list_path);
  if (!IsAbsoluteNative(native)) {
    ui::ShowError(kMsgDirectoryInvalid);
    return false;
  }
  if (Os().DirectoryExists(native)) {
    const std::string resolved = Resolve(native);
    // Because the resolved forms are compared, a path that only spells home or the root
    // differently is still refused, and so is one that cannot be entered.
    if (resolved.empty() || SamePath(resolved, home_native) ||
        SamePath(resolved, RootOfHome(home_native))) {
      ui::ShowError(kMsgDirectoryInvalid);
      return false;
    }
    return true;
  }
  if (!ui::AskYes(ui::QuestionId::kCreateDirectory, kAskCreateDirectory)) return false;
  if (!CreateDirectories(native)) {
    ui::ShowError(kMsgCannotCreateDirectory);
    return false;
  }
  return true;
}

}  // namespace company
