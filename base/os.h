// The operating-system layer: every platform call of the project goes
// through here (files, byte-range locks, sleep, clock, environment, current
// directory, drive type, the console). One implementation per platform
// (os_posix.cpp, os_win32.cpp) and a fault-injecting wrapper for tests
// (os_fault.h).
//
// Errors are reported as the suite's operating-system error numbers, which
// the engine maps onto its status codes: Windows' own (GetLastError), onto
// which the POSIX implementation maps errno.
//
// Share modes. An open "without sharing" fails while any other open of the
// file exists (in this process or another), and makes every later open fail
// until it is closed. Windows does this natively; on POSIX it is emulated
// with open-file-description locks on a reserved range far above every
// region the engine locks: each open takes a shared lock on
// kShareLockOffset, an unshared open an exclusive one. Delete, rename and create-or-replace test the same lock and
// refuse a file that another open holds, as Windows does.
//
// Byte-range locks belong to the open file, not to the process (OFD locks
// on POSIX), so closing another handle of the same file keeps them. On
// Windows they are also mandatory: a read or write through another handle
// of bytes locked here fails with kOsLockViolation, and one handle cannot
// lock a range that overlaps one it holds. The engine never asks for that.
#ifndef CHGMST_ISAM_OS_H_
#define CHGMST_ISAM_OS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isam {

// Operating-system error numbers in the vocabulary the engine expects.
enum OsError : int {
  kOsOk = 0,
  kOsFileNotFound = 2,      // no such file
  kOsPathNotFound = 3,      // a folder of the path is missing, or the name is invalid
  kOsTooManyOpenFiles = 4,
  kOsAccessDenied = 5,      // permissions, or a folder where a file is expected
  kOsInvalidHandle = 6,
  kOsNotEnoughMemory = 8,
  kOsInvalidAccess = 12,
  kOsWriteProtect = 19,
  kOsSharingViolation = 32, // the file is open elsewhere in a conflicting share mode
  kOsLockViolation = 33,    // a byte-range lock is held by another open
  kOsDiskFull = 39,
  kOsBadNetPath = 53,
  kOsFileExists = 80,
  kOsInvalidParameter = 87, // a bad offset, length or range
  kOsIoError = 1117,        // any other I/O failure
};

using Handle = std::int64_t;
constexpr Handle kInvalidHandle = -1;

// Reserved offset of the share-mode lock; the engine locks below 2^31.
constexpr std::uint64_t kShareLockOffset = 0x7FFFFFFF00000000ull;

enum class DriveType { kUnknown, kRemovable, kFixed, kRemote, kCdRom, kRamDisk };

// The operating system's version, for the few rules that depend on it.
struct SystemVersion {
  bool windows = false;    // a Windows system
  bool nt_family = false;  // of the NT family
  int major = 0;
  int minor = 0;
};

struct OpenOptions {
  bool read_only = false;  // read access only (the layer still keeps a writable
                           // descriptor where permitted, for exclusive locks)
  bool shared = true;      // false: no other open may exist or be made
};

// A layer that wraps another (os_fault.h, os_count.h) must forward every
// call, also those with a default here: the default is what a platform
// without the call gets, not what the wrapped layer does.
class Os {
 public:
  virtual ~Os() = default;

