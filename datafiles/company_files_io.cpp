/*
 * Runs the start-up and close sequences of all company file sets in a fixed order and opens a
 * single fileblock from its layout.
 */
#include "datafiles/company_files.h"

#include "access/myfiler.h"

namespace datafiles {

void OpenFileblockOf(const FileblockLayout& spec, isam::FileblockRef& fb) {
  filer::OpenDataFile(fb, DataPath(spec.name), spec.record_length, MakeKeyTable(spec),
                       spec.key_count);
}

void OpenCompanyFiles(int invoice_old_form) {
  LoadGLInfo();
  LoadICInfo();
  // ARInfo must be loaded before LoadARType, whose defaults read it.
  LoadARInfo();
  OpenGLFile();
  LoadGLBook();
  OpenICFiles();
  LoadICDpmt();
  LoadICSubw();
  OpenARFiles();
  LoadARType();
  OpenBIFiles();
  LoadBIInfo(invoice_old_form);
}

void CloseCompanyFiles() {
  CloseGLFile();
  WriteGLBook();
  CloseICFiles();
  ReleaseICTables();
  CloseARFiles();
  ReleaseARType();
  CloseBIFiles();
  // The info records are written only after every fileblock is closed, in the order GL, AR, IC,
  // BI.
  WriteGLInfo();
  WriteARInfo();
  WriteICInfo();
  WriteBIInfo();
}

}  // namespace datafiles
