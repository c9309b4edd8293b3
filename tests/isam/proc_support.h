// Byte-file and key helpers of the engine tests (the scratch folder and the
// child-process runner are tests/support's).
#ifndef CHGMST_TESTS_ISAM_PROC_SUPPORT_H_
#define CHGMST_TESTS_ISAM_PROC_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/held_files.h"

namespace proc_support {

// Through the engine's handle while it holds the file (Windows lets nobody
// else read a file opened without sharing).
inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  return testing_support::ReadHeldFile(path);
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The key text of the i-th test entry.
inline std::string Key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%05d", i);
  return b;
}

}  // namespace proc_support

#endif  // CHGMST_TESTS_ISAM_PROC_SUPPORT_H_
