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

#include "tests/support/scratch.h"
#include <unistd.h>

namespace dftest {

using testing_support::ReadFile;
using testing_support::WriteFile;
using ScratchDir = testing_support::ScratchDir;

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
