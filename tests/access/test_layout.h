// The record layout of the access-layer tests, shared with their child
// programs: five keys over text fields of a 160-byte record. Each field
// holds up to 24 characters but its key only 20, so a longer text makes
// AddKey refuse (10125). Key 5 allows duplicates.
#ifndef CHGMST_TESTS_ACCESS_TEST_LAYOUT_H_
#define CHGMST_TESTS_ACCESS_TEST_LAYOUT_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "isam/engine.h"

namespace access_test {

constexpr std::int32_t kRecordLength = 160;
constexpr std::uint16_t kKeys = 5;
constexpr std::size_t kFieldCapacity = 24;
using Fields = std::array<std::string, kKeys>;

inline std::size_t FieldOffset(int key) { return 4 + static_cast<std::size_t>(key - 1) * 25; }

inline isam::KeyTable TestKeyTable() {
  isam::KeyTable table;
  for (int k = 0; k < kKeys; ++k) table.keys[k] = {20, k == 4};
  return table;
}

// Writes field `key` (1..5) of a record image.
inline void SetField(std::string& image, int key, const std::string& value) {
  const std::string text = value.substr(0, kFieldCapacity);
  image[FieldOffset(key)] = static_cast<char>(text.size());
  image.replace(FieldOffset(key) + 1, text.size(), text);
}

inline std::string MakeRecord(const Fields& fields, char filler = '\0') {
  std::string image(kRecordLength, filler);
  for (int k = 1; k <= kKeys; ++k) SetField(image, k, fields[k - 1]);
  return image;
}

inline std::string TestKeyBuilder(const std::string& image, int key) {
  const std::size_t at = FieldOffset(key);
  const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(image[at]), kFieldCapacity);
  return image.substr(at + 1, n);
}

// The rows of a larger fileblock: row n (from 1) is A00n, B00n, C00n, D00n
// and E or F, so every key spans several pages.
inline Fields ManyRow(int n) {
  char buf[8];
  Fields f;
  for (int k = 0; k < 4; ++k) {
    std::snprintf(buf, sizeof buf, "%c%03d", 'A' + k, n);
    f[static_cast<std::size_t>(k)] = buf;
  }
  f[4] = n % 2 ? "E" : "F";
  return f;
}

// The fields a series of lines under one hold gives row n: keys 1 to 3
// move from the first leaves to the last ones.
inline Fields HeldRow(int n) {
  char buf[8];
  Fields f;
  for (int k = 0; k < 3; ++k) {
    std::snprintf(buf, sizeof buf, "%c9%02d", 'Z' - k, n);
    f[static_cast<std::size_t>(k)] = buf;
  }
  std::snprintf(buf, sizeof buf, "D%03d", n);
  f[3] = buf;
  f[4] = "G";
  return f;
}

}  // namespace access_test

#endif  // CHGMST_TESTS_ACCESS_TEST_LAYOUT_H_
