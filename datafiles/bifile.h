// BiFile: the part of the billing (BI) file set the program uses.
//
// Files (all in the data directory):
//   BIFILE01/02/03  fileblocks opened and closed only
//   BIINFO.DAT      whole-record file, one record of 1467 bytes: the BI info
//                   record, loaded and upgraded at start-up, written back last
//                   of all at the end
//
// BI info record: a new record is zero except bytes 514, 515, 516, 517,
// 519, 521, 939, 941, 942, 944, 945, 949, 951, 952, 953, 955, 962, 966 = 1
// and 967 = 2 (record version). Bytes 684 and 765 start length-prefixed
// texts. Upgrade steps, in order, on a read or a new record:
//   1. 948 = 0 becomes 2                                   (kept in memory)
//   2. 518 = 1 when INVOICEOLDFORM= is 2 in the configuration, else 0
//                                                          (kept in memory)
//   3. 967 other than 2 becomes 2                          (written at once)
//   4. 941 other than 1: 942 takes 515, 941 becomes 1     (written at once)
//   5. 939 not 1, 2 or 3: texts at 684 and 765 emptied, 939 becomes 1
//                                                          (written at once)
//   6. 962 = 0 becomes 1                                   (written at once)
#ifndef CHGMST_DATAFILES_BIFILE_H_
#define CHGMST_DATAFILES_BIFILE_H_

#include <cstddef>
#include <string>

#include "datafiles/fileblocks.h"

namespace datafiles {

namespace biinfo {
constexpr std::size_t kRecordLength = 1467;
constexpr std::size_t kOldForm = 518;
constexpr std::size_t kVersion = 967;
}  // namespace biinfo

std::string NewBIInfo();

struct BIUpgrade {
  bool changed = false;        // the record in memory changed
  bool write_now = false;      // a step that is written at once changed it
};
// `invoice_old_form` is the configuration value of INVOICEOLDFORM=.
BIUpgrade UpgradeBIInfo(std::string& record, int invoice_old_form);

extern isam::FileblockRef BIFile01, BIFile02, BIFile03;
extern std::string BIInfo;  // the BI info record (1467 bytes)

// Start-up steps; FileIoError is thrown on an input/output error.
void OpenBIFiles();      // BIFILE01, 02, 03 through OpenDataFile
void LoadBIInfo(int invoice_old_form);
// Close sequence steps.
void CloseBIFiles();     // BIFILE01, 02, 03 through CloseDataFile
// Writes the BI info record back when the file does not hold it already;
// returns whether it wrote.
bool WriteBIInfo();

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_BIFILE_H_
