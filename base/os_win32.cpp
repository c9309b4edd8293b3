// The Win32 implementation of the OS layer.
//
// Error numbers are Windows' own (GetLastError), which is the vocabulary of
// the layer; the few calls whose Windows number says something else than the
// layer promises are noted where they are mapped.
//
// Paths are UTF-8 in the program and UTF-16 here. A full path longer than
// the old MAX_PATH limit is passed in its \\?\ form (after Windows has
// resolved "." and ".." and turned "/" into "\"), so long paths work without
// a manifest.
//
// Share modes are Windows' own: a shared open allows others to read and
// write, an open without sharing allows nothing. Neither allows delete, so a
// file held open cannot be deleted, renamed or replaced.
//
// Byte-range locks are LockFileEx locks, exclusive and failing at once. They
// belong to the handle, like the POSIX layer's OFD locks, but differ in two
// ways: they are mandatory (a read or write through another handle of bytes
// locked by this one fails with ERROR_LOCK_VIOLATION, 33), and a lock that
// overlaps one the same handle already holds fails too. Unlock must name the
// exact range that was locked.
//
// Stop requests are Ctrl+C, Ctrl+Break and the console closing (or the
// session ending), through SetConsoleCtrlHandler.
//
// Handles. A handle of this layer is a number of its own (counting up from
// 1), never reused, mapped to the Windows HANDLE; a closed handle is refused
// with ERROR_INVALID_HANDLE.
#include <windows.h>
#include <shellapi.h>

// windows.h names these as macros; the layer's methods carry the same names.
#undef CreateDirectory
#undef CopyFile
#undef SetCurrentDirectory
#undef GetDriveType

#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/os.h"

namespace isam {

namespace {

constexpr DWORD kChunk = 1u << 30;  // largest single ReadFile/WriteFile

// Paths longer than this take the \\?\ form (CreateDirectoryW's limit, the
// lowest of the calls used here).
constexpr std::size_t kShortPathLimit = MAX_PATH - 12;

bool InvalidName(const std::string& path) {
  return path.empty() || path.find('\0') != std::string::npos;
}

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool Widen(const std::string& s, std::wstring* out) {
  out->clear();
  if (s.empty()) return true;
  if (s.size() > INT_MAX) return false;
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                      static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                               out->data(), n) == n;
}

std::string Narrow(const wchar_t* s, std::size_t len) {
  if (len == 0 || len > INT_MAX) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), nullptr, 0, nullptr,
                                      nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Narrow(const std::wstring& s) { return Narrow(s.data(), s.size()); }

// The full path in the form the system resolves ("." and "..", "/" as "\").
std::wstring FullPath(const std::wstring& path) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

bool HasLongPrefix(const std::wstring& p) { return p.rfind(L"\\\\?\\", 0) == 0; }

// The UTF-16 name to hand to the system: short paths as given (relative
// ones stay relative to the current directory), long ones as \\?\ paths.
// 0 or the error to report for a name that cannot be converted.
DWORD SystemPath(const std::string& path, std::wstring* out) {
  if (InvalidName(path)) return ERROR_PATH_NOT_FOUND;
  std::wstring wide;
  if (!Widen(path, &wide)) return ERROR_INVALID_NAME;
  if (HasLongPrefix(wide)) {
    *out = std::move(wide);
    return 0;
  }
  std::wstring full = FullPath(wide);
  if (full.size() < kShortPathLimit) {
    *out = std::move(wide);
  } else if (full.rfind(L"\\\\", 0) == 0) {
    *out = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  } else {
    *out = L"\\\\?\\" + full;
  }
  return 0;
}

// A path in the form the program shows: without the \\?\ prefix.
std::string ProgramPath(const std::wstring& p) {
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + Narrow(p.substr(8));
  if (HasLongPrefix(p)) return Narrow(p.substr(4));
  return Narrow(p);
}

struct OpenFile {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool read_only = false;
};

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

int LastError() {
  const DWORD e = ::GetLastError();
  return e == 0 ? kOsIoError : static_cast<int>(e);
}

DWORD Attributes(const std::string& path) {
  std::wstring w;
  if (SystemPath(path, &w) != 0) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(w.c_str());
}

class Win32Os final : public Os {
 public:
  int Open(const std::string& path, const OpenOptions& opt, Handle* h) override {
    *h = kInvalidHandle;
    std::wstring w;
    if (DWORD e = SystemPath(path, &w)) return static_cast<int>(e);
    const DWORD access = GENERIC_READ | (opt.read_only ? 0 : GENERIC_WRITE);
    const DWORD share = opt.shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    HANDLE f = ::CreateFileW(w.c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return LastError();
    *h = Register(f, opt.read_only);
    return kOsOk;
  }

  int Create(const std::string& path, Handle* h) override {
    *h = kInvalidHandle;
    std::wstring w;
    if (DWORD e = SystemPath(path, &w)) return static_cast<int>(e);
    // Replaces the contents in one step; refused while anyone holds the file.
    HANDLE f = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return LastError();
    *h = Register(f, false);
    return kOsOk;
  }

  int Close(Handle h) override {
    HANDLE f;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = files_.find(h);
      if (it == files_.end()) return kOsInvalidHandle;
      f = it->second.h;
      files_.erase(it);
    }
    return ::CloseHandle(f) ? kOsOk : LastError();
  }

