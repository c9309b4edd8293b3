// Helpers of the app tests: a scratch folder and whole-file access.
#ifndef CHGMST_TESTS_APP_APP_TEST_UTIL_H_
#define CHGMST_TESTS_APP_APP_TEST_UTIL_H_

#include "tests/support/scratch.h"

namespace apptest {

using testing_support::Hex;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

}  // namespace apptest

#endif  // CHGMST_TESTS_APP_APP_TEST_UTIL_H_
