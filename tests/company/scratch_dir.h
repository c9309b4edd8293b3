// A scratch folder for one test, under $TMPDIR, removed afterwards; helpers to
// write and read whole files there.
#ifndef CHGMST_TESTS_COMPANY_SCRATCH_DIR_H_
#define CHGMST_TESTS_COMPANY_SCRATCH_DIR_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace company_test {

class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/company.XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    // The real path, as the system reports it once entered.
    path_ = made ? std::filesystem::canonical(made).string() : std::string();
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec).string();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace company_test

#endif  // CHGMST_TESTS_COMPANY_SCRATCH_DIR_H_