  int Delete(const std::string& path) override {
    std::wstring w;
    if (DWORD e = SystemPath(path, &w)) return static_cast<int>(e);
    return ::DeleteFileW(w.c_str()) ? kOsOk : LastError();
  }

  int Rename(const std::string& from, const std::string& to) override {
    std::wstring wf, wt;
    if (DWORD e = SystemPath(from, &wf)) return static_cast<int>(e);
    if (DWORD e = SystemPath(to, &wt)) return static_cast<int>(e);
    // Only files: a folder of that name is never replaced or moved here.
    const DWORD fa = ::GetFileAttributesW(wf.c_str());
    const DWORD ta = ::GetFileAttributesW(wt.c_str());
    if ((fa != INVALID_FILE_ATTRIBUTES && (fa & FILE_ATTRIBUTE_DIRECTORY)) ||
        (ta != INVALID_FILE_ATTRIBUTES && (ta & FILE_ATTRIBUTE_DIRECTORY))) {
      return kOsAccessDenied;
    }
    if (::MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING)) return kOsOk;
    const int e = LastError();
    // Replacing a target that another open holds is refused as access
    // denied; say what it is.
    if (e == ERROR_ACCESS_DENIED && ta != INVALID_FILE_ATTRIBUTES && HeldElsewhere(wt)) {
      return kOsSharingViolation;
    }
    return e;
  }

