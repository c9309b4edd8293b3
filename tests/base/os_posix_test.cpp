// The POSIX OS layer: share modes within and across processes, Windows-like
// refusal of delete/rename/create on held files, OFD byte-range locks, and
// the mapping of errno onto the engine's error numbers.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include "base/os.h"
#include "tests/base/os_test_util.h"

namespace isam {
namespace {

using ostest::Child;
using ostest::ReadFile;
using ostest::ScratchDir;
using ostest::WriteFile;

// Sets only the two flags; every other field keeps its OpenOptions default.
OpenOptions Opts(bool read_only, bool shared) {
  OpenOptions o;
  o.read_only = read_only;
  o.shared = shared;
  return o;
}

// Each test gets a fresh scratch folder holding DATA.DAT with the ten digits 0 to 9.
class OsPosixTest : public ::testing::Test {
 protected:
  Os& os = PlatformOs();
  ScratchDir dir;
  std::string file = dir.File("DATA.DAT");
  void SetUp() override { WriteFile(file, "0123456789"); }
};

TEST_F(OsPosixTest, ShareModesBetweenHandles) {
  // Two shared opens coexist whatever their access; an unshared second open is refused while any
  // first open exists, and any second open is refused while an unshared one is held, even when
  // both are read-only.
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
      // A refused open leaves its handle at kInvalidHandle.
      EXPECT_EQ(b, kInvalidHandle);
    }
    EXPECT_EQ(os.Close(a), kOsOk);
    // Once the first is closed the second open always succeeds.
    ASSERT_EQ(os.Open(file, c.second, &b), kOsOk);
    EXPECT_EQ(os.Close(b), kOsOk);
  }
}

TEST_F(OsPosixTest, HeldFileCannotBeDeletedRenamedOrReplaced) {
  std::string other = dir.File("OTHER.DAT");
  // The holders are a shared writer, a shared reader and an unshared writer; each must block every
  // change to the file's name or contents.
  for (OpenOptions holder : {Opts(false, true), Opts(true, true), Opts(false, false)}) {
    SCOPED_TRACE(testing::Message() << "holder ro=" << holder.read_only << " shared=" << holder.shared);
    Handle h;
    ASSERT_EQ(os.Open(file, holder, &h), kOsOk);
    EXPECT_EQ(os.Delete(file), kOsSharingViolation);
    EXPECT_EQ(os.Rename(file, other), kOsSharingViolation);
    // Written again on each pass, because the end of the loop deletes it.
    WriteFile(other, "other");
    EXPECT_EQ(os.Rename(other, file), kOsSharingViolation) << "rename over a held file";
    Handle c;
    EXPECT_EQ(os.Create(file, &c), kOsSharingViolation);
    // Copying onto the held file is refused just as Create is.
    EXPECT_EQ(os.CopyFile(other, file), kOsSharingViolation);
    // Nothing happened to the held file, nor to the other one.
    EXPECT_EQ(ReadFile(file), "0123456789");
    EXPECT_EQ(ReadFile(other), "other");
    EXPECT_EQ(os.Close(h), kOsOk);
    ASSERT_EQ(os.Delete(other), kOsOk);
  }
  // Released: every operation works.
  Handle c;
  ASSERT_EQ(os.Create(file, &c), kOsOk);
  std::uint64_t len = 99;
  EXPECT_EQ(os.Length(c, &len), kOsOk);
  // Create empties an existing file.
  EXPECT_EQ(len, 0u) << "create replaces the contents";
  EXPECT_EQ(os.Close(c), kOsOk);
  EXPECT_EQ(os.Rename(file, other), kOsOk);
  EXPECT_FALSE(os.FileExists(file));
  EXPECT_EQ(os.Delete(other), kOsOk);
  EXPECT_FALSE(os.FileExists(other));
}

TEST_F(OsPosixTest, RenameReplacesAFreeTarget) {
  std::string other = dir.File("OTHER.DAT");
  WriteFile(other, "old");
  ASSERT_EQ(os.Rename(file, other), kOsOk);
  EXPECT_EQ(ReadFile(other), "0123456789");
  EXPECT_FALSE(os.FileExists(file));
  EXPECT_EQ(os.Rename(other, other), kOsOk);  // onto itself: nothing to refuse
}

