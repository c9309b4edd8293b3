// Rules for the data directories and template folders that the list holds:
// the directory the editor derives from a company name, the check that a
// chosen directory exists, and the editor's check that refuses the home
// directory or the root and offers to create a missing directory.
//
// Directories are given in the list's form (code page 874); the home
// directory in native form, as the OS layer reports it.
#ifndef CHGMST_COMPANY_DIRECTORY_RULES_H_
#define CHGMST_COMPANY_DIRECTORY_RULES_H_

#include <string>
#include <string_view>

namespace company {

// Message texts (UTF-8) of the checks.
inline constexpr char kMsgDirectoryNotFound[] = "ไม่พบไดเร็คทอรี่ หรือกำหนดไม่ถูกต้อง";
inline constexpr char kMsgDirectoryInvalid[] = "กำหนดไดเร็คทอรี่ไม่ถูกต้อง";
inline constexpr char kAskCreateDirectory[] = "ไม่พบไดเร็คทอรี่ที่กำหนด. ต้องการสร้างใหม่?";
inline constexpr char kMsgCannotCreateDirectory[] = "ไม่สามารถสร้างไดเร็คทอรี่ที่กำหนดได้";

// `home` + separator + the name without the characters " * / : ; < > ? \ |
// (every other byte, Thai included, stays). `home` is in list form.
std::string FollowedDirectory(const std::string& home, std::string_view name);

// Whether the list path names an existing directory. A path that is not
// absolute on this platform (a Windows path such as D:\ACC\X on Linux) never
// does: it would be taken relative to whatever folder is current.
bool ListDirectoryExists(const std::string& list_path);

// The root of the home directory's drive: "/" on POSIX, the first three
// characters (C:\) on Windows.
std::string RootOfHome(const std::string& home_native);

// The check of the choose action: the directory must exist; otherwise the
// error "not found or not valid" is shown. The busy cursor is shown meanwhile.
bool CheckChosenDirectory(const std::string& list_path);

// The check of the editor and of the template form, with its messages: an
// existing directory passes unless it resolves to the home directory or the
// root of its drive; a missing one is created, with its missing parents,
// after the user agrees. An empty or non-absolute path is refused as not
// valid.
bool CheckEditorDirectory(const std::string& list_path, const std::string& home_native);

// Creates the directory and its missing parents; true when it exists after.
bool CreateDirectories(const std::string& native_path);

}  // namespace company

#endif  // CHGMST_COMPANY_DIRECTORY_RULES_H_
