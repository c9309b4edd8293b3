// A suite installation for one test: a scratch home directory holding
// ZQACC.CFG and ZQACC.INI, made current, with MyConfig's folders pointing at
// it and its settings back at their defaults. Restores the previous folders,
// identity and settings afterwards.
#ifndef CHGMST_TESTS_COMPANY_CONFIG_ENV_H_
#define CHGMST_TESTS_COMPANY_CONFIG_ENV_H_

#include <filesystem>
#include <string>

#include "config/myconfig.h"
#include "base/os.h"
#include "tests/support/scratch.h"

namespace company_test {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

class ConfigEnv {
 public:
  // `cfg` and `ini` are the lines of ZQACC.CFG and ZQACC.INI (CR LF added).
  explicit ConfigEnv(const std::string& cfg = "", const std::string& ini = "")
      : saved_folders_(config::folders()),
        saved_identity_(config::identity()),
        saved_settings_(config::settings()),
        saved_chosen_(config::chosen()) {
    scratch_.Enter();
    home_ = scratch_.File("home");
    std::filesystem::create_directory(testing_support::TextPath(home_));
    config::Folders& f = config::folders();
    f = config::Folders();
    f.start_directory = home_;
    f.home_directory = home_;
    f.user_settings_folder = home_;
    f.cfg_file = isam::JoinPath(home_, "ZQACC.CFG");
    f.ini_file = "ZQACC.INI";
    config::identity() = config::ProgramIdentity();
    config::ResetSettings();
    config::chosen() = config::ChosenCompany();
    // A set look keeps the reader from rewriting the file on its own.
    WriteFile(f.cfg_file, "LOOKANDFEEL=0\r\n" + cfg);
    if (!ini.empty()) WriteFile(isam::JoinPath(home_, "ZQACC.INI"), ini);
    std::filesystem::current_path(testing_support::TextPath(home_));
  }
  ~ConfigEnv() {
    std::error_code ec;
    std::filesystem::current_path(testing_support::TextPath(scratch_.path()), ec);
    config::folders() = saved_folders_;
    config::identity() = saved_identity_;
    config::settings() = saved_settings_;
    config::chosen() = saved_chosen_;
  }

  const std::string& home() const { return home_; }
  std::string operator/(const std::string& name) const { return isam::JoinPath(home_, name); }
  const ScratchDir& scratch() const { return scratch_; }
  // A directory under the scratch folder (outside the home), created.
  std::string MakeDir(const std::string& name) const {
    const std::string path = scratch_.File(name);
    std::filesystem::create_directories(testing_support::TextPath(path));
    return path;
  }
  std::string Cfg() const { return ReadFile(config::folders().cfg_file); }

 private:
  ScratchDir scratch_;
  std::string home_;
  config::Folders saved_folders_;
  config::ProgramIdentity saved_identity_;
  config::Settings saved_settings_;
  config::ChosenCompany saved_chosen_;
};

}  // namespace company_test

#endif  // CHGMST_TESTS_COMPANY_CONFIG_ENV_H_