TEST_F(OsPosixTest, ShareModesAcrossProcesses) {
  for (bool child_shared : {true, false}) {
    SCOPED_TRACE(child_shared ? "child holds shared" : "child holds unshared");
    // Ready gives the value the lambda returned in the child while the child still holds its open;
    // after Wait the child has ended.
    Child child([&] {
      Handle h;
      return PlatformOs().Open(file, Opts(false, child_shared), &h);
    });
    ASSERT_EQ(child.Ready(), kOsOk);
    Handle h;
    // A shared read-only open succeeds only next to a child's shared open.
    int shared_open = os.Open(file, Opts(true, true), &h);
    EXPECT_EQ(shared_open, child_shared ? kOsOk : kOsSharingViolation);
    if (shared_open == kOsOk) os.Close(h);
    EXPECT_EQ(os.Open(file, Opts(false, false), &h), kOsSharingViolation);
    EXPECT_EQ(os.Delete(file), kOsSharingViolation);
    EXPECT_EQ(os.Rename(file, dir.File("X.DAT")), kOsSharingViolation);
    EXPECT_EQ(os.Create(file, &h), kOsSharingViolation);
    EXPECT_EQ(ReadFile(file), "0123456789");
    EXPECT_EQ(child.Wait(), kOsOk);
    // The child's exit released its open.
    ASSERT_EQ(os.Open(file, Opts(false, false), &h), kOsOk);
    EXPECT_EQ(os.Close(h), kOsOk);
  }
}

TEST_F(OsPosixTest, ByteRangeLocksBelongToTheOpenFile) {
  Handle a, b, c;
  ASSERT_EQ(os.Open(file, Opts(false, true), &a), kOsOk);
  ASSERT_EQ(os.Open(file, Opts(false, true), &b), kOsOk);
  ASSERT_EQ(os.Open(file, Opts(true, true), &c), kOsOk);
  ASSERT_EQ(os.Lock(a, 100, 10), kOsOk);
  // Far beyond the end of the file, at the engine's highest regions.
  ASSERT_EQ(os.Lock(a, 2147418113u, 65535), kOsOk);
  ASSERT_EQ(os.Lock(a, 2147483647u, 1), kOsOk);
  // Byte 105 lies inside 100 to 109, which a holds.
  EXPECT_EQ(os.Lock(b, 105, 1), kOsLockViolation);
  EXPECT_EQ(os.Lock(b, 2147483647u, 1), kOsLockViolation);
  EXPECT_EQ(os.Lock(b, 110, 5), kOsOk) << "adjacent range is free";
  // A test sees what a lock would meet, and takes nothing: the own lock is
  // no conflict, and a free range stays free for the others.
  EXPECT_EQ(os.TestLock(b, 100, 10), kOsLockViolation);
  EXPECT_EQ(os.TestLock(b, 2147483647u, 1), kOsLockViolation);
  // A handle testing its own locked range meets no conflict.
  EXPECT_EQ(os.TestLock(a, 100, 10), kOsOk);
  EXPECT_EQ(os.TestLock(b, 120, 4), kOsOk);
  // The successful TestLock by b left the range free, so a can still lock it.
  EXPECT_EQ(os.Lock(a, 120, 4), kOsOk);
  EXPECT_EQ(os.Unlock(a, 120, 4), kOsOk);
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
  // Closing a freed its range at 2147483647 as well, so b can now take it.
  EXPECT_EQ(os.Lock(b, 2147483647u, 1), kOsOk);
  EXPECT_EQ(os.Close(b), kOsOk);
}

