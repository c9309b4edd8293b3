// Runs chgmst-cli as a child process in a folder of the test's own, with
// its own environment, and captures its exit code and both output streams.
#ifndef CHGMST_TESTS_APP_CLI_RUNNER_H_
#define CHGMST_TESTS_APP_CLI_RUNNER_H_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "base/os.h"
#include "tests/support/child_process.h"

namespace apptest {

using CliResult = testing_support::ChildResult;

inline std::string CliPath() {
  return testing_support::Executable(std::string(CHGMST_BINARY_DIR) + "/app", "chgmst-cli");
}
inline std::string IsamToolPath() {
  return testing_support::Executable(std::string(CHGMST_BINARY_DIR) + "/tools", "isamtool");
}

// Folders the program settles at start (start directory, settings, temp)
// all inside `root`, so nothing outside the test's folder is touched. The
// environment holds nothing else (on Windows also the system's own
// variables, which every program needs).
class CliSandbox {
 public:
  explicit CliSandbox(const std::string& root) : root_(root) {
    for (const char* d : {"start", "settings", "temp", "home"})
      std::filesystem::create_directories(testing_support::TextPath(Dir(d)));
    env_["APPDATA"] = Dir("settings");
    env_["XDG_CONFIG_HOME"] = Dir("settings");
    env_["TEMP"] = Dir("temp");
    env_["TMP"] = Dir("temp");
    env_["TMPDIR"] = Dir("temp");
    env_["HOME"] = Dir("home");
    env_["CHGMST_CODE"] = "79460";
#ifndef _WIN32
    env_["PATH"] = "/usr/bin:/bin";
#endif
    env_["ASAN_OPTIONS"] = "detect_leaks=1";
  }
  std::string start_dir() const { return Dir("start"); }
  void SetEnv(const std::string& k, const std::string& v) { env_[k] = v; }
  void UnsetEnv(const std::string& k) { env_.erase(k); }

  // How to start a program in this sandbox, in `cwd` (default: the start
  // directory).
  testing_support::ChildOptions Options(const std::string& cwd = {}) const {
    testing_support::ChildOptions o;
    o.cwd = cwd.empty() ? start_dir() : cwd;
    o.env = env_;
    o.replace_env = true;
    return o;
  }

  CliResult Run(const std::vector<std::string>& args, const std::string& cwd = {}) const {
    return testing_support::RunChild(CliPath(), args, Options(cwd));
  }

 private:
  std::string Dir(const char* name) const { return isam::JoinPath(root_, name); }

  std::string root_;
  std::map<std::string, std::string> env_;
};

// Copies a folder's files, writable.
inline void CopyFolder(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  const fs::path target_dir = testing_support::TextPath(to);
  fs::create_directories(target_dir);
  for (const auto& entry : fs::directory_iterator(testing_support::TextPath(from))) {
    if (!entry.is_regular_file()) continue;
    const fs::path target = target_dir / entry.path().filename();
    testing_support::CopyFile(entry.path(), target);
  }
}

}  // namespace apptest

#endif  // CHGMST_TESTS_APP_CLI_RUNNER_H_
