/*
 * Starts a program with its stdin on a pipe and its stdout and stderr on pipes or in files, using
 * CreateProcessW on Windows and fork with execve elsewhere. Reader threads drain each piped stream
 * into the shared State under its mutex and wake the condition variable, which WaitForOutput and
 * ReadLine wait on with a time-out. Running polls for the exit without blocking; Wait closes
 * stdin, reaps the child, then joins the readers. The destructor closes stdin, allows three
 * seconds, then kills and waits. RunChild runs a child to its end with given input, and KillSelf
 * ends the calling process at once.
 */
#include "tests/support/child_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/scratch.h"

namespace testing_support {

// Only Windows gets the ".exe" suffix, so tests can name a helper the same way on every platform.
std::string Executable(const std::string& dir, const std::string& name) {
#ifdef _WIN32
  return dir + "/" + name + ".exe";
#else
  return dir + "/" + name;
#endif
}

// Output arrives on reader threads (one per captured stream), so that a
// child never blocks on a full pipe and the test can wait with a time-out
// on every platform alike.
struct ChildProcess::State {
#ifdef _WIN32
  HANDLE process = nullptr;
  HANDLE in = nullptr;
#else
  pid_t pid = -1;
  int in = -1;
#endif
  // Set once the exit code is recorded or the start failed; Running, Wait, Kill and Signal check
  // it so a finished child is not waited on or signalled again.
  bool ended = false;
  // Stays -1 when the start failed or the status could not be read; on POSIX a child ended by a
  // signal reports 128 plus its number.
  int code = -1;

  // Guards out, err, line_at, open_streams and held_cr, which reader threads write while the test
  // thread reads.
  mutable std::mutex mu;
  std::condition_variable more;
  std::string out, err;
  std::size_t line_at = 0;  // ReadLine's position in `out`
  // Reader threads still running; zero means no more output can arrive, which ends the waits in
  // WaitForOutput and ReadLine.
  int open_streams = 0;
  std::vector<std::thread> readers;

  // On Windows a "\r" is dropped only when "\n" follows, even across chunks: "a\r" then "\nb"
  // gives "a\nb", while "a\r" then "b" gives "a\rb".
  void Append(bool to_err, const char* p, std::size_t n) {
    std::lock_guard<std::mutex> g(mu);
    std::string& to = to_err ? err : out;
#ifdef _WIN32
    // Text as the tests expect it: Windows programs end lines with "\r\n".
    bool& cr = held_cr[to_err];
    for (std::size_t i = 0; i < n; ++i) {
      if (cr && p[i] != '\n') to += '\r';
      cr = p[i] == '\r';
      if (!cr) to += p[i];
    }
#else
    to.append(p, n);
#endif
    more.notify_all();
  }
  // A "\r" still held when the stream ends is kept, and the notify lets waiters see open_streams
  // reach zero.
  void StreamEnded(bool was_err) {
    std::lock_guard<std::mutex> g(mu);
    if (held_cr[was_err]) (was_err ? err : out) += '\r';
    held_cr[was_err] = false;
    --open_streams;
    more.notify_all();
  }
  bool held_cr[2] = {false, false};  // a "\r" whose next byte has not come yet
  // Called only once the child has ended, when each reader sees the end of its pipe.
  void JoinReaders() {
    for (std::thread& t : readers)
      if (t.joinable()) t.join();
    readers.clear();
  }
};

namespace {

#ifdef _WIN32

std::wstring Wide(const std::string& s) { return TextPath(s).wstring(); }

// One argument as the C runtime's command-line parser reads it back.
void AppendQuoted(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    cmd += arg[i];
  }
  cmd += L'"';
}

// The environment block: `vars`, and the system's own variables that every
// Windows program needs, from the test's environment.
std::wstring EnvironmentBlock(std::map<std::string, std::string> vars, bool replace) {
  std::map<std::wstring, std::wstring> all;
  {
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* p = block; p != nullptr && *p != 0; p += std::wcslen(p) + 1) {
      std::wstring entry = p;
      // The search starts at index 1, so an entry whose name begins with "=" keeps that "=" in its
      // key.
      const std::size_t eq = entry.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      std::wstring key = entry.substr(0, eq);
      std::wstring upper = key;
      for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
      static const wchar_t* const kSystem[] = {L"SYSTEMROOT", L"SYSTEMDRIVE", L"WINDIR",
                                               L"COMSPEC", L"PATHEXT", L"PATH"};
      bool system = false;
      for (const wchar_t* s : kSystem) system = system || upper == s;
      // With replace set, only the six system variables above survive from the test's environment.
      if (replace && !system) continue;
      all[key] = entry.substr(eq + 1);
    }
    if (block != nullptr) ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : vars) {
    // Replaces a variable of the same name whatever its case.
    const std::wstring wk = Wide(k);
    // Names are compared ignoring case, so "path" in vars replaces an inherited "Path".
    for (auto it = all.begin(); it != all.end();) {
      if (::CompareStringOrdinal(it->first.c_str(), -1, wk.c_str(), -1, TRUE) == CSTR_EQUAL) {
        it = all.erase(it);
      } else {
        ++it;
      }
    }
    all[wk] = Wide(v);
  }
  std::wstring out;
  for (const auto& [k, v] : all) {
    out += k + L"=" + v;
    out += L'\0';
  }
  // Each entry ends in a NUL, and one more NUL ends the block.
  out += L'\0';
  return out;
}

