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
    testing_support::CopyFile(entry.path(), to);
  }
}

}  // namespace dftest

#endif  // CHGMST_TESTS_DATAFILES_TEST_UTIL_H_
