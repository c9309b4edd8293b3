// InvFile: the inventory (IC) file set of a company data directory.
//
// Files (all in the data directory):
//   ICINFO.DAT  whole-record file, one record of 1499 bytes: the IC info
//               record, loaded at start-up and written back at the end
//   ICFILE01    fileblock, records of 3411 bytes: the product file
//   ICFILE02/03/04/06  fileblocks opened and closed only
//   ICDPMT.DAT  whole-record file, up to 90 records of 63 bytes (read only)
//   ICSUBW.DAT  whole-record file, 150 records of 141 bytes (created with a
//               default main warehouse when missing; otherwise read only)
//
// IC info record (1499 bytes; texts length-prefixed):
//   0    text  company name            new record: empty
//   446  text  period start date       new record: empty
//   474  byte  setting                 new record: 1
//   475  byte  setting                 new record: 1
//   478  byte  setting                 new record: 0
//   482  byte  record version          new record: 2 (0 is upgraded to 2)
//   485  byte  setting                 new record: 1
//   every other byte is 0 in a new record and otherwise kept as read.
//
// Product record (3411 bytes):
//   0    4    deletion link (the engine's, while the record is deleted)
//   4    31   product code, text of capacity 30
//   35   101  product name, text of capacity 100 (keys use 80 characters)
//   136  3    class code, text of capacity 2
//   220  31   vendor code, text of capacity 30
//   251  51   vendor's product code, text of capacity 50
//   382  10   sale price A, 10-byte real
//   392  10   sale price B, 10-byte real
//   402  10   sale price C, 10-byte real
//   the bytes 139-219, 302-381 and 412-3410 belong to other programs and
//   are kept exactly as read.
#ifndef CHGMST_DATAFILES_INVFILE_H_
#define CHGMST_DATAFILES_INVFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "datafiles/fileblocks.h"

namespace datafiles {

// ---- product record -------------------------------------------------------
namespace product {
constexpr std::size_t kRecordLength = 3411;
constexpr std::size_t kCode = 4, kCodeCapacity = 30;
constexpr std::size_t kName = 35, kNameCapacity = 100;
constexpr std::size_t kClass = 136, kClassCapacity = 2;
constexpr std::size_t kVendor = 220, kVendorCapacity = 30;
constexpr std::size_t kVendorProduct = 251, kVendorProductCapacity = 50;
constexpr std::size_t kPriceA = 382, kPriceB = 392, kPriceC = 402;
constexpr std::uint16_t kKeyCount = 5;
}  // namespace product

// Key text (without its length byte) of key 1-5 of a product record image;
// empty for any other key number.
//   1 product code                                        (30)
//   2 PadText(vendor code, 30) + product code             (60)
//   3 PadText(class code, 2) + product code               (32)
//   4 PadText(vendor's product code, 50) + product code   (80)
//   5 PadText(ThaiSortText(product name), 80)             (80)
std::string BuildProductKey(const std::string& image, int key);

// ---- IC info record -------------------------------------------------------
namespace icinfo {
constexpr std::size_t kRecordLength = 1499;
constexpr std::size_t kCompanyName = 0;
constexpr std::size_t kPeriodStart = 446;
constexpr std::size_t kVersion = 482;
constexpr std::uint8_t kCurrentVersion = 2;
}  // namespace icinfo

std::string NewICInfo();
// Version 0 becomes 2. Returns whether the record changed.
bool UpgradeICInfo(std::string& record);

// ---- tables -------------------------------------------------------------
namespace ictables {
constexpr std::size_t kDpmtRecordLength = 63;
constexpr std::size_t kDpmtSlots = 101;  // slot 0 stays empty
constexpr std::size_t kDpmtRecords = 90;
constexpr std::size_t kSubwRecordLength = 141;
constexpr std::size_t kSubwSlots = 151;  // slot 0 stays empty
constexpr std::size_t kSubwRecords = 150;
}  // namespace ictables

// The 150 records of a new ICSUBW.DAT: the main warehouse "คลังสินค้าหลัก"
// (code page 874) in the first, the rest zero.
std::string DefaultICSubwRecords();

// ---- the file set's state, owned from start-up to the close sequence -------
extern isam::FileblockRef ICFile01, ICFile02, ICFile03, ICFile04, ICFile06;
extern std::string ICInfo;     // the IC info record (1499 bytes)
extern std::string ICDpmt;     // kDpmtSlots slots of 63 bytes
extern std::string ICSubw;     // kSubwSlots slots of 141 bytes

// Start-up steps; FileIoError is thrown on an input/output error, and a
// fileblock that can be neither opened nor created ends the program inside
// OpenDataFile.
void LoadICInfo();      // version 0 is upgraded and written at once
void OpenICFiles();     // ICFILE01, 02, 03, 04, 06 through OpenDataFile
void LoadICDpmt();
void LoadICSubw();
// Close sequence steps.
void CloseICFiles();    // ICFILE01, 03, 02, 04, 06 through CloseDataFile
void ReleaseICTables();
// Writes the IC info record back when the file does not hold it already;
// returns whether it wrote.
bool WriteICInfo();

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_INVFILE_H_
