// Runs a program as a child process with arguments, a working folder and
// stdin text; collects stdout, stderr and the exit code.
#ifndef CHGMST_TESTS_TOOLS_TOOL_RUNNER_H_
#define CHGMST_TESTS_TOOLS_TOOL_RUNNER_H_

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tooltest {

// A call that never starts the child leaves exit_code at -1 and out and err empty.
struct Result {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out, err;
};

// stdin, stdout and stderr each get their own pipe. The parent feeds stdin while draining both
// outputs in one poll loop, so a child that fills a pipe never stalls waiting for the other side.
inline Result Run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& input = "") {
  int in[2], out[2], err[2];
  Result r;
  // If a pipe cannot be made, nothing runs and the default Result is returned.
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // After dup2, the child closes every original pipe end. Otherwise it would hold the write end
    // of its own stdin, and that stdin would never reach end of input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // Exit code 127 signals that the working folder or the exec failed in the child.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    // argv[0] is the program path itself, followed by the arguments and a terminating null
    // pointer.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  int in_fd = in[1];
  // With no input, stdin is closed at once so the child sees end of input immediately. Otherwise
  // it is made non-blocking, so a write never blocks while the child's output pipes fill up.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  // Loops until both outputs report end of file. stdin is offered to poll only while input
  // remains.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { fds[n] = {out[0], POLLIN, 0}; out_i = n++; }
    if (err_open) { fds[n] = {err[0], POLLIN, 0}; err_i = n++; }
    if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
    // Waits without a time limit. A signal interruption retries; any other poll error stops
    // collecting output.
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // One read per ready descriptor. A hang-up also sets revents, and the read then returns 0,
    // which marks that stream closed.
    auto drain = [&](int i, int fd, std::string* to, bool* open) {
      if (i < 0 || fds[i].revents == 0) return;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) to->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) *open = false;
    };
    drain(out_i, out[0], &r.out, &out_open);
    drain(err_i, err[0], &r.err, &err_open);
    if (in_i >= 0 && fds[in_i].revents != 0) {
      ssize_t put = ::write(in_fd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A hard write error, such as the child having exited without reading its input, drops the
      // rest of the input. SIGPIPE is ignored so this comes back as an error and does not kill the
      // parent.
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      // Closing the descriptor once everything is written gives the child its end of input.
      if (written == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  // Reached only if poll failed while input was still unsent.
  if (in_fd >= 0) ::close(in_fd);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reports -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A child with its stdin and stdout kept open, for following exec line by
// line.
class Interactive {
 public:
  // Only stdin and stdout are piped; the child's stderr goes wherever the parent's goes.
  Interactive(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd) {
    int in[2], out[2];
    // Close-on-exec: a second child must not inherit this one's stdin, or
    // this one never sees the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    // If a pipe could not be made, the constructor returns early, pid_ stays -1, and Finish later
    // returns -1.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // The child keeps only the duplicated 0 and 1, for the same end-of-input reason as in Run.
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Interactive() { Finish(); }

  // Appends the newline itself. The write's result is ignored, so a child that has exited shows up
  // only at the next ReadLine.
  void Send(const std::string& line) {
    std::string l = line + "\n";
    (void)!::write(to_, l.data(), l.size());
  }
  // The next line of output, or "<eof>" (waits for it; bounded by `ms`).
  std::string ReadLine(int ms = 20000) {
    // A complete line already buffered is returned before reading again, so several lines from one
    // read are handed out one at a time.
    for (;;) {
      auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      // `ms` bounds each wait, not the whole call. If nothing arrives in time, the result is
      // "<timeout>", not an empty string.
      if (::poll(&p, 1, ms) <= 0) return "<timeout>";
      char buf[4096];
      ssize_t got = ::read(from_, buf, sizeof buf);
      // End of output or a read error. Any partial line left in pending_ is not returned.
      if (got <= 0) return "<eof>";
      pending_.append(buf, static_cast<std::size_t>(got));
    }
  }
  // Closes stdin first so the child sees end of input and can exit, then reaps it. Later calls,
  // including the one from the destructor, return -1.
  int Finish() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    // from_ is closed only when a child was started.
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(from_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  // Output read but not yet returned as a line.
  std::string pending_;
};

}  // namespace tooltest

#endif  // CHGMST_TESTS_TOOLS_TOOL_RUNNER_H_
