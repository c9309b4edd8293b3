// Helpers of the file-set tests: a scratch folder, whole files, and copies
// of the independent fixture company.
#ifndef CHGMST_TESTS_DATAFILES_TEST_UTIL_H_
#define CHGMST_TESTS_DATAFILES_TEST_UTIL_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace dftest {

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/chgmst-df.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string FixtureCompany() { return std::string(CHGMST_FIXTURES_DIR) + "/company"; }

inline bool HaveFixtures() {
  return std::filesystem::exists(FixtureCompany() + "/DATA/ICINFO.DAT");
}

// Copies the fixture's DATA folder into `dir`, writable.
inline void CopyFixtureData(const std::string& dir) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(FixtureCompany() + "/DATA")) {
    fs::path to = fs::path(dir) / entry.path().filename();
    fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
}

}  // namespace dftest

#endif  // CHGMST_TESTS_DATAFILES_TEST_UTIL_H_
