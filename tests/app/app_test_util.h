// Helpers of the app tests: a scratch folder and whole-file access.
#ifndef CHGMST_TESTS_APP_APP_TEST_UTIL_H_
#define CHGMST_TESTS_APP_APP_TEST_UTIL_H_

#include <string>
#include <vector>

#include "datafiles/fileblocks.h"
#include "datafiles/invfile.h"
#include "datafiles/text.h"
#include "index_reader.h"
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

// The vendor of product `code` in the company folder `data`, found through
// key 1 of ICFILE01 as it is on the disk; "?" when no entry has the code.
inline std::string ProductVendor(const std::string& data, const std::string& code) {
  const std::string dat = ReadFile(data + "/ICFILE01.DAT");
  const auto trees = ReadIndex(ReadFile(data + "/ICFILE01.IX"), KeyLengths(datafiles::kICFile01));
  constexpr std::size_t kLength = datafiles::product::kRecordLength;
  for (const auto& e : trees[0].entries)
    if (e.key == code)
      return datafiles::GetText(dat.substr(static_cast<std::size_t>(e.record) * kLength, kLength),
                                datafiles::product::kVendor, 30);
  return "?";
}

}  // namespace apptest

#endif  // CHGMST_TESTS_APP_APP_TEST_UTIL_H_
