/*
 * Holds the BI fileblock handles and the BI info record. It opens and closes the three fileblocks,
 * loads and upgrades the info record at start-up, and writes it back at the end. Unlike AR, the
 * result of LoadInfoRecord is not checked, so the upgrade also runs on a new record.
 */
#include "datafiles/bifile.h"

#include "access/myfiler.h"
#include "datafiles/record_file.h"

namespace datafiles {

isam::FileblockRef BIFile01 = nullptr, BIFile02 = nullptr, BIFile03 = nullptr;
std::string BIInfo;

namespace {

WholeRecordFile& InfoFile() {
  static WholeRecordFile file("BIINFO.DAT", biinfo::kRecordLength);
  return file;
}

using OnCreateFailure = WholeRecordFile::OnCreateFailure;

}  // namespace

void OpenBIFiles() {
  OpenFileblockOf(kBIFile01, BIFile01);
  OpenFileblockOf(kBIFile02, BIFile02);
  OpenFileblockOf(kBIFile03, BIFile03);
}

void LoadBIInfo(int invoice_old_form) {
  BIInfo.clear();  // empty until read (see LoadICInfo)
  std::string record = NewBIInfo();
  InfoFile().LoadInfoRecord(record, /*retry=*/false);
  BIInfo = std::move(record);
  // Only the steps marked write_now cause a write here; steps 1 and 2 stay in memory until
  // WriteBIInfo runs at the close.
  if (UpgradeBIInfo(BIInfo, invoice_old_form).write_now) {
    InfoFile().Write(BIInfo, OnCreateFailure::kFail, "upgraded");
  }
}

void CloseBIFiles() {
  filer::CloseDataFile(BIFile01);
  filer::CloseDataFile(BIFile02);
  filer::CloseDataFile(BIFile03);
}

bool WriteBIInfo() {
  if (BIInfo.size() != biinfo::kRecordLength) return false;  // never loaded
  return InfoFile().WriteIfChanged(BIInfo, OnCreateFailure::kFail);
}

}  // namespace datafiles
