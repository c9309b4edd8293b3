/*
 * Compares length-prefixed texts of the AR and IC info records byte for byte, the AR text's length
 * byte deciding how many bytes take part.
 */
#include "datafiles/company_files.h"

namespace datafiles {
namespace {

// The AR text's length byte and characters against the same bytes of IC.
bool SameText(const std::string& ar, std::size_t ar_offset, const std::string& ic,
              std::size_t ic_offset) {
  if (ar_offset >= ar.size() || ic_offset >= ic.size()) return false;
  // n counts the length byte plus the characters: a length of 5 compares 6 bytes.
  std::size_t n = static_cast<unsigned char>(ar[ar_offset]) + std::size_t{1};
  // A comparison that would run past the end of either string gives false.
  if (ar.size() - ar_offset < n || ic.size() - ic_offset < n) return false;
  return ar.compare(ar_offset, n, ic, ic_offset, n) == 0;
}

}  // namespace

bool CompanyNamesMatch(const std::string& ar_info, const std::string& ic_info) {
  return SameText(ar_info, arinfo::kCompanyName, ic_info, icinfo::kCompanyName);
}

bool PeriodStartsMatch(const std::string& ar_info, const std::string& ic_info) {
  if (ar_info.size() <= arinfo::kPeriodStart || ic_info.size() <= icinfo::kPeriodStart) return false;
  // An empty date (length byte 0) in either record never matches, even when both are empty.
  if (ar_info[arinfo::kPeriodStart] == 0 || ic_info[icinfo::kPeriodStart] == 0) return false;
  return SameText(ar_info, arinfo::kPeriodStart, ic_info, icinfo::kPeriodStart);
}

}  // namespace datafiles