  int ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n,
             std::size_t* done) override {
    *done = 0;
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return kOsInvalidParameter;
    auto* p = static_cast<char*>(buf);
    while (*done < n) {
      const std::size_t want = n - *done < kChunk ? n - *done : kChunk;
      OVERLAPPED ov = At(offset + *done);
      DWORD got = 0;
      if (!::ReadFile(f.h, p + *done, static_cast<DWORD>(want), &got, &ov)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_HANDLE_EOF) break;
        return e == 0 ? kOsIoError : static_cast<int>(e);
      }
      if (got == 0) break;  // end of file
      *done += got;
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
      const std::size_t want = n - *done < kChunk ? n - *done : kChunk;
      OVERLAPPED ov = At(offset + *done);
      DWORD put = 0;
      if (!::WriteFile(f.h, p + *done, static_cast<DWORD>(want), &put, &ov)) return LastError();
      if (put == 0) return kOsDiskFull;
      *done += put;
    }
    return kOsOk;
  }

  int Truncate(Handle h, std::uint64_t length) override {
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    if (f.read_only) return kOsAccessDenied;
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return kOsInvalidParameter;
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (::SetFileInformationByHandle(f.h, FileEndOfFileInfo, &eof, sizeof eof)) return kOsOk;
    return LastError();
  }

  int Length(Handle h, std::uint64_t* length) override {
    *length = 0;
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(f.h, &size)) return LastError();
    *length = static_cast<std::uint64_t>(size.QuadPart);
    return kOsOk;
  }

  int Flush(Handle h) override {
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    // A handle without write access has nothing to flush, and Windows
    // refuses to try.
    if (f.read_only) return kOsOk;
    return ::FlushFileBuffers(f.h) ? kOsOk : LastError();
  }

  int Lock(Handle h, std::uint64_t start, std::uint64_t length) override {
    return LockCall(h, start, length, true);
  }

  int Unlock(Handle h, std::uint64_t start, std::uint64_t length) override {
    return LockCall(h, start, length, false);
  }

  bool FileExists(const std::string& path) override {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool DirectoryExists(const std::string& path) override {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::int64_t FileSize(const std::string& path) override {
    std::wstring w;
    if (SystemPath(path, &w) != 0) return -1;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return -1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  int CreateDirectory(const std::string& path) override {
    std::wstring w;
    if (DWORD e = SystemPath(path, &w)) return static_cast<int>(e);
    if (::CreateDirectoryW(w.c_str(), nullptr)) return kOsOk;
    const int e = LastError();
    // One number for "exists" on every platform.
    return e == ERROR_ALREADY_EXISTS ? kOsFileExists : e;
  }

  int CopyFile(const std::string& from, const std::string& to) override {
    // Through the layer's own opens: the source shared, as the engine's
    // other users have it open; the target replaced only when nobody holds
    // it. CopyFileW would refuse a source that others have open for writing.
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
    const int close_rc = Close(out);
    if (rc == kOsOk) rc = close_rc;
    if (rc != kOsOk) Delete(to);  // never leave a half copy
    return rc;
  }

  bool IsSymbolicLink(const std::string& path) override {
    // A symbolic link or a junction: a reparse point that names another path.
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  std::string RealPath(const std::string& path) override {
    std::wstring w;
    if (SystemPath(path, &w) != 0) return std::string();
    // Opened for no access at all, which no share mode refuses; a folder
    // needs backup semantics.
    HANDLE f = ::CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::string();
    std::wstring out(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(f, out.data(), static_cast<DWORD>(out.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= out.size()) {
      out.resize(n + 1);
      n = ::GetFinalPathNameByHandleW(f, out.data(), static_cast<DWORD>(out.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    ::CloseHandle(f);
    if (n == 0 || n >= out.size()) return std::string();
    out.resize(n);
    return ProgramPath(out);
  }

  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    std::wstring w;
    if (DWORD e = SystemPath(path, &w)) return static_cast<int>(e);
    if (!w.empty() && w.back() != L'\\' && w.back() != L'/') w += L'\\';
    w += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW(w.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      const int e = LastError();
      // A folder that is not there (or a file where one is expected).
      return e == ERROR_FILE_NOT_FOUND || e == ERROR_DIRECTORY ? kOsPathNotFound : e;
    }
    do {
      const std::string name = Narrow(found.cFileName, std::wcslen(found.cFileName));
      if (name != "." && name != "..") names->push_back(name);
    } while (::FindNextFileW(find, &found));
    const int e = static_cast<int>(::GetLastError());
    ::FindClose(find);
    return e == ERROR_NO_MORE_FILES ? kOsOk : e;
  }

  void SleepMs(unsigned ms) override { ::Sleep(ms); }

  std::uint64_t NowMs() override { return ::GetTickCount64(); }

  std::uint64_t ClockSeed() override {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return t ^ static_cast<std::uint64_t>(counter.QuadPart) ^
           (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40);
  }

  std::optional<std::string> GetEnv(const std::string& name) override {
    std::wstring w;
    if (InvalidName(name) || !Widen(name, &w)) return std::nullopt;
    ::SetLastError(0);
    DWORD n = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(w.c_str(), value.data(), n);
    if (n >= value.size()) return std::nullopt;  // changed meanwhile
    value.resize(n);
    return Narrow(value);
  }

  std::string CurrentDirectory() override {
    DWORD n = ::GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring dir(n, L'\0');
    n = ::GetCurrentDirectoryW(n, dir.data());
    if (n == 0 || n >= dir.size()) return {};
    dir.resize(n);
    return ProgramPath(dir);
  }

  int SetCurrentDirectory(const std::string& path) override {
    std::wstring w;
    if (DWORD e = SystemPath(path, &w)) return static_cast<int>(e);
    if (::SetCurrentDirectoryW(w.c_str())) return kOsOk;
    const int e = LastError();
    // A folder that is not there is a path not found, as for CreateDirectory.
    return e == ERROR_FILE_NOT_FOUND ? kOsPathNotFound : e;
  }

  DriveType GetDriveType(const std::string& path) override {
    std::wstring w;
    if (SystemPath(path.empty() ? std::string(".") : path, &w) != 0) return DriveType::kUnknown;
    // The root of the volume that holds the path: "C:\", "\\server\share\".
    std::wstring full = FullPath(w);
    std::wstring root(full.size() + 2 > MAX_PATH ? full.size() + 2 : MAX_PATH, L'\0');
    if (!::GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
      return DriveType::kUnknown;
    }
    root.resize(std::wcslen(root.c_str()));
    switch (::GetDriveTypeW(root.c_str())) {
      case DRIVE_REMOVABLE: return DriveType::kRemovable;
      case DRIVE_FIXED: return DriveType::kFixed;
      case DRIVE_REMOTE: return DriveType::kRemote;
      case DRIVE_CDROM: return DriveType::kCdRom;
      case DRIVE_RAMDISK: return DriveType::kRamDisk;
      default: return DriveType::kUnknown;
    }
  }

  SystemVersion GetSystemVersion() override {
    SystemVersion v;
    v.windows = true;
    // GetVersionEx reports 6.2 to programs without a manifest on Windows 8.1
    // and later; ntdll's RtlGetVersion tells the truth.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    bool known = false;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      auto fn = reinterpret_cast<RtlGetVersionFn>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
      known = fn != nullptr && fn(&info) == 0;
    }
    if (!known) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
      known = ::GetVersionExW(&info) != 0;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif
    }
    if (known) {
      v.nt_family = info.dwPlatformId == VER_PLATFORM_WIN32_NT;
      v.major = static_cast<int>(info.dwMajorVersion);
      v.minor = static_cast<int>(info.dwMinorVersion);
    }
    return v;
  }

  bool DesktopCompositionEnabled() override {
    // Loaded for the question only, from the system folder (dwmapi.dll is
    // missing before Vista: composition is then off).
    HMODULE dwm = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dwm == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
      // Windows 7 without the update that knows the flag.
      dwm = ::LoadLibraryW(L"dwmapi.dll");
    }
    if (dwm == nullptr) return false;
    using DwmIsCompositionEnabledFn = HRESULT(WINAPI*)(BOOL*);
    auto fn = reinterpret_cast<DwmIsCompositionEnabledFn>(
        reinterpret_cast<void*>(::GetProcAddress(dwm, "DwmIsCompositionEnabled")));
    BOOL enabled = FALSE;
    const bool on = fn != nullptr && SUCCEEDED(fn(&enabled)) && enabled;
    ::FreeLibrary(dwm);
    return on;
  }

 private:
  Handle Register(HANDLE f, bool read_only) {
    std::lock_guard<std::mutex> g(mu_);
    const Handle h = ++last_;
    files_[h] = OpenFile{f, read_only};
    return h;
  }

  bool Find(Handle h, OpenFile* f) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = files_.find(h);
    if (it == files_.end()) return false;
    *f = it->second;
    return true;
  }

  // Whether some open keeps the file from being opened for deletion.
  static bool HeldElsewhere(const std::wstring& w) {
    HANDLE f = ::CreateFileW(w.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(f);
    return false;
  }

  int LockCall(Handle h, std::uint64_t start, std::uint64_t length, bool lock) {
    OpenFile f;
    if (!Find(h, &f)) return kOsInvalidHandle;
    if (length == 0) return kOsOk;  // an empty range locks nothing
    // Same limits as on POSIX, where the top of the range is the layer's own.
    if (start >= kShareLockOffset || length > kShareLockOffset - start) return kOsInvalidParameter;
    OVERLAPPED ov = At(start);
    const DWORD low = static_cast<DWORD>(length & 0xFFFFFFFFu);
    const DWORD high = static_cast<DWORD>(length >> 32);
    BOOL ok = lock ? ::LockFileEx(f.h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, low,
                                  high, &ov)
                   : ::UnlockFileEx(f.h, 0, low, high, &ov);
    if (ok) return kOsOk;
    const int e = LastError();
    // A lock that another open holds, whatever word the system found for it.
    if (lock && (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING)) return kOsLockViolation;
    return e;
  }

  std::mutex mu_;
  std::unordered_map<Handle, OpenFile> files_;
  Handle last_ = 0;
};

// ---- stop requests -----------------------------------------------------------

std::atomic<int> g_stop_requests{0};
std::atomic<StopRequestHandler> g_on_stop{nullptr};

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // The second request goes on to the system's handler, which ends the
  // process.
  if (g_stop_requests.fetch_add(1) != 0) return FALSE;
  if (StopRequestHandler on_stop = g_on_stop.load()) on_stop();
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    // The console is going away: the process ends when this returns, or a
    // few seconds after the event. That time is the program's, to finish
    // the line in hand and close its files; ending main() ends it sooner.
    ::Sleep(4500);
  }
  return TRUE;
}

}  // namespace

bool InstallStopRequestHandler(StopRequestHandler on_stop) {
  g_on_stop.store(on_stop);
  g_stop_requests.store(0);
  static const bool installed = ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE) != 0;
  return installed;
}

