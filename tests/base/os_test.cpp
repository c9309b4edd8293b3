// The OS layer of the platform: share modes within and across processes,
// refusal of delete/rename/create on held files, byte-range locks that
// belong to the open file, and the error numbers of the suite's vocabulary.
// The POSIX layer emulates what Windows does natively; the cases below hold
// for both, and each platform's own rules follow at the end.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#undef CreateDirectory
#undef CopyFile
#undef SetCurrentDirectory
#undef GetDriveType
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/os.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"

namespace isam {
namespace {

using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Another process holding `file` as os_child does: "open PATH ro|rw
// shared|unshared" or "lock PATH START LENGTH". Ready() is the layer's result
// there; the child keeps the file until Wait().
class Holder {
 public:
  explicit Holder(const std::vector<std::string>& args) : child_(OS_CHILD, args) {}
  int Ready() {
    const std::string line = child_.ReadLine();
    return line.empty() || line[0] == '<' ? -1 : std::stoi(line);
  }
  int Wait() { return child_.Wait(); }

 private:
  ChildProcess child_;
};

OpenOptions Opts(bool read_only, bool shared) {
  OpenOptions o;
  o.read_only = read_only;
  o.shared = shared;
  return o;
}

class OsTest : public ::testing::Test {
 protected:
  Os& os = PlatformOs();
  ScratchDir dir;
  std::string file = dir.File("DATA.DAT");
  void SetUp() override { WriteFile(file, "0123456789"); }
};

TEST_F(OsTest, ShareModesBetweenHandles) {
  struct Case {
    OpenOptions first, second;
    int expect;
  } cases[] = {
      {Opts(false, true), Opts(false, true), kOsOk},
      {Opts(true, true), Opts(false, true), kOsOk},
      {Opts(false, true), Opts(false, false), kOsSharingViolation},
      {Opts(true, true), Opts(false, false), kOsSharingViolation},
      {Opts(false, false), Opts(false, true), kOsSharingViolation},
      {Opts(false, false), Opts(true, true), kOsSharingViolation},
      {Opts(false, false), Opts(false, false), kOsSharingViolation},
      {Opts(true, false), Opts(true, true), kOsSharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first ro=" << c.first.read_only << " shared=" << c.first.shared
                                    << ", second ro=" << c.second.read_only
                                    << " shared=" << c.second.shared);
    Handle a, b;
    ASSERT_EQ(os.Open(file, c.first, &a), kOsOk);
    EXPECT_EQ(os.Open(file, c.second, &b), c.expect);
    if (c.expect == kOsOk) {
      EXPECT_EQ(os.Close(b), kOsOk);
    } else {
      EXPECT_EQ(b, kInvalidHandle);
    }
    EXPECT_EQ(os.Close(a), kOsOk);
    // Once the first is closed the second open always succeeds.
    ASSERT_EQ(os.Open(file, c.second, &b), kOsOk);
    EXPECT_EQ(os.Close(b), kOsOk);
  }
}

TEST_F(OsTest, HeldFileCannotBeDeletedRenamedOrReplaced) {
  std::string other = dir.File("OTHER.DAT");
  for (OpenOptions holder : {Opts(false, true), Opts(true, true), Opts(false, false)}) {
    SCOPED_TRACE(testing::Message() << "holder ro=" << holder.read_only << " shared=" << holder.shared);
    Handle h;
    ASSERT_EQ(os.Open(file, holder, &h), kOsOk);
    EXPECT_EQ(os.Delete(file), kOsSharingViolation);
    EXPECT_EQ(os.Rename(file, other), kOsSharingViolation);
    WriteFile(other, "other");
    EXPECT_EQ(os.Rename(other, file), kOsSharingViolation) << "rename over a held file";
    Handle c;
    EXPECT_EQ(os.Create(file, &c), kOsSharingViolation);
    EXPECT_EQ(os.CopyFile(other, file), kOsSharingViolation);
    // Nothing happened to the held file (an unshared open on Windows lets
    // nobody read it meanwhile), nor to the other one.
    EXPECT_EQ(os.Close(h), kOsOk);
    EXPECT_EQ(ReadFile(file), "0123456789");
    EXPECT_EQ(ReadFile(other), "other");
    ASSERT_EQ(os.Delete(other), kOsOk);
  }
  // Released: every operation works.
  Handle c;
  ASSERT_EQ(os.Create(file, &c), kOsOk);
  std::uint64_t len = 99;
  EXPECT_EQ(os.Length(c, &len), kOsOk);
  EXPECT_EQ(len, 0u) << "create replaces the contents";
  EXPECT_EQ(os.Close(c), kOsOk);
  EXPECT_EQ(os.Rename(file, other), kOsOk);
  EXPECT_FALSE(os.FileExists(file));
  EXPECT_EQ(os.Delete(other), kOsOk);
  EXPECT_FALSE(os.FileExists(other));
}

TEST_F(OsTest, RenameReplacesAFreeTarget) {
  std::string other = dir.File("OTHER.DAT");
  WriteFile(other, "old");
  ASSERT_EQ(os.Rename(file, other), kOsOk);
  EXPECT_EQ(ReadFile(other), "0123456789");
  EXPECT_FALSE(os.FileExists(file));
  EXPECT_EQ(os.Rename(other, other), kOsOk);  // onto itself: nothing to refuse
}

TEST_F(OsTest, ShareModesAcrossProcesses) {
  for (bool child_shared : {true, false}) {
    SCOPED_TRACE(child_shared ? "child holds shared" : "child holds unshared");
    Holder child({"open", file, "rw", child_shared ? "shared" : "unshared"});
    ASSERT_EQ(child.Ready(), kOsOk);
    Handle h;
    int shared_open = os.Open(file, Opts(true, true), &h);
    EXPECT_EQ(shared_open, child_shared ? kOsOk : kOsSharingViolation);
    if (shared_open == kOsOk) os.Close(h);
    EXPECT_EQ(os.Open(file, Opts(false, false), &h), kOsSharingViolation);
    EXPECT_EQ(os.Delete(file), kOsSharingViolation);
    EXPECT_EQ(os.Rename(file, dir.File("X.DAT")), kOsSharingViolation);
    EXPECT_EQ(os.Create(file, &h), kOsSharingViolation);
    EXPECT_EQ(child.Wait(), kOsOk);
    EXPECT_EQ(ReadFile(file), "0123456789");
    // The child's exit released its open.
    ASSERT_EQ(os.Open(file, Opts(false, false), &h), kOsOk);
    EXPECT_EQ(os.Close(h), kOsOk);
  }
}

TEST_F(OsTest, ByteRangeLocksBelongToTheOpenFile) {
  Handle a, b, c;
  ASSERT_EQ(os.Open(file, Opts(false, true), &a), kOsOk);
  ASSERT_EQ(os.Open(file, Opts(false, true), &b), kOsOk);
  ASSERT_EQ(os.Open(file, Opts(true, true), &c), kOsOk);
  ASSERT_EQ(os.Lock(a, 100, 10), kOsOk);
  // Far beyond the end of the file, at the engine's highest regions (side
  // by side: one handle never holds overlapping ranges on Windows).
  ASSERT_EQ(os.Lock(a, 2147418113u, 65534), kOsOk);
  ASSERT_EQ(os.Lock(a, 2147483647u, 1), kOsOk);
  EXPECT_EQ(os.Lock(b, 105, 1), kOsLockViolation);
  EXPECT_EQ(os.Lock(b, 2147483647u, 1), kOsLockViolation);
  EXPECT_EQ(os.Lock(b, 110, 5), kOsOk) << "adjacent range is free";
  // A test sees what a lock would meet, and takes nothing: a free range
  // stays free for the others.
  EXPECT_EQ(os.TestLock(b, 100, 10), kOsLockViolation);
  EXPECT_EQ(os.TestLock(b, 2147483647u, 1), kOsLockViolation);
  EXPECT_EQ(os.TestLock(b, 120, 4), kOsOk);
  EXPECT_EQ(os.Lock(a, 120, 4), kOsOk);
  EXPECT_EQ(os.Unlock(a, 120, 4), kOsOk);
#ifdef _WIN32
  // Windows tests by locking and unlocking, and one handle cannot lock a
  // range that overlaps its own (the engine tests only ranges it does not
  // hold).
  EXPECT_EQ(os.TestLock(a, 100, 10), kOsLockViolation);
#else
  EXPECT_EQ(os.TestLock(a, 100, 10), kOsOk) << "the own lock is no conflict";
#endif
  // Closing another descriptor of the same file in this process keeps a's
  // locks (classic fcntl locks would vanish here).
  EXPECT_EQ(os.Close(c), kOsOk);
  EXPECT_EQ(os.Lock(b, 100, 1), kOsLockViolation);
  std::uint64_t len = 0;
  EXPECT_EQ(os.Length(a, &len), kOsOk);
  EXPECT_EQ(len, 10u) << "a lock beyond the end does not grow the file";
  EXPECT_EQ(os.Unlock(a, 100, 10), kOsOk);
  EXPECT_EQ(os.Lock(b, 100, 1), kOsOk);
  // Closing a handle releases its locks.
  EXPECT_EQ(os.Close(a), kOsOk);
  EXPECT_EQ(os.Lock(b, 2147483647u, 1), kOsOk);
  EXPECT_EQ(os.Close(b), kOsOk);
}

TEST_F(OsTest, ExclusiveLocksOnReadOnlyOpens) {
  Handle a, b;
  ASSERT_EQ(os.Open(file, Opts(true, true), &a), kOsOk);
  ASSERT_EQ(os.Open(file, Opts(true, true), &b), kOsOk);
  ASSERT_EQ(os.Lock(a, 3, 1), kOsOk);
  EXPECT_EQ(os.Lock(b, 3, 1), kOsLockViolation) << "two readers exclude each other";
  // The layer still refuses to change the file through a read-only handle.
  std::size_t done = 7;
  EXPECT_EQ(os.WriteAt(a, 0, "x", 1, &done), kOsAccessDenied);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(os.Truncate(a, 0), kOsAccessDenied);
  EXPECT_EQ(ReadFile(file), "0123456789");
  os.Close(a);
  os.Close(b);
}

TEST_F(OsTest, LocksAcrossProcesses) {
  Holder child({"lock", file, "1000", "50"});
  ASSERT_EQ(child.Ready(), kOsOk);
  Handle h;
  ASSERT_EQ(os.Open(file, Opts(false, true), &h), kOsOk);
  EXPECT_EQ(os.Lock(h, 1049, 1), kOsLockViolation);
  EXPECT_EQ(os.Lock(h, 1050, 1), kOsOk);
  EXPECT_EQ(child.Wait(), kOsOk);
  EXPECT_EQ(os.Lock(h, 1000, 50), kOsOk);
  os.Close(h);
}

TEST_F(OsTest, ReadWriteTruncateAndLength) {
  Handle h;
  ASSERT_EQ(os.Open(file, Opts(false, true), &h), kOsOk);
  std::size_t done = 0;
  ASSERT_EQ(os.WriteAt(h, 20, "AB", 2, &done), kOsOk);
  EXPECT_EQ(done, 2u);
  std::uint64_t len = 0;
  ASSERT_EQ(os.Length(h, &len), kOsOk);
  EXPECT_EQ(len, 22u);
  char buf[16] = {};
  ASSERT_EQ(os.ReadAt(h, 8, buf, 16, &done), kOsOk);
  EXPECT_EQ(done, 14u) << "short at the end of the file, without an error";
  EXPECT_EQ(std::string(buf, 14), std::string("89") + std::string(10, '\0') + "AB");
  ASSERT_EQ(os.ReadAt(h, 100, buf, 4, &done), kOsOk);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(os.Truncate(h, 4), kOsOk);
  ASSERT_EQ(os.Flush(h), kOsOk);
  EXPECT_EQ(os.Close(h), kOsOk);
  EXPECT_EQ(ReadFile(file), "0123");
}

TEST_F(OsTest, ClosedHandlesAreInvalid) {
  Handle h, again;
  ASSERT_EQ(os.Open(file, Opts(false, true), &h), kOsOk);
  ASSERT_EQ(os.Close(h), kOsOk);
  // The descriptor number is reused by the next open; the old handle is not.
  ASSERT_EQ(os.Open(file, Opts(false, true), &again), kOsOk);
  char buf[4];
  std::size_t done;
  std::uint64_t len;
  EXPECT_NE(again, h);
  EXPECT_EQ(os.ReadAt(h, 0, buf, 4, &done), kOsInvalidHandle);
  EXPECT_EQ(os.WriteAt(h, 0, buf, 4, &done), kOsInvalidHandle);
  EXPECT_EQ(os.Length(h, &len), kOsInvalidHandle);
  EXPECT_EQ(os.Lock(h, 0, 1), kOsInvalidHandle);
  EXPECT_EQ(os.Flush(h), kOsInvalidHandle);
  EXPECT_EQ(os.Close(h), kOsInvalidHandle);
  EXPECT_EQ(os.Close(kInvalidHandle), kOsInvalidHandle);
  EXPECT_EQ(os.Close(again), kOsOk);
}

TEST_F(OsTest, PathErrorsMapOntoTheSuiteNumbers) {
  ASSERT_EQ(os.CreateDirectory(dir.File("SUB")), kOsOk);
#ifdef _WIN32
  // Windows' own number for a name it cannot take, which differs between
  // its versions (and Wine): only that it fails is checked.
  const int kBadName = -1;
#else
  const int kBadName = kOsPathNotFound;
#endif
  auto expect_error = [](int got, int want) {
    if (want == -1) {
      EXPECT_NE(got, kOsOk);
    } else {
      EXPECT_EQ(got, want);
    }
  };
  struct Case {
    const char* what;
    std::string path;
    int open, create, remove;
  } cases[] = {
      {"missing file", dir.File("NONE.DAT"), kOsFileNotFound, kOsOk, kOsFileNotFound},
      {"missing folder", dir.File("NODIR/A.DAT"), kOsPathNotFound, kOsPathNotFound, kOsPathNotFound},
      {"file used as folder", file + "/A.DAT", kOsPathNotFound, kOsPathNotFound, kOsPathNotFound},
      {"empty name", "", kOsPathNotFound, kOsPathNotFound, kOsPathNotFound},
      {"embedded NUL", std::string("A\0B", 3), kOsPathNotFound, kOsPathNotFound, kOsPathNotFound},
      {"over-long name", dir.File(std::string(300, 'N')), kBadName, kBadName, kBadName},
      {"a folder", dir.File("SUB"), kOsAccessDenied, kOsAccessDenied, kOsAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle h;
    expect_error(os.Open(c.path, Opts(false, true), &h), c.open);
    expect_error(os.Open(c.path, Opts(true, true), &h), c.open);
    expect_error(os.Delete(c.path), c.remove);
    int created = os.Create(c.path, &h);
    expect_error(created, c.create);
    if (created == kOsOk) {
      os.Close(h);
      EXPECT_EQ(os.Delete(c.path), kOsOk);
    }
  }
  EXPECT_EQ(os.CreateDirectory(dir.File("SUB")), kOsFileExists);
  EXPECT_EQ(os.CreateDirectory(dir.File("NODIR/SUB")), kOsPathNotFound);
  EXPECT_EQ(os.Rename(dir.File("NONE.DAT"), dir.File("B.DAT")), kOsFileNotFound);
  EXPECT_EQ(os.Rename(file, dir.File("NODIR/B.DAT")), kOsPathNotFound);
  EXPECT_EQ(os.CopyFile(dir.File("NONE.DAT"), dir.File("B.DAT")), kOsFileNotFound);
  EXPECT_FALSE(os.FileExists(dir.File("B.DAT")));
  EXPECT_EQ(os.SetCurrentDirectory(dir.File("NODIR")), kOsPathNotFound);
}

// Folder listings, real paths and symbolic links, which the output files'
// guards and the undo files rely on.
TEST_F(OsTest, ListingsRealPathsAndLinks) {
  const std::string thai = "\xE0\xB8\x97\xE0\xB8\x94.DAT";
  ASSERT_EQ(os.CreateDirectory(dir.File("SUB")), kOsOk);
  WriteFile(dir.File(thai), "x");
  WriteFile(dir.File("SUB/INNER.DAT"), "y");
  std::vector<std::string> names{"stale"};
  ASSERT_EQ(os.ListDirectory(dir.path(), &names), kOsOk);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DATA.DAT", "SUB", thai}));
  ASSERT_EQ(os.ListDirectory(dir.File("SUB"), &names), kOsOk);
  EXPECT_EQ(names, std::vector<std::string>{"INNER.DAT"});
  EXPECT_EQ(os.ListDirectory(dir.File("NONE"), &names), kOsPathNotFound);
  EXPECT_TRUE(names.empty());
  EXPECT_NE(os.ListDirectory(file, &names), kOsOk) << "a file is no folder";

  // The real path: absolute, "." and ".." resolved, the same for every way
  // of naming the file; empty for what does not exist.
  const std::string real_dir = os.RealPath(dir.path());
  ASSERT_FALSE(real_dir.empty());
  EXPECT_EQ(os.RealPath(dir.File("SUB/../DATA.DAT")), JoinPath(real_dir, "DATA.DAT"));
  EXPECT_EQ(os.RealPath(dir.File("./SUB")), JoinPath(real_dir, "SUB"));
  EXPECT_EQ(os.RealPath(dir.File(thai)), JoinPath(real_dir, thai));
  EXPECT_EQ(os.RealPath(dir.File("NONE.DAT")), "");
  EXPECT_FALSE(os.IsSymbolicLink(file));
  EXPECT_FALSE(os.IsSymbolicLink(dir.File("SUB")));
  EXPECT_FALSE(os.IsSymbolicLink(dir.File("NONE.DAT")));

  // Windows makes symbolic links only for administrators or in developer
  // mode (and Wine not at all): there the link cases are left out.
  std::error_code no_link;
  std::filesystem::create_symlink(testing_support::TextPath(file),
                                  testing_support::TextPath(dir.File("LINK.DAT")), no_link);
  if (no_link) {
    std::printf("no symbolic link here (%s): those cases are left out\n", no_link.message().c_str());
    return;
  }
  EXPECT_TRUE(os.IsSymbolicLink(dir.File("LINK.DAT")));
  EXPECT_TRUE(os.FileExists(dir.File("LINK.DAT"))) << "what it points to";
  EXPECT_EQ(os.RealPath(dir.File("LINK.DAT")), JoinPath(real_dir, "DATA.DAT"));
  std::filesystem::remove(testing_support::TextPath(file));
  EXPECT_TRUE(os.IsSymbolicLink(dir.File("LINK.DAT"))) << "a link to nothing";
  EXPECT_EQ(os.RealPath(dir.File("LINK.DAT")), "");
}

// A lock that overlaps one the same handle holds: POSIX merges it into the
// held range, Windows refuses it. The engine never asks for one.
TEST_F(OsTest, OverlappingLocksOnOneHandle) {
  Handle a;
  ASSERT_EQ(os.Open(file, Opts(false, true), &a), kOsOk);
  ASSERT_EQ(os.Lock(a, 100, 10), kOsOk);
#ifdef _WIN32
  EXPECT_EQ(os.Lock(a, 105, 1), kOsLockViolation);
#else
  EXPECT_EQ(os.Lock(a, 105, 1), kOsOk);
#endif
  EXPECT_EQ(os.Lock(a, 110, 1), kOsOk) << "adjacent range";
  os.Close(a);
}

#ifdef _WIN32

// True under Wine, which does not enforce mandatory locks.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(OsTest, TooManyOpenFilesMapsToFour) {
  GTEST_SKIP() << "Windows has no per-process limit on open handles to lower for a test";
}

// The read-only attribute: no open for writing, no create over it; opens for
// reading and their locks work, and an unshared one keeps others out.
TEST_F(OsTest, PermissionsAndReadOnlyFiles) {
  const std::wstring w = testing_support::TextPath(file).wstring();
  ASSERT_TRUE(::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE probe = ::CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    ::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "the read-only attribute is not enforced here (Wine run by root)";
  }
  Handle h, ro1, ro2;
  EXPECT_EQ(os.Open(file, Opts(false, true), &h), kOsAccessDenied);
  EXPECT_EQ(os.Create(file, &h), kOsAccessDenied);
  ASSERT_EQ(os.Open(file, Opts(true, true), &ro1), kOsOk);
  ASSERT_EQ(os.Open(file, Opts(true, true), &ro2), kOsOk);
  EXPECT_EQ(os.Lock(ro1, 0, 1), kOsOk);
  EXPECT_EQ(os.Lock(ro2, 0, 1), kOsLockViolation) << "exclusive also on read-only handles";
  os.Close(ro2);
  EXPECT_EQ(os.Open(file, Opts(true, false), &ro2), kOsSharingViolation);
  os.Close(ro1);
  ASSERT_EQ(os.Open(file, Opts(true, false), &ro2), kOsOk);
  EXPECT_EQ(os.Open(file, Opts(true, true), &ro1), kOsSharingViolation);
  os.Close(ro2);
  ::SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Windows' byte-range locks are mandatory: bytes another handle has locked
// can be neither read nor written through this one (error 33, which the
// engine takes for a lock).
TEST_F(OsTest, LockedBytesCannotBeReadThroughAnotherHandle) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not enforce mandatory byte-range locks";
  Handle a, b;
  ASSERT_EQ(os.Open(file, Opts(false, true), &a), kOsOk);
  ASSERT_EQ(os.Open(file, Opts(false, true), &b), kOsOk);
  ASSERT_EQ(os.Lock(a, 2, 4), kOsOk);
  char buf[10];
  std::size_t done = 0;
  EXPECT_EQ(os.ReadAt(b, 0, buf, 10, &done), kOsLockViolation);
  EXPECT_EQ(os.WriteAt(b, 4, "x", 1, &done), kOsLockViolation);
  EXPECT_EQ(os.ReadAt(b, 6, buf, 4, &done), kOsOk) << "outside the locked range";
  EXPECT_EQ(os.ReadAt(a, 0, buf, 10, &done), kOsOk) << "the holder reads its own range";
  os.Close(a);
  os.Close(b);
}

// Paths: UTF-8 names (Thai), either separator, any case, and paths longer
// than the old 260-character limit.
TEST_F(OsTest, NamesSeparatorsCaseAndLongPaths) {
  const std::string thai = dir.File("\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A.DAT");
  Handle h;
  ASSERT_EQ(os.Create(thai, &h), kOsOk);
  os.Close(h);
  EXPECT_TRUE(os.FileExists(thai));
  EXPECT_TRUE(std::filesystem::exists(testing_support::TextPath(thai)));
  EXPECT_EQ(os.Delete(thai), kOsOk);

  std::string slashed = file;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  for (const std::string& name : {slashed, dir.File("data.dat"), dir.path() + "/Data.Dat"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(os.Open(name, Opts(true, true), &h), kOsOk);
    os.Close(h);
    EXPECT_EQ(os.FileSize(name), 10);
  }

  std::string deep = dir.path();
  for (int i = 0; deep.size() < 300; ++i) {
    deep = JoinPath(deep, "FOLDER" + std::to_string(i) + std::string(30, 'x'));
    ASSERT_EQ(os.CreateDirectory(deep), kOsOk) << deep.size();
  }
  const std::string long_file = JoinPath(deep, "ICFILE01.DAT");
  ASSERT_EQ(os.Create(long_file, &h), kOsOk);
  std::size_t done = 0;
  EXPECT_EQ(os.WriteAt(h, 0, "abc", 3, &done), kOsOk);
  os.Close(h);
  EXPECT_TRUE(os.DirectoryExists(deep));
  EXPECT_EQ(os.FileSize(long_file), 3);
  EXPECT_EQ(os.Rename(long_file, long_file + "~"), kOsOk);
  EXPECT_EQ(os.CopyFile(long_file + "~", long_file), kOsOk);
  EXPECT_EQ(os.Delete(long_file + "~"), kOsOk);
  EXPECT_EQ(os.Delete(long_file), kOsOk);
}

TEST(OsPathTest, JoinAndSeparator) {
  EXPECT_EQ(PathSeparator(), '\\');
  EXPECT_EQ(JoinPath("D:\\ACC", "SAMPLE"), "D:\\ACC\\SAMPLE");
  EXPECT_EQ(JoinPath("D:\\ACC\\", "SAMPLE"), "D:\\ACC\\SAMPLE");
  EXPECT_EQ(JoinPath("D:/ACC/", "SAMPLE"), "D:/ACC/SAMPLE");
  EXPECT_EQ(JoinPath("C:\\", "ICFILE01"), "C:\\ICFILE01");
  EXPECT_EQ(JoinPath("C:", "ICFILE01"), "C:ICFILE01");
  EXPECT_EQ(JoinPath("", "ICFILE01"), "ICFILE01");
  EXPECT_EQ(JoinPath("tmp.Ab12", "ICFILE01.DAT"), "tmp.Ab12\\ICFILE01.DAT");
}

TEST(OsSystemTest, VersionCompositionAndDrives) {
  Os& os = PlatformOs();
  const SystemVersion v = os.GetSystemVersion();
  EXPECT_TRUE(v.windows);
  EXPECT_TRUE(v.nt_family);
  EXPECT_GE(v.major, 6) << "Vista or later";
  (void)os.DesktopCompositionEnabled();  // asked of dwmapi.dll; either answer
  EXPECT_EQ(os.GetDriveType("C:\\"), DriveType::kFixed);
  EXPECT_EQ(os.GetDriveType("C:\\windows"), DriveType::kFixed) << "the drive of a folder";
}

#else  // POSIX

TEST_F(OsTest, TooManyOpenFilesMapsToFour) {
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<Handle> held;
  int rc = kOsOk;
  for (int i = 0; i < 64 && rc == kOsOk; ++i) {
    Handle h;
    rc = os.Open(file, Opts(true, true), &h);
    if (rc == kOsOk) held.push_back(h);
  }
  for (Handle h : held) os.Close(h);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(rc, kOsTooManyOpenFiles);
}

TEST_F(OsTest, PermissionsAndReadOnlyFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  Handle h, ro1, ro2;
  EXPECT_EQ(os.Open(file, Opts(false, true), &h), kOsAccessDenied);
  EXPECT_EQ(os.Create(file, &h), kOsAccessDenied);
  ASSERT_EQ(os.Open(file, Opts(true, true), &ro1), kOsOk);
  ASSERT_EQ(os.Open(file, Opts(true, true), &ro2), kOsOk);
  // Without a writable descriptor the lock is shared: it still succeeds.
  EXPECT_EQ(os.Lock(ro1, 0, 1), kOsOk);
  os.Close(ro2);
  // An unshared open is refused while another open exists.
  EXPECT_EQ(os.Open(file, Opts(true, false), &ro2), kOsSharingViolation);
  os.Close(ro1);
  // Alone it succeeds; without write permission it cannot hold an exclusive
  // lock, so it does not keep later opens out.
  ASSERT_EQ(os.Open(file, Opts(true, false), &ro2), kOsOk);
  os.Close(ro2);
}

TEST_F(OsTest, LockedBytesCannotBeReadThroughAnotherHandle) {
  GTEST_SKIP() << "POSIX byte-range locks are advisory; only Windows enforces them on reads";
}

TEST(OsPathTest, JoinAndSeparator) {
  EXPECT_EQ(PathSeparator(), '/');
  EXPECT_EQ(JoinPath("/data", "ICFILE01"), "/data/ICFILE01");
  EXPECT_EQ(JoinPath("/data/", "ICFILE01"), "/data/ICFILE01");
  EXPECT_EQ(JoinPath("", "ICFILE01"), "ICFILE01");
  EXPECT_EQ(JoinPath("tmp.Ab12", "ICFILE01.DAT"), "tmp.Ab12/ICFILE01.DAT");
}

TEST(OsSystemTest, VersionCompositionAndDrives) {
  Os& os = PlatformOs();
  EXPECT_FALSE(os.GetSystemVersion().windows);
  EXPECT_FALSE(os.DesktopCompositionEnabled());
  EXPECT_EQ(os.GetDriveType("/media/usb/DATA"), DriveType::kRemovable);
  EXPECT_EQ(os.GetDriveType("/run/media/u/stick"), DriveType::kRemovable);
}

#endif

TEST(OsProcessTest, DirectoryClockAndEnvironment) {
  Os& os = PlatformOs();
  ScratchDir dir;
  std::string before = os.CurrentDirectory();
  ASSERT_EQ(os.SetCurrentDirectory(dir.path()), kOsOk);
  EXPECT_EQ(os.CurrentDirectory(), dir.path());
  ASSERT_EQ(os.SetCurrentDirectory(before), kOsOk);
  std::uint64_t t0 = os.NowMs();
  os.SleepMs(20);
  EXPECT_GE(os.NowMs(), t0 + 10);  // Windows' tick is coarse
  testing_support::SetEnv("CHGMST_OS_TEST_VAR", "value \xE0\xB8\x97");
  EXPECT_EQ(os.GetEnv("CHGMST_OS_TEST_VAR"), std::optional<std::string>("value \xE0\xB8\x97"));
  testing_support::SetEnv("CHGMST_OS_TEST_VAR", "");
  EXPECT_EQ(os.GetEnv("CHGMST_OS_TEST_VAR"), std::optional<std::string>(""));
  testing_support::UnsetEnv("CHGMST_OS_TEST_VAR");
  EXPECT_EQ(os.GetEnv("CHGMST_OS_TEST_VAR"), std::nullopt);
  EXPECT_NE(os.GetDriveType(dir.path()), DriveType::kRemovable);
  EXPECT_NE(os.GetDriveType(dir.path()), DriveType::kUnknown);
  EXPECT_EQ(os.FileSize(dir.path()), -1);
  EXPECT_TRUE(os.DirectoryExists(dir.path()));
  EXPECT_FALSE(os.FileExists(dir.path()));
}

// In a child process (os_child stop): the first stop request calls the
// handler and the process goes on; the second ends it as the request does
// without a handler. POSIX: any of the three signals. Windows: Ctrl+C and
// Ctrl+Break, sent to the child's own console.
TEST(OsLayerTest, StopRequestCallsTheHandlerOnceThenEndsTheProcess) {
#ifdef _WIN32
  // The system's own handler ends the process with STATUS_CONTROL_C_EXIT;
  // Wine's with 0.
  const int ended_by_system = UnderWine() ? 0 : static_cast<int>(0xC000013A);
  const std::vector<std::pair<std::string, int>> requests = {{"ctrl-c", ended_by_system},
                                                             {"ctrl-break", ended_by_system}};
#else
  const std::vector<std::pair<std::string, int>> requests = {
      {std::to_string(SIGINT), 128 + SIGINT},
      {std::to_string(SIGTERM), 128 + SIGTERM},
      {std::to_string(SIGHUP), 128 + SIGHUP}};
#endif
  int sent = 0;
  for (const auto& [request, ended] : requests) {
    SCOPED_TRACE(request);
    ChildProcess child(OS_CHILD, {"stop", request});
    const int code = child.Wait();
    if (code == 13) {
      // Wine sends Ctrl+Break to no console of a child whose output is a pipe.
      std::printf("%s: the system could not send it here\n", request.c_str());
      continue;
    }
    ++sent;
    EXPECT_EQ(code, ended) << child.Output() << child.Errors();
    EXPECT_EQ(child.Output(), "handled once\n");
  }
  if (sent == 0) GTEST_SKIP() << "the system sends no stop request to a child here";
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = static_cast<int>(y - era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Local time: the fields less the offset give the moment back, around a
// leap day and far from 1970; under a fixed zone (POSIX, where TZ sets it),
// exactly its clock and offset.
TEST(OsProcessTest, LocalTimeOfAMoment) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const std::int64_t t : {std::int64_t{0}, std::int64_t{951782400}, std::int64_t{951868799},
                               std::int64_t{1700000000}, std::int64_t{4102444800}, now}) {
    SCOPED_TRACE(t);
    LocalTime lt;
    ASSERT_TRUE(ToLocalTime(t, &lt));
    EXPECT_LE(lt.utc_offset_minutes, 14 * 60);
    EXPECT_GE(lt.utc_offset_minutes, -12 * 60);
    EXPECT_TRUE(lt.month >= 1 && lt.month <= 12 && lt.day >= 1 && lt.day <= 31);
    const std::int64_t back = DaysFromCivil(lt.year, lt.month, lt.day) * 86400 + lt.hour * 3600 +
                              lt.minute * 60 + lt.second - lt.utc_offset_minutes * 60;
    EXPECT_EQ(back, t);
  }
#ifndef _WIN32
  const std::optional<std::string> saved = PlatformOs().GetEnv("TZ");
  const struct {
    const char* tz;
    int year, month, day, hour, minute, offset;
  } zones[] = {{"<+07>-7", 1970, 1, 1, 7, 0, 420}, {"<-0330>3:30", 1969, 12, 31, 20, 30, -210}};
  for (const auto& z : zones) {
    SCOPED_TRACE(z.tz);
    testing_support::SetEnv("TZ", z.tz);
    ::tzset();
    LocalTime lt;
    ASSERT_TRUE(ToLocalTime(0, &lt));
    EXPECT_EQ(lt.year, z.year);
    EXPECT_EQ(lt.month, z.month);
    EXPECT_EQ(lt.day, z.day);
    EXPECT_EQ(lt.hour, z.hour);
    EXPECT_EQ(lt.minute, z.minute);
    EXPECT_EQ(lt.second, 0);
    EXPECT_EQ(lt.utc_offset_minutes, z.offset);
  }
  if (saved) {
    testing_support::SetEnv("TZ", *saved);
  } else {
    testing_support::UnsetEnv("TZ");
  }
  ::tzset();
#endif
}

TEST(OsLayerTest, SetOsInstallsAndRestores) {
  Os* previous = SetOs(&PlatformOs());
  EXPECT_EQ(&CurrentOs(), &PlatformOs());
  SetOs(previous);
  EXPECT_EQ(&CurrentOs(), previous);
}

}  // namespace
}  // namespace isam
