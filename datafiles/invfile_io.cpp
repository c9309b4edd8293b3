/*
 * Holds the inventory file set's state and runs its start-up and close steps. LoadICInfo reads the
 * IC info record, OpenICFiles opens the fileblocks, and LoadICDpmt and LoadICSubw copy their
 * tables into slot buffers whose slot 0 stays zero. At the close, CloseICFiles, ReleaseICTables
 * and WriteICInfo undo or save that state. WriteICInfo writes only after LoadICInfo has completed.
 */
#include "datafiles/invfile.h"

#include "access/myfiler.h"
#include "datafiles/record_file.h"

namespace datafiles {

isam::FileblockRef ICFile01 = nullptr, ICFile02 = nullptr, ICFile03 = nullptr,
                   ICFile04 = nullptr, ICFile06 = nullptr;
std::string ICInfo;
std::string ICDpmt;
std::string ICSubw;

namespace {

WholeRecordFile& InfoFile() {
  static WholeRecordFile file("ICINFO.DAT", icinfo::kRecordLength);
  return file;
}

using OnCreateFailure = WholeRecordFile::OnCreateFailure;

}  // namespace

void LoadICInfo() {
  // Until the file is read the record stays empty, so that a close
  // sequence after a failed start-up cannot write new-record values over it.
  ICInfo.clear();
  std::string record = NewICInfo();
  InfoFile().LoadInfoRecord(record, /*retry=*/true);
  ICInfo = std::move(record);
  // The upgraded version is written at once instead of waiting for the close.
  if (UpgradeICInfo(ICInfo))
    InfoFile().Write(ICInfo, OnCreateFailure::kRetryThenFail, "record version set to 2");
}

void OpenICFiles() {
  OpenFileblockOf(kICFile01, ICFile01);
  OpenFileblockOf(kICFile02, ICFile02);
  OpenFileblockOf(kICFile03, ICFile03);
  OpenFileblockOf(kICFile04, ICFile04);
  OpenFileblockOf(kICFile06, ICFile06);
}

void LoadICDpmt() {
  using namespace ictables;
  // Sized to 101 slots of 63 bytes. File records start at slot 1, so at most 90 are filled and
  // slots 91-100 stay zero.
  ICDpmt.assign(kDpmtSlots * kDpmtRecordLength, '\0');
  WholeRecordFile file("ICDPMT.DAT", kDpmtRecordLength);
  std::string records = file.Load(kDpmtRecords, /*retry=*/false);
  ICDpmt.replace(kDpmtRecordLength, records.size(), records);
}

void LoadICSubw() {
  using namespace ictables;
  ICSubw.assign(kSubwSlots * kSubwRecordLength, '\0');
  std::string defaults = DefaultICSubwRecords();
  // Slot 1 holds the main warehouse before the load. With an existing but empty file, the
  // zero-length replace below leaves it in place.
  ICSubw.replace(kSubwRecordLength, kSubwRecordLength, defaults, 0, kSubwRecordLength);
  WholeRecordFile file("ICSUBW.DAT", kSubwRecordLength);
  bool missing = false;
  std::string records = file.Load(kSubwRecords, /*retry=*/false, &missing);
  if (missing) {
    // A missing file is created with the defaults, and any failure to create it fails.
    file.Write(defaults, OnCreateFailure::kFail, "with the main warehouse");
    ICSubw.replace(kSubwRecordLength, defaults.size(), defaults);
  } else {
    ICSubw.replace(kSubwRecordLength, records.size(), records);
  }
}

void CloseICFiles() {
  // The close order, 01, 03, 02, 04, 06, differs from the open order.
  filer::CloseDataFile(ICFile01);
  filer::CloseDataFile(ICFile03);
  filer::CloseDataFile(ICFile02);
  filer::CloseDataFile(ICFile04);
  filer::CloseDataFile(ICFile06);
}

void ReleaseICTables() {
  ICDpmt.clear();
  // shrink_to_fit also gives back the buffers' memory, not just their contents.
  ICDpmt.shrink_to_fit();
  ICSubw.clear();
  ICSubw.shrink_to_fit();
}

bool WriteICInfo() {
  // The size check stands in for a "loaded" flag, because LoadICInfo clears ICInfo first.
  if (ICInfo.size() != icinfo::kRecordLength) return false;  // never loaded
  return InfoFile().WriteIfChanged(ICInfo, OnCreateFailure::kRetryThenFail);
}

}  // namespace datafiles
