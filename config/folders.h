// The suite's installation folders, settled once at start, the USERDRV.DIR
// redirect of the home directory, and the chosen company.
//
// Folder values are native paths (UTF-8 on Linux, as the OS layer takes them).
#ifndef CHGMST_CONFIG_FOLDERS_H_
#define CHGMST_CONFIG_FOLDERS_H_

#include <string>

namespace config {

// The folders, settled once by SettleFolders() at start.
struct Folders {
  std::string start_directory;        // current directory at start
  bool removable_drive = false;       // start directory on a removable drive
  std::string user_settings_folder;   // holds ZQACC.CFG
  std::string temp_folder;            // full path with a final separator, or empty
  std::string data_folder;            // temp_folder + "zqacc_data" + separator
  std::string template_folder;        // start directory + "Template"
  std::string help_folder;            // start directory + "Help", drive root removed
  std::string home_directory;         // company list and (when redirected) ZQACC.INI
  bool redirected = false;            // USERDRV.DIR named an existing folder
  std::string cfg_file;               // full path of ZQACC.CFG
  std::string ini_file;               // "ZQACC.INI", or home_directory's ZQACC.INI
  std::string userdrv_def = "USERDRV.DEF";
  std::string userlog_def = "USERLOG.DEF";
  std::string tmp_userdrv;            // temp_folder + "~USERDRV"
  std::string tmp_userlog;            // temp_folder + "~USERLOG"
};

Folders& folders();

// The chosen company (set by the company dialog).
struct ChosenCompany {
  std::string directory;        // native path
  std::string name;             // code page 874
  std::string template_folder;  // native path; empty: the default folder
};
ChosenCompany& chosen();

// Settles every folder from the current directory and the environment, and
// creates the folders that must exist; then puts the settings back to their
// defaults. The redirect is ApplyRedirect's.
void SettleFolders();

// The USERDRV.DIR redirect: looks for it in the current directory; when its
// first line names an existing folder, that folder becomes the home
// directory and ZQACC.INI is read from it. Returns whether it redirected.
bool ApplyRedirect();
// Makes the start directory current when it is known.
void ReturnToStartDirectory();

}  // namespace config

#endif  // CHGMST_CONFIG_FOLDERS_H_
