// Runs chgmst-cli as a child process in a folder of the test's own, with
// its own environment, and captures its exit code and both output streams.
#ifndef CHGMST_TESTS_APP_CLI_RUNNER_H_
#define CHGMST_TESTS_APP_CLI_RUNNER_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_test_util.h"

namespace apptest {

struct CliResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string CliPath() { return std::string(CHGMST_BINARY_DIR) + "/app/chgmst-cli"; }

// Folders the program settles at start (start directory, settings, temp)
// all inside `root`, so nothing outside the test's folder is touched.
class CliSandbox {
 public:
  explicit CliSandbox(const std::string& root) : root_(root) {
    for (const char* d : {"start", "settings", "temp", "home"})
      std::filesystem::create_directories(root_ + "/" + d);
    env_["APPDATA"] = root_ + "/settings";
    env_["XDG_CONFIG_HOME"] = root_ + "/settings";
    env_["TEMP"] = root_ + "/temp";
    env_["TMPDIR"] = root_ + "/temp";
    env_["HOME"] = root_ + "/home";
    env_["CHGMST_CODE"] = "79460";
    env_["PATH"] = "/usr/bin:/bin";
    env_["ASAN_OPTIONS"] = "detect_leaks=1";
  }
  std::string start_dir() const { return root_ + "/start"; }
  void SetEnv(const std::string& k, const std::string& v) { env_[k] = v; }
  void UnsetEnv(const std::string& k) { env_.erase(k); }

  CliResult Run(const std::vector<std::string>& args, const std::string& cwd = {}) const {
    CliResult result;
    const std::string out_path = root_ + "/cli.out", err_path = root_ + "/cli.err";
    const std::string dir = cwd.empty() ? start_dir() : cwd;
    std::vector<std::string> argv_s{CliPath()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env_) env_s.push_back(k + "=" + v);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      if (out < 0 || err < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::dup2(in, 0);
      std::vector<char*> argv, envp;
      for (auto& s : argv_s) argv.push_back(s.data());
      argv.push_back(nullptr);
      for (auto& s : env_s) envp.push_back(s.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(126);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      result.exit_code = WEXITSTATUS(status);
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
  }

 private:
  std::string root_;
  std::map<std::string, std::string> env_;
};

// Copies a folder's files, writable.
inline void CopyFolder(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    const fs::path target = fs::path(to) / entry.path().filename();
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace apptest

#endif  // CHGMST_TESTS_APP_CLI_RUNNER_H_