Os& PlatformOs() {
  static Win32Os* os = new Win32Os();  // never destroyed: used until process end
  return *os;
}

char PathSeparator() { return '\\'; }

bool PathsEqual(const std::string& a, const std::string& b) {
  std::wstring wa, wb;
  if (!Widen(a, &wa) || !Widen(b, &wb)) return a == b;
  if (wa.size() > INT_MAX || wb.size() > INT_MAX) return false;
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  // "C:" alone names the drive's current folder, not its root.
  if (last == '\\' || last == '/' || (dir.size() == 2 && last == ':')) return dir + name;
  return dir + '\\' + name;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr || n != argc) {
    if (wide != nullptr) ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(Narrow(wide[i], std::wcslen(wide[i])));
  ::LocalFree(wide);
  return args;
}

void UseUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

bool ToLocalTime(std::int64_t unix_seconds, LocalTime* out) {
  // FILETIME counts 100 ns from 1601; SYSTEMTIME ends with the year 30827.
  constexpr std::int64_t kFrom1601 = 11644473600;
  if (unix_seconds < -kFrom1601 || unix_seconds > 910692730085) return false;
  ULARGE_INTEGER utc;
  utc.QuadPart = static_cast<std::uint64_t>(unix_seconds + kFrom1601) * 10000000u;
  FILETIME utc_ft{utc.LowPart, utc.HighPart}, local_ft;
  SYSTEMTIME utc_st, local_st;
  if (!::FileTimeToSystemTime(&utc_ft, &utc_st) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc_st, &local_st) ||
      !::SystemTimeToFileTime(&local_st, &local_ft)) {
    return false;
  }
  ULARGE_INTEGER local;
  local.LowPart = local_ft.dwLowDateTime;
  local.HighPart = local_ft.dwHighDateTime;
  const std::int64_t offset_100ns =
      static_cast<std::int64_t>(local.QuadPart) - static_cast<std::int64_t>(utc.QuadPart);
  *out = LocalTime{local_st.wYear, local_st.wMonth,  local_st.wDay,
                   local_st.wHour, local_st.wMinute, local_st.wSecond,
                   static_cast<int>(offset_100ns / 600000000)};
  return true;
}

bool StdinIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::optional<std::string> ReadLineWithoutEcho() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(in, &mode)) return std::nullopt;
  ::SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                           ENABLE_PROCESSED_INPUT);
  std::wstring line;
  bool ended = false;
  for (;;) {
    wchar_t buf[256];
    DWORD got = 0;
    if (!::ReadConsoleW(in, buf, 256, &got, nullptr) || got == 0) {
      ended = true;
      break;
    }
    line.append(buf, got);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  ::SetConsoleMode(in, mode);
  const std::size_t end = line.find_first_of(L"\r\n");
  if (end != std::wstring::npos) line.resize(end);
  else if (ended && line.empty()) return std::nullopt;
  return Narrow(line);
}

}  // namespace isam