HANDLE OutputFile(const std::string& path) {
  // The handle is inheritable so the child can receive it, and it is shared so the test can read
  // the file while the child writes it.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void ReadStream(ChildProcess::State* s, HANDLE h, bool to_err) {
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    // A failed read or zero bytes means the child's end of the pipe has closed.
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) break;
    s->Append(to_err, buf, got);
  }
  ::CloseHandle(h);
  s->StreamEnded(to_err);
}

#else

void ReadStream(ChildProcess::State* s, int fd, bool to_err) {
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    // A read cut short by a signal is retried; only end of file or a real error ends the stream.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    s->Append(to_err, buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  s->StreamEnded(to_err);
}

// For example a child killed by SIGKILL, signal 9, gives 137.
int CodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

#endif

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options)
    : s_(std::make_unique<State>()) {
#ifdef _WIN32
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr;
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  // Only the child's end stays inheritable; if the child also inherited the parent's end, it would
  // hold its own pipe open and the readers would never see an end.
  auto pipe = [&](HANDLE* parent_end, HANDLE* child_end, bool parent_reads) {
    HANDLE r, w;
    if (!::CreatePipe(&r, &w, &sa, 0)) return false;
    *parent_end = parent_reads ? r : w;
    *child_end = parent_reads ? w : r;
    ::SetHandleInformation(*parent_end, HANDLE_FLAG_INHERIT, 0);
    return true;
  };
  // Each later step runs only if every earlier one succeeded; ok then gates CreateProcessW.
  bool ok = pipe(&in_write, &in_read, false);
  if (ok) {
    if (options.stdout_file.empty()) {
      ok = pipe(&out_read, &out_write, true);
    } else {
      out_write = OutputFile(options.stdout_file);
      ok = out_write != INVALID_HANDLE_VALUE;
    }
  }
  if (ok) {
    if (options.stderr_file.empty()) {
      ok = pipe(&err_read, &err_write, true);
    } else {
      err_write = OutputFile(options.stderr_file);
      ok = err_write != INVALID_HANDLE_VALUE;
    }
  }
  std::wstring cmd;
  AppendQuoted(cmd, Wide(program));
  for (const std::string& a : args) AppendQuoted(cmd, Wide(a));
  std::wstring env = EnvironmentBlock(options.env, options.replace_env);
  std::wstring cwd = options.cwd.empty() ? std::wstring() : Wide(options.cwd);
  STARTUPINFOW si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  const std::wstring app = Wide(program);
  // The command line is passed as a writable buffer, which CreateProcessW requires.
  if (ok && ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                             cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
    ::CloseHandle(pi.hThread);
    s_->process = pi.hProcess;
  }
  // The parent drops its copies of the child's ends whether or not the start worked; otherwise a
  // reader would never see end of file once the child exits.
  for (HANDLE h : {in_read, out_write, err_write})
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  // After a failed start the parent ends are closed too, and ended is set so that Wait returns -1
  // at once.
  if (s_->process == nullptr) {
    for (HANDLE h : {in_write, out_read, err_read})
      if (h != nullptr) ::CloseHandle(h);
    s_->ended = true;
    return;
  }
  s_->in = in_write;
  if (out_read != nullptr) {
    ++s_->open_streams;
    s_->readers.emplace_back(ReadStream, s_.get(), out_read, false);
  }
  if (err_read != nullptr) {
    ++s_->open_streams;
    s_->readers.emplace_back(ReadStream, s_.get(), err_read, true);
  }
#else
  // A child whose stdin is gone must fail the write, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a copy of a threaded process.
  std::vector<std::string> argv_s{program};
  // execve does not search PATH, so program must be a path; it is also passed as argv[0].
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> vars;
  if (!options.replace_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq != nullptr) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
  }
  // Variables in options.env override inherited ones of the same name.
  for (const auto& [k, v] : options.env) vars[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : vars) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec everywhere: no other child inherits these pipes (one that
  // held another's stdin open would keep it from ever seeing its end).
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  int out_file = -1, err_file = -1;
  auto output_file = [](const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  };
  // close-on-exec is cleared on the copies dup2 makes onto descriptors 0, 1 and 2, so after exec
  // the child keeps only those.
  bool ok = ::pipe2(in, O_CLOEXEC) == 0;
  if (ok) {
    if (options.stdout_file.empty()) ok = ::pipe2(out, O_CLOEXEC) == 0;
    else ok = (out_file = output_file(options.stdout_file)) >= 0;
  }
  if (ok) {
    if (options.stderr_file.empty()) ok = ::pipe2(err, O_CLOEXEC) == 0;
    else ok = (err_file = output_file(options.stderr_file)) >= 0;
  }
  const int child_out = out_file >= 0 ? out_file : out[1];
  const int child_err = err_file >= 0 ? err_file : err[1];
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  // fork runs only when every pipe and file was made.
  const pid_t pid = ok ? ::fork() : -1;
  if (pid == 0) {
    // Exit code 127 reports a failed setup or exec, since nothing else can be reported from here.
    if (::dup2(in[0], 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(child_err, 2) < 0) ::_exit(127);
    if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Runs in the parent and closes the child's ends, including any output files.
  for (int fd : {in[0], out[1], err[1], out_file, err_file})
    if (fd >= 0) ::close(fd);
  // Covers both a failed fork and setup that failed before it.
  if (pid <= 0) {
    for (int fd : {in[1], out[0], err[0]})
      if (fd >= 0) ::close(fd);
    s_->ended = true;
    return;
  }
  s_->pid = pid;
  s_->in = in[1];
  if (out[0] >= 0) {
    ++s_->open_streams;
    s_->readers.emplace_back(ReadStream, s_.get(), out[0], false);
  }
  if (err[0] >= 0) {
    ++s_->open_streams;
    s_->readers.emplace_back(ReadStream, s_.get(), err[0], true);
  }
#endif
}

// Wait runs even after Kill, so the child is reaped and the reader threads are joined before State
// is freed.
ChildProcess::~ChildProcess() {
  // The end of stdin is the helpers' sign to finish; one that does not is
  // killed after a grace period.
  CloseInput();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (Running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (Running()) Kill();
  Wait();
}

bool ChildProcess::started() const {
#ifdef _WIN32
  return s_->process != nullptr;
#else
  return s_->pid > 0;
#endif
}

// Loops over partial writes; returns false once stdin is closed or a write fails, for example with
// EPIPE after the child exits.
bool ChildProcess::Write(const std::string& bytes) {
  std::size_t done = 0;
#ifdef _WIN32
  if (s_->in == nullptr) return false;
  while (done < bytes.size()) {
    DWORD put = 0;
    if (!::WriteFile(s_->in, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put,
                     nullptr)) {
      return false;
    }
    done += put;
  }
#else
  if (s_->in < 0) return false;
  while (done < bytes.size()) {
    const ssize_t put = ::write(s_->in, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
#endif
  return true;
}

// Safe to call more than once; later calls do nothing.
void ChildProcess::CloseInput() {
#ifdef _WIN32
  if (s_->in != nullptr) ::CloseHandle(s_->in);
  s_->in = nullptr;
#else
  if (s_->in >= 0) ::close(s_->in);
  s_->in = -1;
#endif
}

// Searches all of out, not from line_at. Returns false on time-out or when every stream has ended
// without the text; with stdout sent to a file, out stays empty.
bool ChildProcess::WaitForOutput(const std::string& text, int timeout_ms) {
  std::unique_lock<std::mutex> lock(s_->mu);
  return s_->more.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return s_->out.find(text) != std::string::npos || s_->open_streams == 0;
  }) && s_->out.find(text) != std::string::npos;
}

// Returns the next line without "\n" or a trailing "\r", "<timeout>" if none came in time, a final
// unterminated line once the streams end, then "<eof>".
std::string ChildProcess::ReadLine(int timeout_ms) {
  std::unique_lock<std::mutex> lock(s_->mu);
  std::size_t nl = std::string::npos;
  const bool ready = s_->more.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    nl = s_->out.find('\n', s_->line_at);
    return nl != std::string::npos || s_->open_streams == 0;
  });
  if (nl == std::string::npos) nl = s_->out.find('\n', s_->line_at);
  if (nl == std::string::npos) {
    if (!ready) return "<timeout>";
    if (s_->line_at < s_->out.size()) {  // a last line without its end
      std::string rest = s_->out.substr(s_->line_at);
      s_->line_at = s_->out.size();
      return rest;
    }
    return "<eof>";
  }
  std::string line = s_->out.substr(s_->line_at, nl - s_->line_at);
  s_->line_at = nl + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string ChildProcess::Output() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->out;
}

std::string ChildProcess::Errors() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->err;
}

