// The file sets of one company data directory taken together: opening and
// loading them in the start-up order, the comparisons of the IC and AR info
// records that follow, and the close sequence.
#ifndef CHGMST_DATAFILES_COMPANY_FILES_H_
#define CHGMST_DATAFILES_COMPANY_FILES_H_

#include <string>

#include "datafiles/arfile.h"
#include "datafiles/bifile.h"
#include "datafiles/glfile.h"
#include "datafiles/invfile.h"

namespace datafiles {

// Start-up, in this order: GLINFO.DAT, ICINFO.DAT, ARINFO.DAT (upgraded),
// GLFILE01, GLBOOK.DAT, ICFILE01/02/03/04/06, ICDPMT.DAT, ICSUBW.DAT,
// ARFILE01-04, ARTYPE.DAT (defaults), BIFILE01-03, BIINFO.DAT (upgraded
// with `invoice_old_form`, the configuration value of INVOICEOLDFORM=).
// A fileblock that can be neither opened nor created ends the program
// inside OpenDataFile; an input/output error on a whole-record file throws
// FileIoError. Either way nothing after that point runs.
void OpenCompanyFiles(int invoice_old_form);

// The close sequence without stopping the engine: GLFILE01, the book table,
// the IC fileblocks (01, 03, 02, 04, 06) and tables, the AR fileblocks and
// type table, the BI fileblocks, then the info records GL, AR, IC, BI.
// Every file is written only when it would change (see record_file.h).
// Throws FileIoError on an input/output error, after which the rest does
// not run.
void CloseCompanyFiles();

// The company names of the AR and IC info records agree: the AR name's
// length byte and characters equal the same number of bytes of the IC
// record.
bool CompanyNamesMatch(const std::string& ar_info, const std::string& ic_info);
// The period start dates agree in the same way and neither is empty.
bool PeriodStartsMatch(const std::string& ar_info, const std::string& ic_info);

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_COMPANY_FILES_H_