TEST_F(OsPosixTest, ExclusiveLocksOnReadOnlyOpens) {
  Handle a, b;
  ASSERT_EQ(os.Open(file, Opts(true, true), &a), kOsOk);
  ASSERT_EQ(os.Open(file, Opts(true, true), &b), kOsOk);
  // Locks taken through read-only opens still exclude each other while the file's permissions
  // allow writing; PermissionsAndReadOnlyFiles covers the case where they do not.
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

TEST_F(OsPosixTest, LocksAcrossProcesses) {
  Child child([&] {
    Handle h;
    Os& cos = PlatformOs();
    if (cos.Open(file, Opts(true, true), &h) != kOsOk) return 100;
    // The child locks bytes 1000 to 1049 and hands the lock result back as its Ready value.
    return cos.Lock(h, 1000, 50);
  });
  ASSERT_EQ(child.Ready(), kOsOk);
  Handle h;
  ASSERT_EQ(os.Open(file, Opts(false, true), &h), kOsOk);
  // 1049 is the last byte of the child's range, and 1050 lies just past it.
  EXPECT_EQ(os.Lock(h, 1049, 1), kOsLockViolation);
  EXPECT_EQ(os.Lock(h, 1050, 1), kOsOk);
  EXPECT_EQ(child.Wait(), kOsOk);
  // Once the child has ended, its range is free.
  EXPECT_EQ(os.Lock(h, 1000, 50), kOsOk);
  os.Close(h);
}

TEST_F(OsPosixTest, ReadWriteTruncateAndLength) {
  Handle h;
  ASSERT_EQ(os.Open(file, Opts(false, true), &h), kOsOk);
  std::size_t done = 0;
  // Writing at offset 20 in a ten-byte file grows it to 22 and fills bytes 10 to 19 with zeros.
  ASSERT_EQ(os.WriteAt(h, 20, "AB", 2, &done), kOsOk);
  EXPECT_EQ(done, 2u);
  std::uint64_t len = 0;
  ASSERT_EQ(os.Length(h, &len), kOsOk);
  EXPECT_EQ(len, 22u);
  char buf[16] = {};
  // Asking for 16 bytes from offset 8 of a 22-byte file returns only bytes 8 to 21, which is 14.
  ASSERT_EQ(os.ReadAt(h, 8, buf, 16, &done), kOsOk);
  EXPECT_EQ(done, 14u) << "short at the end of the file, without an error";
  EXPECT_EQ(std::string(buf, 14), std::string("89") + std::string(10, '\0') + "AB");
  // Reading wholly past the end succeeds and transfers nothing.
  ASSERT_EQ(os.ReadAt(h, 100, buf, 4, &done), kOsOk);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(os.Truncate(h, 4), kOsOk);
  ASSERT_EQ(os.Flush(h), kOsOk);
  EXPECT_EQ(os.Close(h), kOsOk);
  EXPECT_EQ(ReadFile(file), "0123");
}

TEST_F(OsPosixTest, ClosedHandlesAreInvalid) {
  Handle h, again;
  ASSERT_EQ(os.Open(file, Opts(false, true), &h), kOsOk);
  ASSERT_EQ(os.Close(h), kOsOk);
  // The descriptor number is reused by the next open; the old handle is not.
  ASSERT_EQ(os.Open(file, Opts(false, true), &again), kOsOk);
  char buf[4];
  std::size_t done;
  std::uint64_t len;
  // Although the descriptor number is reused, the new handle compares unequal to the closed one.
  EXPECT_NE(again, h);
  EXPECT_EQ(os.ReadAt(h, 0, buf, 4, &done), kOsInvalidHandle);
  EXPECT_EQ(os.WriteAt(h, 0, buf, 4, &done), kOsInvalidHandle);
  EXPECT_EQ(os.Length(h, &len), kOsInvalidHandle);
  EXPECT_EQ(os.Lock(h, 0, 1), kOsInvalidHandle);
  EXPECT_EQ(os.Flush(h), kOsInvalidHandle);
  EXPECT_EQ(os.Close(h), kOsInvalidHandle);
  // Closing kInvalidHandle itself reports kOsInvalidHandle rather than success.
  EXPECT_EQ(os.Close(kInvalidHandle), kOsInvalidHandle);
  EXPECT_EQ(os.Close(again), kOsOk);
}

TEST_F(OsPosixTest, PathErrorsMapOntoTheSuiteNumbers) {
  ASSERT_EQ(os.CreateDirectory(dir.File("SUB")), kOsOk);
  // Each row gives the expected result of opening in both modes, deleting and creating the path;
  // only a missing file in an existing folder can be created, and it is then deleted again.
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
      {"over-long name", dir.File(std::string(300, 'N')), kOsPathNotFound, kOsPathNotFound,
       kOsPathNotFound},
      {"a folder", dir.File("SUB"), kOsAccessDenied, kOsAccessDenied, kOsAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle h;
    EXPECT_EQ(os.Open(c.path, Opts(false, true), &h), c.open);
    EXPECT_EQ(os.Open(c.path, Opts(true, true), &h), c.open);
    EXPECT_EQ(os.Delete(c.path), c.remove);
    int created = os.Create(c.path, &h);
    EXPECT_EQ(created, c.create);
    if (created == kOsOk) {
      os.Close(h);
      EXPECT_EQ(os.Delete(c.path), kOsOk);
    }
  }
  // An existing folder gives kOsFileExists, while a missing parent gives kOsPathNotFound.
  EXPECT_EQ(os.CreateDirectory(dir.File("SUB")), kOsFileExists);
  EXPECT_EQ(os.CreateDirectory(dir.File("NODIR/SUB")), kOsPathNotFound);
  EXPECT_EQ(os.Rename(dir.File("NONE.DAT"), dir.File("B.DAT")), kOsFileNotFound);
  EXPECT_EQ(os.Rename(file, dir.File("NODIR/B.DAT")), kOsPathNotFound);
  EXPECT_EQ(os.CopyFile(dir.File("NONE.DAT"), dir.File("B.DAT")), kOsFileNotFound);
  // The failed copy must not leave a target behind.
  EXPECT_FALSE(os.FileExists(dir.File("B.DAT")));
  EXPECT_EQ(os.SetCurrentDirectory(dir.File("NODIR")), kOsPathNotFound);
}

TEST_F(OsPosixTest, TooManyOpenFilesMapsToFour) {
  // In a child, so the lowered limit does not touch the test process.
  Child child([&] {
    struct rlimit rl;
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = 32;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return 100;
    Os& cos = PlatformOs();
    for (int i = 0; i < 64; ++i) {
      Handle h;
      int rc = cos.Open(file, Opts(true, true), &h);
      if (rc != kOsOk) return rc;
    }
    return 101;
  });
  EXPECT_EQ(child.Ready(), kOsTooManyOpenFiles);
}

TEST_F(OsPosixTest, PermissionsAndReadOnlyFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  // Mode 0444 lets every user read but no one write.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  Handle h, ro1, ro2;
  // Both the writable open and Create are refused by the permissions.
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

TEST(OsPathTest, JoinAndSeparator) {
  EXPECT_EQ(PathSeparator(), '/');
  EXPECT_EQ(JoinPath("/data", "ICFILE01"), "/data/ICFILE01");
  EXPECT_EQ(JoinPath("/data/", "ICFILE01"), "/data/ICFILE01");
  EXPECT_EQ(JoinPath("", "ICFILE01"), "ICFILE01");
  EXPECT_EQ(JoinPath("tmp.Ab12", "ICFILE01.DAT"), "tmp.Ab12/ICFILE01.DAT");
}

TEST(OsProcessTest, DirectoryClockAndEnvironment) {
  Os& os = PlatformOs();
  ScratchDir dir;
  // The previous directory is saved so that it can be restored afterwards and later tests run
  // where they started.
  std::string before = os.CurrentDirectory();
  ASSERT_EQ(os.SetCurrentDirectory(dir.path()), kOsOk);
  // Compares canonical forms, since two spellings that differ through symbolic links can name the
  // same folder.
  EXPECT_EQ(std::filesystem::canonical(os.CurrentDirectory()), std::filesystem::canonical(dir.path()));
  ASSERT_EQ(os.SetCurrentDirectory(before), kOsOk);
  std::uint64_t t0 = os.NowMs();
  os.SleepMs(2);
  // The clock must have moved forward by at least the 2 ms slept.
  EXPECT_GE(os.NowMs(), t0 + 2);
  ::setenv("CHGMST_OS_TEST_VAR", "value", 1);
  EXPECT_EQ(os.GetEnv("CHGMST_OS_TEST_VAR"), std::optional<std::string>("value"));
  ::unsetenv("CHGMST_OS_TEST_VAR");
  EXPECT_EQ(os.GetEnv("CHGMST_OS_TEST_VAR"), std::nullopt);
  // These paths need not exist, so the removable result comes from the path itself.
  EXPECT_EQ(os.GetDriveType("/media/usb/DATA"), DriveType::kRemovable);
  EXPECT_EQ(os.GetDriveType("/run/media/u/stick"), DriveType::kRemovable);
  EXPECT_NE(os.GetDriveType(dir.path()), DriveType::kRemovable);
  // A folder has no file size, so FileSize returns -1, and FileExists is false for it.
  EXPECT_EQ(os.FileSize(dir.path()), -1);
  EXPECT_TRUE(os.DirectoryExists(dir.path()));
  EXPECT_FALSE(os.FileExists(dir.path()));
}

// In a child process: the first stop request (any of the three signals)
// calls the handler and the process goes on; the second ends it as the
// signal does.
TEST(OsLayerTest, StopRequestCallsTheHandlerOnceThenEndsTheProcess) {
  // Static because the lambda has no captures and can reach only variables with static storage;
  // volatile sig_atomic_t because the handler writes it.
  static volatile sig_atomic_t calls = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // Each signal gets its own forked child, so the process that the second raise ends is never
    // the test runner.
    const pid_t pid = ::fork();
    if (pid == 0) {
      calls = 0;
      if (!InstallStopRequestHandler([] { calls = calls + 1; })) ::_exit(10);
      ::raise(sig);
      if (calls != 1) ::_exit(11);
      ::raise(sig);
      ::_exit(12);  // not reached: the second request ends the process
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A normal exit here means a step failed: 10 when the install failed, 11 when the handler did
    // not run exactly once, and 12 when the second raise did not end the process.
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
  }
}

TEST(OsLayerTest, SetOsInstallsAndRestores) {
  // SetOs returns the layer it replaced, which is put back afterwards so the tests that follow see
  // the same layer.
  Os* previous = SetOs(&PlatformOs());
  EXPECT_EQ(&CurrentOs(), &PlatformOs());
  SetOs(previous);
  EXPECT_EQ(&CurrentOs(), previous);
}

}  // namespace
}  // namespace isam
