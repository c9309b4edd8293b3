/*
 * Builds a new BI info record and runs the six upgrade steps over a record. BIUpgrade reports
 * whether the record changed and whether any changing step is one that must be written at once.
 */
#include "datafiles/bifile.h"

namespace datafiles {

std::string NewBIInfo() {
  std::string r(biinfo::kRecordLength, '\0');
  for (int i : {514, 515, 516, 517, 519, 521, 939, 941, 942, 944, 945, 949, 951, 952, 953, 955, 962, 966}) {
    r[i] = 1;
  }
  r[biinfo::kVersion] = 2;
  return r;
}

BIUpgrade UpgradeBIInfo(std::string& record, int invoice_old_form) {
  BIUpgrade u;
  if (record.size() != biinfo::kRecordLength) return u;
  // Only a byte that differs is changed, so a step whose target already holds the value sets
  // neither flag.
  auto set = [&](std::size_t at, char value, bool written) {
    if (record[at] == value) return;
    record[at] = value;
    u.changed = true;
    u.write_now |= written;
  };
  // Bytes are read unsigned so the range check on 939 holds for values above 127.
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(record[at]); };
  if (byte(948) == 0) set(948, 2, false);
  set(biinfo::kOldForm, invoice_old_form == 2 ? 1 : 0, false);
  if (byte(biinfo::kVersion) != 2) set(biinfo::kVersion, 2, true);
  if (byte(941) != 1) {
    set(942, record[515], true);
    set(941, 1, true);
  }
  if (byte(939) < 1 || byte(939) > 3) {
    set(684, 0, true);
    set(765, 0, true);
    set(939, 1, true);
  }
  if (byte(962) == 0) set(962, 1, true);
  return u;
}

}  // namespace datafiles
