// The POSIX implementation of the OS layer.
//
// Handles. A handle packs a generation number (high 32 bits) with the file
// descriptor (low 32 bits), so a handle that was closed is refused with
// kOsInvalidHandle even after the descriptor number has been reused.
//
// Read-only opens still take a read-write descriptor when the file's
// permissions allow one, because an exclusive OFD lock needs a descriptor
// open for writing; writes through such a handle are refused here with
// kOsAccessDenied, as on a handle opened for reading only. When the file
// cannot be opened for writing, the descriptor is read-only: byte-range locks
// on it are then shared (F_RDLCK) locks, which still exclude every writer's
// exclusive lock but not another reader's lock. For the same reason an
// unshared open of such a file refuses the opens that exist at that moment
// but cannot keep later ones out.
//
// Share modes. Every open holds an OFD lock on the single byte at
// kShareLockOffset: shared (F_RDLCK) for a shared open, exclusive (F_WRLCK)
// for an open without sharing. Delete, rename and create-or-replace take the
// exclusive lock themselves before touching the file, so they fail with
// kOsSharingViolation while any other open exists.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/os.h"

namespace isam {

namespace {

struct OpenFile {
  int fd = -1;
  bool read_only = false;   // writes refused by this layer
  bool writable_fd = false; // the descriptor itself was opened O_RDWR
};

// errno of a failure on an already open descriptor.
int MapIoErrno(int e) {
  switch (e) {
    case 0: return kOsOk;
    case EBADF: return kOsInvalidHandle;
    case EACCES:
    case EPERM:
    case EISDIR: return kOsAccessDenied;
    case EROFS: return kOsWriteProtect;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return kOsDiskFull;
    case ENOMEM: return kOsNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kOsTooManyOpenFiles;
    case EINVAL: return kOsInvalidParameter;
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ECONNREFUSED:
    case ECONNRESET:
    case ESTALE: return kOsBadNetPath;
    default: return kOsIoError;
  }
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// errno of a failure that names a path (open, create, delete, rename...).
int MapPathErrno(int e, const std::string& path) {
  switch (e) {
    case ENOENT:
      // The file itself is missing only when its folder exists.
      return IsDir(ParentOf(path)) ? kOsFileNotFound : kOsPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return kOsPathNotFound;
    case EEXIST: return kOsFileExists;
    case ETXTBSY: return kOsSharingViolation;
    default: return MapIoErrno(e);
  }
}

// A path the platform cannot name: empty, or with an embedded NUL.
bool InvalidName(const std::string& path) {
  return path.empty() || path.find('\0') != std::string::npos;
}

struct flock MakeLock(short type, std::uint64_t start, std::uint64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);  // l_pid must be 0 for OFD locks
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  return fl;
}

// One non-blocking OFD lock call; returns 0 or errno.
int OfdLock(int fd, short type, std::uint64_t start, std::uint64_t length) {
  struct flock fl = MakeLock(type, start, length);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// True when another open holds a lock that conflicts with `type`.
bool OfdConflict(int fd, short type, std::uint64_t start, std::uint64_t length) {
  struct flock fl = MakeLock(type, start, length);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool IsLockBusy(int e) { return e == EAGAIN || e == EACCES || e == EWOULDBLOCK; }

// Opens `path` with a writable descriptor when permitted; *writable tells
// which one was obtained. Returns the descriptor or -1 with errno set.
int OpenFd(const std::string& path, bool need_write, bool* writable) {
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    *writable = true;
    return fd;
  }
  int e = errno;
  if (need_write || !(e == EACCES || e == EPERM || e == EROFS || e == ETXTBSY || e == EISDIR)) {
    errno = e;
    return -1;
  }
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  *writable = false;
  return fd;
}

// Takes the share-mode lock on fd; kOsOk or kOsSharingViolation.
int TakeShareLock(int fd, bool writable, bool exclusive) {
  if (exclusive && !writable) {
    // No exclusive lock without a writable descriptor: refuse when anyone
    // else holds the file, then hold a shared lock.
    if (OfdConflict(fd, F_WRLCK, kShareLockOffset, 1)) return kOsSharingViolation;
    exclusive = false;
  }
  int e = OfdLock(fd, exclusive ? F_WRLCK : F_RDLCK, kShareLockOffset, 1);
  if (e == 0) return kOsOk;
  return IsLockBusy(e) ? kOsSharingViolation : MapIoErrno(e);
}

void CloseFd(int fd) {
  int saved = errno;
  ::close(fd);  // no retry on EINTR: the descriptor is gone on Linux
  errno = saved;
}

// Holds `path` exclusively for a delete or rename: kOsOk with *fd set (-1
// when the file cannot be opened at all but may still be removable), or an
// error (kOsSharingViolation while another open holds it).
int HoldExclusive(const std::string& path, int* fd) {
  *fd = -1;
  bool writable = false;
  int f = OpenFd(path, false, &writable);
  if (f < 0) {
    int e = errno;
    if (e == EACCES || e == EPERM) return kOsOk;  // unreadable: let unlink decide
    return MapPathErrno(e, path);
  }
  struct stat st;
  if (::fstat(f, &st) == 0 && S_ISDIR(st.st_mode)) {
    CloseFd(f);
    return kOsAccessDenied;
  }
  int rc = TakeShareLock(f, writable, true);
  if (rc != kOsOk) {
    CloseFd(f);
    return rc;
  }
  *fd = f;
  return kOsOk;
}

class PosixOs final : public Os {
 public:
  int Open(const std::string& path, const OpenOptions& opt, Handle* h) override {
    *h = kInvalidHandle;
    if (InvalidName(path)) return kOsPathNotFound;
    bool writable = false;
    int fd = OpenFd(path, !opt.read_only, &writable);
    if (fd < 0) return MapPathErrno(errno, path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      CloseFd(fd);
      return kOsAccessDenied;
    }
    int rc = TakeShareLock(fd, writable, !opt.shared);
    if (rc != kOsOk) {
      CloseFd(fd);
      return rc;
    }
    *h = Register(fd, opt.read_only, writable);
    return kOsOk;
  }

  int Create(const std::string& path, Handle* h) override {
    *h = kInvalidHandle;
    if (InvalidName(path)) return kOsPathNotFound;
    int fd;
    do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return MapPathErrno(errno, path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      CloseFd(fd);
      return kOsAccessDenied;
    }
    // Lock before truncating: the old contents stay intact for whoever
    // still has the file open.
    int rc = TakeShareLock(fd, true, true);
    if (rc == kOsOk && ::ftruncate(fd, 0) != 0) rc = MapIoErrno(errno);
    if (rc != kOsOk) {
      CloseFd(fd);
      return rc;
    }
    *h = Register(fd, false, true);
    return kOsOk;
  }

  int Close(Handle h) override {
    int fd;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = files_.find(h);
      if (it == files_.end()) return kOsInvalidHandle;
      fd = it->second.fd;
      files_.erase(it);
    }
    if (::close(fd) != 0 && errno != EINTR) return MapIoErrno(errno);
    return kOsOk;
  }

  int Delete(const std::string& path) override {
    if (InvalidName(path)) return kOsPathNotFound;
    int fd;
    int rc = HoldExclusive(path, &fd);
    if (rc != kOsOk) return rc;
    // Unlink while holding the lock: an open racing with us fails its
    // share lock instead of getting the file being removed.
    if (::unlink(path.c_str()) != 0) rc = MapPathErrno(errno, path);
    if (fd >= 0) CloseFd(fd);
    return rc;
  }

  int Rename(const std::string& from, const std::string& to) override {
    if (InvalidName(from) || InvalidName(to)) return kOsPathNotFound;
    int from_fd;
    int rc = HoldExclusive(from, &from_fd);
    if (rc != kOsOk) return rc;
    int to_fd = -1;
    struct stat st;
    struct stat from_st;
    bool same = ::stat(from.c_str(), &from_st) == 0 && ::stat(to.c_str(), &st) == 0 &&
                from_st.st_dev == st.st_dev && from_st.st_ino == st.st_ino;
    if (!same && ::lstat(to.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) rc = kOsAccessDenied;
      else rc = HoldExclusive(to, &to_fd);
    }
    if (rc == kOsOk && ::rename(from.c_str(), to.c_str()) != 0) {
      int e = errno;
      // A missing source was caught above; ENOENT here is the target's folder.
      rc = e == ENOENT ? kOsPathNotFound : MapPathErrno(e, to);
    }
    if (to_fd >= 0) CloseFd(to_fd);
    if (from_fd >= 0) CloseFd(from_fd);
    return rc;
  }

  int ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n,
             std::size_t* done) override {
    *done = 0;
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return kOsInvalidParameter;
    auto* p = static_cast<char*>(buf);
    while (*done < n) {
      ssize_t r = ::pread(f.fd, p + *done, n - *done, static_cast<off_t>(offset + *done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return MapIoErrno(errno);
      }
      if (r == 0) break;  // end of file
      *done += static_cast<std::size_t>(r);
    }
    return kOsOk;
  }

  int WriteAt(Handle h, std::uint64_t offset, const void* buf, std::size_t n,
              std::size_t* done) override {
    *done = 0;
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    if (f.read_only) return kOsAccessDenied;
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return kOsInvalidParameter;
    auto* p = static_cast<const char*>(buf);
    while (*done < n) {
      ssize_t r = ::pwrite(f.fd, p + *done, n - *done, static_cast<off_t>(offset + *done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return MapIoErrno(errno);
      }
      if (r == 0) return kOsDiskFull;
      *done += static_cast<std::size_t>(r);
    }
    return kOsOk;
  }

  int Truncate(Handle h, std::uint64_t length) override {
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    if (f.read_only) return kOsAccessDenied;
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return kOsInvalidParameter;
    for (;;) {
      if (::ftruncate(f.fd, static_cast<off_t>(length)) == 0) return kOsOk;
      if (errno != EINTR) return MapIoErrno(errno);
    }
  }

  int Length(Handle h, std::uint64_t* length) override {
    *length = 0;
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return MapIoErrno(errno);
    *length = static_cast<std::uint64_t>(st.st_size);
    return kOsOk;
  }

  int Flush(Handle h) override {
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    if (::fsync(f.fd) != 0) {
      // Some file systems cannot sync a descriptor opened for reading.
      if (errno == EINVAL || errno == EROFS) return kOsOk;
      return MapIoErrno(errno);
    }
    return kOsOk;
  }

  int Lock(Handle h, std::uint64_t start, std::uint64_t length) override {
    return LockCall(h, start, length, true);
  }

  int Unlock(Handle h, std::uint64_t start, std::uint64_t length) override {
    return LockCall(h, start, length, false);
  }

  // One call: F_OFD_GETLK reports a conflicting lock of another open.
  int TestLock(Handle h, std::uint64_t start, std::uint64_t length) override {
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    if (length == 0) return kOsOk;
    if (start >= kShareLockOffset || length > kShareLockOffset - start) return kOsInvalidParameter;
    struct flock fl = MakeLock(f.writable_fd ? F_WRLCK : F_RDLCK, start, length);
    for (;;) {
      if (::fcntl(f.fd, F_OFD_GETLK, &fl) == 0) break;
      if (errno != EINTR) return MapIoErrno(errno);
    }
    return fl.l_type == F_UNLCK ? kOsOk : kOsLockViolation;
  }

  bool FileExists(const std::string& path) override {
    if (InvalidName(path)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool DirectoryExists(const std::string& path) override {
    return !InvalidName(path) && IsDir(path);
  }

  std::int64_t FileSize(const std::string& path) override {
    if (InvalidName(path)) return -1;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
  }

  int CreateDirectory(const std::string& path) override {
    if (InvalidName(path)) return kOsPathNotFound;
    if (::mkdir(path.c_str(), 0777) == 0) return kOsOk;
    int e = errno;
    if (e == ENOENT) return kOsPathNotFound;
    return MapPathErrno(e, path);
  }

  int CopyFile(const std::string& from, const std::string& to) override {
    Handle in;
    OpenOptions ro;
    ro.read_only = true;
    int rc = Open(from, ro, &in);
    if (rc != kOsOk) return rc;
    Handle out;
    rc = Create(to, &out);
    if (rc != kOsOk) {
      Close(in);
      return rc;
    }
    std::string buf(1 << 16, '\0');
    std::uint64_t pos = 0;
    for (;;) {
      std::size_t got = 0, put = 0;
      rc = ReadAt(in, pos, buf.data(), buf.size(), &got);
      if (rc != kOsOk || got == 0) break;
      rc = WriteAt(out, pos, buf.data(), got, &put);
      if (rc != kOsOk) break;
      pos += got;
    }
    Close(in);
    int close_rc = Close(out);
    if (rc == kOsOk) rc = close_rc;
    if (rc != kOsOk) ::unlink(to.c_str());  // never leave a half copy
    return rc;
  }

  bool IsSymbolicLink(const std::string& path) override {
    if (InvalidName(path)) return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  std::string RealPath(const std::string& path) override {
    if (InvalidName(path)) return std::string();
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
  }

  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    if (InvalidName(path)) return kOsPathNotFound;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
      const int e = errno;
      return e == ENOENT ? kOsPathNotFound : MapPathErrno(e, path);
    }
    errno = 0;
    while (const struct dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
      errno = 0;
    }
    const int e = errno;
    ::closedir(d);
    return e == 0 ? kOsOk : MapIoErrno(e);
  }

  void SleepMs(unsigned ms) override {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  std::uint64_t NowMs() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  }

  std::uint64_t ClockSeed() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
            static_cast<std::uint64_t>(ts.tv_nsec)) ^
           (static_cast<std::uint64_t>(::getpid()) << 40);
  }

  std::optional<std::string> GetEnv(const std::string& name) override {
    const char* v = ::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  std::string CurrentDirectory() override {
    std::string buf(256, '\0');
    for (;;) {
      if (::getcwd(buf.data(), buf.size()) != nullptr) {
        buf.resize(std::strlen(buf.c_str()));
        return buf;
      }
      if (errno != ERANGE) return std::string();
      buf.resize(buf.size() * 2);
    }
  }

  int SetCurrentDirectory(const std::string& path) override {
    if (InvalidName(path)) return kOsPathNotFound;
    if (::chdir(path.c_str()) == 0) return kOsOk;
    int e = errno;
    if (e == ENOENT) return kOsPathNotFound;
    return MapPathErrno(e, path);
  }

  DriveType GetDriveType(const std::string& path) override {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') abs = JoinPath(CurrentDirectory(), path);
    auto under = [&](const char* root) {
      std::size_t n = std::strlen(root);
      return abs.compare(0, n, root) == 0 && (abs.size() == n || abs[n] == '/');
    };
    if (under("/media") || under("/run/media")) return DriveType::kRemovable;
    struct statfs sf;
    if (::statfs(abs.c_str(), &sf) != 0) return DriveType::kUnknown;
    switch (static_cast<unsigned long>(sf.f_type)) {
      case 0x6969ul:      // NFS
      case 0xFF534D42ul:  // CIFS
      case 0xFE534D42ul:  // SMB2
      case 0x517Bul:      // SMB
        return DriveType::kRemote;
      case 0x9660ul:      // ISO 9660
      case 0x15013346ul:  // UDF
        return DriveType::kCdRom;
      default:
        return DriveType::kFixed;
    }
  }

 private:
  Handle Register(int fd, bool read_only, bool writable) {
    std::lock_guard<std::mutex> g(mu_);
    ++generation_;
    if (generation_ == 0 || generation_ > 0x7FFFFFFFu) generation_ = 1;
    Handle h = (static_cast<Handle>(generation_) << 32) | static_cast<std::uint32_t>(fd);
    files_[h] = OpenFile{fd, read_only, writable};
    return h;
  }

  bool Find(Handle h, OpenFile* f) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = files_.find(h);
    if (it == files_.end()) return false;
    *f = it->second;
    return true;
  }

  int LockCall(Handle h, std::uint64_t start, std::uint64_t length, bool lock) {
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    if (length == 0) return kOsOk;  // an empty range locks nothing
    // Ranges must stay below the share-mode byte, which is not the caller's.
    if (start >= kShareLockOffset || length > kShareLockOffset - start) return kOsInvalidParameter;
    short type = lock ? (f.writable_fd ? F_WRLCK : F_RDLCK) : F_UNLCK;
    int e = OfdLock(f.fd, type, start, length);
    if (e == 0) return kOsOk;
    if (lock && IsLockBusy(e)) return kOsLockViolation;
    return MapIoErrno(e);
  }

  std::mutex mu_;
  std::unordered_map<Handle, OpenFile> files_;
  std::uint32_t generation_ = 0;
};

// ---- stop requests -----------------------------------------------------------

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_stop_requests = 0;
StopRequestHandler g_on_stop = nullptr;

void OnStopSignal(int sig) {
  // The three signals are blocked while this runs: no other handler call
  // can come between the read and the write.
  const sig_atomic_t earlier = g_stop_requests;
  g_stop_requests = earlier + 1;
  if (earlier == 0) {
    const int saved = errno;
    if (g_on_stop != nullptr) g_on_stop();
    errno = saved;
    return;
  }
  // The second request: end now, as the signal's default action does.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  ::sigprocmask(SIG_UNBLOCK, &self, nullptr);  // blocked while this handler runs
  ::raise(sig);
  ::_exit(128 + sig);  // the default action did not end the process
}

}  // namespace

bool InstallStopRequestHandler(StopRequestHandler on_stop) {
  g_on_stop = on_stop;
  g_stop_requests = 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = &OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);  // one at a time
  // Interrupted calls resume: file calls must not fail because of a request.
  sa.sa_flags = SA_RESTART;
  bool ok = true;
  for (int sig : kStopSignals) ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
  return ok;
}

Os& PlatformOs() {
  static PosixOs* os = new PosixOs();  // never destroyed: used until process end
  return *os;
}

char PathSeparator() { return '/'; }

bool PathsEqual(const std::string& a, const std::string& b) { return a == b; }

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + '/' + name;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8Console() {}

bool ToLocalTime(std::int64_t unix_seconds, LocalTime* out) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return false;
  *out = LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min,         local.tm_sec,      static_cast<int>(local.tm_gmtoff / 60)};
  return true;
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<std::string> ReadLineWithoutEcho() {
  if (!StdinIsTerminal()) return std::nullopt;
  termios old_mode{};
  const bool have_mode = ::tcgetattr(STDIN_FILENO, &old_mode) == 0;
  if (have_mode) {
    termios quiet = old_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (have_mode) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old_mode);
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace isam
