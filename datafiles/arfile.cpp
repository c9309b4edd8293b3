/*
 * Builds customer keys, a new AR info record, its upgrade steps and the defaults for the first two
 * customer-type rows, all as byte strings the caller owns. The type defaults read account codes
 * out of the AR info record and may empty one of them, so the two records change together.
 */
#include "datafiles/arfile.h"

#include "datafiles/real10.h"
#include "datafiles/text.h"
#include "base/cp874.h"

namespace datafiles {

std::string BuildCustomerKey(const std::string& image, int key) {
  using namespace customer;
  switch (key) {
    case 1:
      // Key 1 is the code text cut to 10 characters, the length of ARFILE01's first key.
      return CutKey(GetText(image, kCode, kCodeCapacity), 10);
    case 2:
      // Key 2 orders the name with ThaiSortText, then pads and cuts it to exactly 30 characters,
      // the length of ARFILE01's second key, which allows duplicates.
      return CutKey(PadText(ThaiSortText(GetText(image, kName, kNameCapacity)), 30), 30);
    default:
      return {};
  }
}

std::string NewARInfo() {
  // Every byte not set below stays zero.
  std::string r(arinfo::kRecordLength, '\0');
  r[482] = 1;
  r[483] = 1;
  r[905] = 1;
  // The rate is stored as a 10-byte real.
  SetReal10(r, arinfo::kRate, DoubleToReal10(7.0));
  r[arinfo::kVersion] = arinfo::kCurrentVersion;
  return r;
}

bool UpgradeARInfo(std::string& record) {
  using namespace arinfo;
  // A record of any other length is left as it is and reported unchanged.
  if (record.size() != kRecordLength) return false;
  bool changed = false;
  if (Real10IsZero(GetReal10(record, kRate)) && !Real10IsZero(GetReal10(record, kEarlierRate))) {
    // The 10 bytes of the earlier rate are copied over the zero rate; the earlier place keeps its
    // value.
    record.replace(kRate, 10, record, kEarlierRate, 10);
    changed = true;
  }
  if (record[kSetting] == 0 && record[kEarlierSetting] != 0) {
    record[kSetting] = record[kEarlierSetting];
    changed = true;
  }
  // The version byte is read unsigned so that any stored value compares correctly with the
  // constant.
  if (static_cast<std::uint8_t>(record[kVersion]) != kCurrentVersion) {
    record[kVersion] = kCurrentVersion;
    changed = true;
  }
  return changed;
}

void ApplyCustomerTypeDefaults(std::string& table, std::string& ar_info, bool& table_changed,
                               bool& info_changed) {
  using namespace artype;
  table_changed = info_changed = false;
  // With a short table or a wrong-length info record both flags stay false and nothing changes.
  if (table.size() < 2 * kRowLength || ar_info.size() != arinfo::kRecordLength) return;
  for (std::size_t row = 0; row < 2; ++row) {
    // A nonzero length byte in the name or account of row 1 or 2 means the rows are in use, so
    // nothing is changed.
    if (table[row * kRowLength + kName] != 0 || table[row * kRowLength + kAccount] != 0) return;
  }
  auto account = [&](std::size_t offset) { return GetText(ar_info, offset, arinfo::kAccountCapacity); };
  // The default names are converted from UTF-8 to code page 874 before they are stored.
  SetText(table, kName, kNameCapacity, ui::Utf8ToCp874("ลูกหนี้การค้า"));
  SetText(table, kAccount, kAccountCapacity, account(arinfo::kType1Account));
  SetText(table, kRowLength + kName, kNameCapacity, ui::Utf8ToCp874("ลูกหนี้อื่น"));
  SetText(table, kRowLength + kAccount, kAccountCapacity, account(arinfo::kType2Account));
  table_changed = true;
  // Row 2 has already copied the type 2 account, so zeroing its length byte empties the text;
  // info_changed is set only when it was not already empty.
  if (ar_info[arinfo::kType2Account] != 0) {
    ar_info[arinfo::kType2Account] = 0;
    info_changed = true;
  }
}

}  // namespace datafiles
