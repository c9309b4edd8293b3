// Helpers shared by the OS layer tests: a scratch folder and a child process
// that holds a file until told to let go.
#ifndef CHGMST_TESTS_ISAM_OS_TEST_UTIL_H_
#define CHGMST_TESTS_ISAM_OS_TEST_UTIL_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"
#include <sys/wait.h>
#include <unistd.h>

namespace ostest {

using testing_support::ReadFile;
using testing_support::WriteFile;
using ScratchDir = testing_support::ScratchDir;

// Runs `body` in a forked child. The child reports its result byte (0..255)
// once it is ready and then waits until Release(); Wait() returns the exit
// code of the child (its body's return value).
class Child {
 public:
  explicit Child(const std::function<int()>& body) {
    int to_parent[2], to_child[2];
    if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      int rc = body();
      unsigned char b = static_cast<unsigned char>(rc);
      (void)!::write(to_parent[1], &b, 1);
      char go;
      (void)!::read(to_child[0], &go, 1);  // returns 0 when the parent closes
      ::_exit(rc);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    from_child_ = to_parent[0];
    to_child_ = to_child[1];
  }
  ~Child() { Wait(); }

  // Blocks until the child's body has run; returns its result.
  int Ready() {
    unsigned char b = 255;
    if (::read(from_child_, &b, 1) != 1) ADD_FAILURE() << "child died";
    return b;
  }
  void Release() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
  }
  int Wait() {
    Release();
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (from_child_ >= 0) ::close(from_child_);
    from_child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
};

}  // namespace ostest

#endif  // CHGMST_TESTS_ISAM_OS_TEST_UTIL_H_
