// ArFile: the receivables (AR) file set of a company data directory.
//
// Files (all in the data directory):
//   ARINFO.DAT  whole-record file, one record of 1444 bytes: the AR info
//               record, loaded and upgraded at start-up, written back at the end
//   ARFILE01    fileblock, records of 2259 bytes: the customer file
//   ARFILE02/03/04  fileblocks opened and closed only
//   ARTYPE.DAT  whole-record file, 60 records of 52 bytes: the customer
//               types, given two default rows when rows 1 and 2 are empty
//
// AR info record (1444 bytes; texts length-prefixed, reals 10-byte extended):
//   0    text      company name                      new record: empty
//   455  text      period start date                 new record: empty
//   482  byte      setting                           new record: 1
//   483  byte      setting                           new record: 1
//   507  text(10)  account code of customer type 1   new record: empty
//   518  text(10)  account code of customer type 2   new record: empty
//   905  byte      setting                           new record: 1
//   908  real      rate                              new record: 7
//   918  real      rate, earlier place               new record: 0
//   928  byte      setting, earlier place            new record: 0
//   931  byte      setting                           new record: 0
//   944  byte      record version                    new record: 2
//   every other byte is 0 in a new record and otherwise kept as read.
// Upgrades, in order: a zero rate takes a nonzero earlier rate (10 bytes);
// a zero byte 931 takes a nonzero byte 928; a version other than 2 becomes 2.
//
// Customer-type row (52 bytes, row 1 first):
//   0    31   type name, text of capacity 30
//   31   11   account code, text of capacity 10
//   42   10   kept as read
//
// Customer record (2259 bytes):
//   0    4    deletion link (the engine's, while the record is deleted)
//   4    11   customer code, text of capacity 10
//   15        customer name, text (keys use 80 characters); the field ends
//             before the salesperson code
//   541  11   salesperson code, text of capacity 10
//   552  1    customer type, unsigned byte
//   every other byte is kept as read.
#ifndef CHGMST_DATAFILES_ARFILE_H_
#define CHGMST_DATAFILES_ARFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "datafiles/fileblocks.h"

namespace datafiles {

// ---- customer record ------------------------------------------------------
namespace customer {
constexpr std::size_t kRecordLength = 2259;
constexpr std::size_t kCode = 4, kCodeCapacity = 10;
constexpr std::size_t kName = 15, kNameCapacity = 255;
constexpr std::size_t kSalesperson = 541, kSalespersonCapacity = 10;
constexpr std::size_t kType = 552;
constexpr std::uint16_t kKeyCount = 2;
}  // namespace customer

// Key text (without its length byte) of key 1 or 2 of a customer record
// image; empty for any other key number.
//   1 customer code                                (10)
//   2 PadText(ThaiSortText(customer name), 30)     (30)
std::string BuildCustomerKey(const std::string& image, int key);

// ---- AR info record -------------------------------------------------------
namespace arinfo {
constexpr std::size_t kRecordLength = 1444;
constexpr std::size_t kCompanyName = 0;
constexpr std::size_t kPeriodStart = 455;
constexpr std::size_t kType1Account = 507, kType2Account = 518, kAccountCapacity = 10;
constexpr std::size_t kRate = 908, kEarlierRate = 918;
constexpr std::size_t kEarlierSetting = 928, kSetting = 931;
constexpr std::size_t kVersion = 944;
constexpr std::uint8_t kCurrentVersion = 2;
}  // namespace arinfo

std::string NewARInfo();
// The three upgrade steps; returns whether the record changed.
bool UpgradeARInfo(std::string& record);

// ---- customer-type table -------------------------------------------------
namespace artype {
constexpr std::size_t kRowLength = 52;
constexpr std::size_t kRows = 60;
constexpr std::size_t kName = 0, kNameCapacity = 30;
constexpr std::size_t kAccount = 31, kAccountCapacity = 10;
}  // namespace artype

// When the names and account codes of rows 1 and 2 are all empty: row 1
// becomes "ลูกหนี้การค้า" with the AR info account code of type 1, row 2
// "ลูกหนี้อื่น" with that of type 2, and the AR info account code of type 2
// is emptied. `table_changed` and `info_changed` say what to write back.
void ApplyCustomerTypeDefaults(std::string& table, std::string& ar_info, bool& table_changed,
                               bool& info_changed);

// ---- the file set's state, owned from start-up to the close sequence -------
extern isam::FileblockRef ARFile01, ARFile02, ARFile03, ARFile04;
extern std::string ARInfo;   // the AR info record (1444 bytes)
extern std::string ARType;   // 60 rows of 52 bytes

// Start-up steps; FileIoError is thrown on an input/output error.
void LoadARInfo();       // with the upgrade steps, written at once when they change it
void OpenARFiles();      // ARFILE01 to ARFILE04 through OpenDataFile
void LoadARType();       // with the defaults, written at once
// Close sequence steps.
void CloseARFiles();     // ARFILE01 to ARFILE04 through CloseDataFile
void ReleaseARType();
// Writes the AR info record back when the file does not hold it already;
// returns whether it wrote.
bool WriteARInfo();

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_ARFILE_H_
