/*
 * Holds the AR file set's state and moves it between disk and memory. Start-up loads ARINFO.DAT,
 * opens the four fileblocks and loads ARTYPE.DAT; the close sequence closes the fileblocks, frees
 * the type table and writes the info record back. LoadARType needs LoadARInfo to have run first,
 * because the type defaults read and may change ARInfo.
 */
#include "datafiles/arfile.h"

#include "access/myfiler.h"
#include "datafiles/record_file.h"

namespace datafiles {

isam::FileblockRef ARFile01 = nullptr, ARFile02 = nullptr, ARFile03 = nullptr, ARFile04 = nullptr;
std::string ARInfo;
std::string ARType;

namespace {

WholeRecordFile& InfoFile() {
  // A function-local static, so loading and writing share one WholeRecordFile object, built on
  // first use.
  static WholeRecordFile file("ARINFO.DAT", arinfo::kRecordLength);
  return file;
}

using OnCreateFailure = WholeRecordFile::OnCreateFailure;

}  // namespace

void LoadARInfo() {
  // If the load throws, ARInfo stays empty, and WriteARInfo then sees the wrong length and writes
  // nothing.
  ARInfo.clear();  // empty until read (see LoadICInfo)
  std::string record = NewARInfo();
  bool read = InfoFile().LoadInfoRecord(record, /*retry=*/true);
  ARInfo = std::move(record);
  // A new record is not upgraded: it already holds the current values.
  if (read && UpgradeARInfo(ARInfo)) {
    InfoFile().Write(ARInfo, OnCreateFailure::kRetryThenFail,
                     "upgraded: rate, setting or record version");
  }
}

void OpenARFiles() {
  OpenFileblockOf(kARFile01, ARFile01);
  OpenFileblockOf(kARFile02, ARFile02);
  OpenFileblockOf(kARFile03, ARFile03);
  OpenFileblockOf(kARFile04, ARFile04);
}

void LoadARType() {
  using namespace artype;
  // The table starts as 60 zero rows, so a short or missing file leaves zero rows after the rows
  // that were read.
  ARType.assign(kRows * kRowLength, '\0');
  WholeRecordFile file("ARTYPE.DAT", kRowLength);
  std::string rows = file.Load(kRows, /*retry=*/false);
  ARType.replace(0, rows.size(), rows);
  bool table_changed = false, info_changed = false;
  ApplyCustomerTypeDefaults(ARType, ARInfo, table_changed, info_changed);
  // The type table is written with kFail, while the info record below uses kRetryThenFail.
  if (table_changed) file.Write(ARType, OnCreateFailure::kFail, "the two default customer types");
  if (info_changed) {
    InfoFile().Write(ARInfo, OnCreateFailure::kRetryThenFail,
                     "account code of customer type 2 moved into the type table");
  }
}

void CloseARFiles() {
  filer::CloseDataFile(ARFile01);
  filer::CloseDataFile(ARFile02);
  filer::CloseDataFile(ARFile03);
  filer::CloseDataFile(ARFile04);
}

void ReleaseARType() {
  ARType.clear();
  // shrink_to_fit asks for the emptied table's memory to be released.
  ARType.shrink_to_fit();
}

bool WriteARInfo() {
  if (ARInfo.size() != arinfo::kRecordLength) return false;  // never loaded
  return InfoFile().WriteIfChanged(ARInfo, OnCreateFailure::kRetryThenFail);
}

}  // namespace datafiles
