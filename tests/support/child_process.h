// The one child-process runner of the tests: another program (another
// workstation, chgmst-cli, isamtool, a helper that holds a file) started
// with arguments, a working folder and an environment, its stdin a pipe and
// its stdout and stderr captured (or written to files). fork and exec with
// SIGKILL on POSIX; CreateProcess with TerminateProcess on Windows. Output
// captured on Windows has its "\r\n" line ends as "\n", as on POSIX.
#ifndef CHGMST_TESTS_SUPPORT_CHILD_PROCESS_H_
#define CHGMST_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The exit code of a child that was killed, on every platform: 128 + SIGKILL
// as a POSIX shell reports it; Windows' TerminateProcess is given the same.
inline constexpr int kKilledExitCode = 137;

// The program file of a test helper or tool built in `dir`:
// `dir`/`name` (with ".exe" on Windows).
std::string Executable(const std::string& dir, const std::string& name);

struct ChildOptions {
  std::string cwd;  // empty: the test's own working directory
  // The whole environment of the child when `replace_env`; otherwise these
  // are set on top of the test's own. On Windows the system's own variables
  // (SystemRoot, windir, ...) are always passed on.
  std::map<std::string, std::string> env;
  bool replace_env = false;
  // Files that take stdout or stderr instead of a pipe (for output too big
  // to keep in memory).
  std::string stdout_file, stderr_file;
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const ChildOptions& options = {});
  // Closes stdin; a child still running a moment later is killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;

  // To the child's stdin; false when the child no longer reads it.
  bool Write(const std::string& bytes);
  bool WriteLine(const std::string& line) { return Write(line + "\n"); }
  void CloseInput();

  // Waits until `text` has appeared in stdout, at most `timeout_ms`.
  bool WaitForOutput(const std::string& text, int timeout_ms = 20000);
  // The next line of stdout without its end (and without a "\r" before it);
  // "<eof>" when stdout ended, "<timeout>" after `timeout_ms`.
  std::string ReadLine(int timeout_ms = 20000);
  // Everything captured so far.
  std::string Output() const;
  std::string Errors() const;

  bool Running();
  // Closes stdin, waits for the end and for its output; the exit code, or
  // kKilledExitCode for a killed child (-1 when it never started).
  int Wait();
  void Kill();
#ifndef _WIN32
  // A POSIX signal (a stop request: SIGTERM, SIGINT, SIGHUP).
  void Signal(int sig);
#endif

  struct State;  // the platform's handles and the captured output

 private:
  std::unique_ptr<State> s_;
};

struct ChildResult {
  int exit_code = -1;
  std::string out, err;
};

// Runs a program to its end with `input` on stdin.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {}, const std::string& input = "");

// Ends the calling process at once, as a kill from outside would: no
// destructors, no flushes, exit code kKilledExitCode.
[[noreturn]] void KillSelf();

}  // namespace testing_support

#endif  // CHGMST_TESTS_SUPPORT_CHILD_PROCESS_H_
