// Helpers of the app tests: a scratch folder and whole-file access.
#ifndef CHGMST_TESTS_APP_APP_TEST_UTIL_H_
#define CHGMST_TESTS_APP_APP_TEST_UTIL_H_

#include <vector>

#include "datafiles/fileblocks.h"
#include "tests/support/scratch.h"

namespace apptest {

using testing_support::Hex;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The key lengths of one of the company's fileblocks, in key order.
inline std::vector<int> KeyLengths(const datafiles::FileblockLayout& f) {
  std::vector<int> lengths;
  for (int k = 0; k < f.key_count; ++k) lengths.push_back(f.keys[k].length);
  return lengths;
}

}  // namespace apptest

#endif  // CHGMST_TESTS_APP_APP_TEST_UTIL_H_
