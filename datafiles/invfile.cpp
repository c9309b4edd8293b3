/*
 * Builds the key texts of product records, the new IC info record and its version upgrade, and the
 * default ICSUBW.DAT records.
 */
#include "datafiles/invfile.h"

#include "datafiles/text.h"
#include "base/cp874.h"

namespace datafiles {

std::string BuildProductKey(const std::string& image, int key) {
  using namespace product;
  // The product code is read once and is the suffix of keys 2-4.
  std::string code = GetText(image, kCode, kCodeCapacity);
  switch (key) {
    case 1:
      return CutKey(code, 30);
    case 2:
      // For example, vendor "V1" is padded to 30 characters and then followed by code "P100",
      // giving 34 characters; the cut keeps at most 60.
      return CutKey(PadText(GetText(image, kVendor, kVendorCapacity), 30) + code, 60);
    case 3:
      return CutKey(PadText(GetText(image, kClass, kClassCapacity), 2) + code, 32);
    case 4:
      return CutKey(PadText(GetText(image, kVendorProduct, kVendorProductCapacity), 50) + code, 80);
    case 5:
      // The name has a capacity of 100, but only its first 80 characters of sort text take part in
      // the key.
      return CutKey(PadText(ThaiSortText(GetText(image, kName, kNameCapacity)), 80), 80);
    default:
      // Not reached from AddRecordWithKeys, which asks only for keys 1 to kKeyCount.
      return {};
  }
}

std::string NewICInfo() {
  std::string r(icinfo::kRecordLength, '\0');
  r[474] = 1;
  r[475] = 1;
  r[478] = 0;
  r[icinfo::kVersion] = icinfo::kCurrentVersion;
  r[485] = 1;
  return r;
}

bool UpgradeICInfo(std::string& record) {
  // A record that is not of full length, or that has any version but 0, is left untouched.
  if (record.size() != icinfo::kRecordLength || record[icinfo::kVersion] != 0) return false;
  record[icinfo::kVersion] = icinfo::kCurrentVersion;
  return true;
}

std::string DefaultICSubwRecords() {
  std::string records(ictables::kSubwRecords * ictables::kSubwRecordLength, '\0');
  // The capacity is one less than the record length, so the text and its length byte fill the
  // first record exactly.
  SetText(records, 0, ictables::kSubwRecordLength - 1, ui::Utf8ToCp874("คลังสินค้าหลัก"));
  return records;
}

}  // namespace datafiles
