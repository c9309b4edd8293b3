// The one scratch folder of the tests: a fresh folder under $TMPDIR (else the
// system's temporary folder), removed with everything in it afterwards; and
// whole-file and environment helpers for test fixtures. Works the same on
// POSIX and Windows; paths are UTF-8 with the native separator, in the
// form the system reports once the folder is entered.
#ifndef CHGMST_TESTS_SUPPORT_SCRATCH_H_
#define CHGMST_TESTS_SUPPORT_SCRATCH_H_

#include <filesystem>
#include <string>

namespace testing_support {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "chgmst");
  // Puts the previous working directory back (after Enter()) and removes the
  // folder, whatever a test left in it (read-only files included).
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when the folder could not be made (the test has failed then).
  const std::string& path() const { return path_; }
  // `name` inside the folder (it may hold further folders, "/"-separated).
  std::string File(const std::string& name) const;
  std::string operator/(const std::string& name) const { return File(name); }
  // Makes the folder the working directory until destruction.
  void Enter();

 private:
  std::string path_;
  std::filesystem::path previous_;
  bool entered_ = false;
};

// `path` with the native separator: "/" becomes "\\" on Windows.
std::string NativePath(std::string path);
// A path as UTF-8 text (std::filesystem::path::string() is the ANSI code
// page on Windows).
std::string PathText(const std::filesystem::path& p);
// UTF-8 text as a path.
std::filesystem::path TextPath(const std::string& utf8);

void WriteFile(const std::string& path, const std::string& bytes);
// Copies a file over whatever is at `to` and makes the copy writable
// (std::filesystem's overwrite takes any two files for one on mingw-w64,
// which has no inode numbers).
void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
std::string Hex(const std::string& bytes);
// `size` bytes that tell files apart: the pattern starts with `seed`.
std::string Pattern(std::size_t size, char seed);

// The process environment as the OS layer reads it (and getenv too).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

}  // namespace testing_support

#endif  // CHGMST_TESTS_SUPPORT_SCRATCH_H_