  // --- files -------------------------------------------------------------
  virtual int Open(const std::string& path, const OpenOptions& opt, Handle* h) = 0;
  // Creates the file, replacing an existing one, read-write, without sharing.
  // Fails with kOsSharingViolation when another open holds the file.
  virtual int Create(const std::string& path, Handle* h) = 0;
  virtual int Close(Handle h) = 0;
  virtual int Delete(const std::string& path) = 0;
  // Replaces `to` when it exists (refused while `from` or `to` is held).
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Reads up to n bytes; *done gets the count actually read (short at EOF).
  virtual int ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n,
                     std::size_t* done) = 0;
  virtual int WriteAt(Handle h, std::uint64_t offset, const void* buf, std::size_t n,
                      std::size_t* done) = 0;
  virtual int Truncate(Handle h, std::uint64_t length) = 0;
  virtual int Length(Handle h, std::uint64_t* length) = 0;
  virtual int Flush(Handle h) = 0;

  // One non-blocking try at an exclusive byte-range lock; kOsLockViolation
  // when another open holds an overlapping lock.
  virtual int Lock(Handle h, std::uint64_t start, std::uint64_t length) = 0;
  virtual int Unlock(Handle h, std::uint64_t start, std::uint64_t length) = 0;
  // Whether Lock would succeed now, leaving nothing locked: kOsOk, or
  // kOsLockViolation when another open holds an overlapping lock. A layer
  // without a test of its own locks and unlocks (two calls).
  virtual int TestLock(Handle h, std::uint64_t start, std::uint64_t length) {
    const int rc = Lock(h, start, length);
    if (rc != kOsOk) return rc;
    return Unlock(h, start, length);
  }

  // --- whole files and folders --------------------------------------------
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Size in bytes, or -1 when the file cannot be examined.
  virtual std::int64_t FileSize(const std::string& path) = 0;
  virtual int CreateDirectory(const std::string& path) = 0;  // one level
  virtual int CopyFile(const std::string& from, const std::string& to) = 0;
  // True when the path itself (not what it points to) is a symbolic link.
  virtual bool IsSymbolicLink(const std::string&) { return false; }
  // The absolute path of an existing file or folder with every symbolic link
  // resolved; empty when it cannot be resolved.
  virtual std::string RealPath(const std::string&) { return std::string(); }
  // The names in a folder, without "." and "..".
  virtual int ListDirectory(const std::string&, std::vector<std::string>* names) {
    names->clear();
    return kOsInvalidAccess;
  }

  // --- process -----------------------------------------------------------
  virtual void SleepMs(unsigned ms) = 0;
  virtual std::uint64_t NowMs() = 0;  // monotonic
  virtual std::uint64_t ClockSeed() = 0;  // wall clock, for seeding generators
  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;
  virtual std::string CurrentDirectory() = 0;
  virtual int SetCurrentDirectory(const std::string& path) = 0;
  virtual DriveType GetDriveType(const std::string& path) = 0;

  // --- system ------------------------------------------------------------
  // Not Windows unless a layer says so; the Windows layer reports its own.
  virtual SystemVersion GetSystemVersion() { return {}; }
  // Windows' desktop composition (DwmIsCompositionEnabled of dwmapi.dll,
  // loaded for the question); false where there is none or the query fails.
  virtual bool DesktopCompositionEnabled() { return false; }
};

// The process-wide layer in use. Defaults to the platform's; tests may
// install a wrapper (and must restore the previous one).
Os& CurrentOs();
Os* SetOs(Os* os);  // returns the previous layer
Os& PlatformOs();

// Requests to stop the program from outside: SIGINT, SIGTERM and SIGHUP on
// POSIX (Ctrl+C, kill, a dropped remote session); Ctrl+C, Ctrl+Break and the
// console window closing on Windows. The first such request calls
// `on_stop`, from a signal context (or a console-control thread): it may
// only store into lock-free atomics. A second request ends the process at
// once, as the signal would without a handler. Installing again replaces
// the callback. Returns false when the platform refused the handler.
using StopRequestHandler = void (*)();
bool InstallStopRequestHandler(StopRequestHandler on_stop);

// A moment as the local clock shows it, and the local offset from UTC then.
struct LocalTime {
  int year = 0, month = 0, day = 0;  // month and day from 1
  int hour = 0, minute = 0, second = 0;
  int utc_offset_minutes = 0;  // east of Greenwich positive: +0700 is 420
};
// `unix_seconds` (seconds since 1970-01-01 00:00 UTC) in local time; false
// when the system cannot convert it.
bool ToLocalTime(std::int64_t unix_seconds, LocalTime* out);

// English text of an operating-system error number.
std::string OsErrorText(int error);

// Native path separator and helpers that know about it.
char PathSeparator();
std::string JoinPath(const std::string& dir, const std::string& name);
// Whether two paths name the same file as the file system compares names:
// byte for byte on POSIX, without case on Windows.
bool PathsEqual(const std::string& a, const std::string& b);

// --- the command line and the console --------------------------------------
// The program's arguments as UTF-8 text. Windows hands main() its arguments
// in the ANSI code page; there the wide command line is read instead.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Makes the console show and take UTF-8 text (Windows' console code pages;
// nothing to do elsewhere). Once, at program start.
void UseUtf8Console();
// Whether stdin, or stderr, is a terminal (a console on Windows).
bool StdinIsTerminal();
bool StderrIsTerminal();
// One line typed on the terminal without echo, without its end; nullopt
// when stdin is no terminal or ends.
std::optional<std::string> ReadLineWithoutEcho();

}  // namespace isam

#endif  // CHGMST_ISAM_OS_H_