// Polls without blocking and records the exit code the first time an exit is seen; a waitpid error
// other than EINTR records -1.
bool ChildProcess::Running() {
  if (s_->ended) return false;
#ifdef _WIN32
  if (::WaitForSingleObject(s_->process, 0) != WAIT_OBJECT_0) return true;
  DWORD code = 0;
  ::GetExitCodeProcess(s_->process, &code);
  s_->code = static_cast<int>(code);
#else
  int status = 0;
  const pid_t r = ::waitpid(s_->pid, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return true;
  s_->code = r == s_->pid ? CodeOf(status) : -1;
#endif
  s_->ended = true;
  return false;
}

// stdin is closed first so that a child reading it to its end can finish. A second call returns
// the stored code.
int ChildProcess::Wait() {
  CloseInput();
  if (!s_->ended) {
#ifdef _WIN32
    ::WaitForSingleObject(s_->process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(s_->process, &code);
    s_->code = static_cast<int>(code);
#else
    int status = 0;
    pid_t r;
    do r = ::waitpid(s_->pid, &status, 0);
    while (r < 0 && errno == EINTR);
    s_->code = r == s_->pid ? CodeOf(status) : -1;
#endif
    s_->ended = true;
  }
  s_->JoinReaders();
#ifdef _WIN32
  if (s_->process != nullptr) ::CloseHandle(s_->process);
  s_->process = nullptr;
#endif
  return s_->code;
}

// Only asks for termination; Wait must still run to reap the child.
void ChildProcess::Kill() {
  if (s_->ended) return;
#ifdef _WIN32
  ::TerminateProcess(s_->process, kKilledExitCode);
#else
  ::kill(s_->pid, SIGKILL);
#endif
}

#ifndef _WIN32
void ChildProcess::Signal(int sig) {
  if (!s_->ended) ::kill(s_->pid, sig);
}
#endif

// A child that failed to start yields a default ChildResult. The input is written in full before
// Wait closes stdin.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options, const std::string& input) {
  ChildResult r;
  ChildProcess child(program, args, options);
  if (!child.started()) return r;
  // The output is drained meanwhile, so the child never blocks writing it.
  if (!input.empty()) child.Write(input);
  r.exit_code = child.Wait();
  r.out = child.Output();
  r.err = child.Errors();
  return r;
}

// abort runs only if the platform call returns.
void KillSelf() {
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
#else
  std::raise(SIGKILL);
#endif
  std::abort();  // not reached
}

}  // namespace testing_support
