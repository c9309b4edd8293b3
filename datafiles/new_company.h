// A new, empty company data directory and master records added with their
// keys: for the demo company and for tests that need a company of their own.
#ifndef CHGMST_DATAFILES_NEW_COMPANY_H_
#define CHGMST_DATAFILES_NEW_COMPANY_H_

#include <cstdint>
#include <string>

#include "access/myfiler.h"
#include "isam/engine.h"

namespace datafiles {

// Writes into the existing folder `dir` every file the program opens at
// start-up: the 13 fileblocks (empty), the four info records with their
// new-record values (the IC and AR records with the same company name and
// period start date, code page 874 bytes, e.g. "01/01/2567"), the book
// table of 30 empty rows, an empty ICDPMT.DAT, ICSUBW.DAT with the main
// warehouse and ARTYPE.DAT with its two default types. The files are as the
// program leaves them after a run, so a start-up and close on the new
// company (with INVOICEOLDFORM= not 2) write nothing. Files of the same
// names are replaced. The engine must be started; throws FileIoError (its
// os_error() is the engine status for a fileblock) on failure.
void CreateEmptyCompany(const std::string& dir, const std::string& company_name,
                        const std::string& period_start);

// Field values of a new product record; texts are code page 874 bytes, cut
// to their capacity.
struct ProductFields {
  std::string code, name, class_code, vendor, vendor_product;
  double price_a = 0, price_b = 0, price_c = 0;
};
std::string MakeProductImage(const ProductFields& fields);  // unused bytes zero

struct CustomerFields {
  std::string code, name, salesperson;
  std::uint8_t type = 1;
};
std::string MakeCustomerImage(const CustomerFields& fields);  // unused bytes zero

// Adds `image` as a new record of the open fileblock `fb` with an entry in
// every key (taken from `builder`), under the fileblock lock in net mode.
// On a failure (a duplicate in a unique key, an I/O error) the keys already
// added are removed and the record released again. Returns 0 and the record
// number, the engine status of the failure, or -1 when `image` does not
// have the fileblock's record length.
std::int32_t AddRecordWithKeys(isam::FileblockRef fb, filer::KeyBuilder builder,
                               std::uint16_t key_count, const std::string& image,
                               std::int32_t* record);
std::int32_t AddProductRecord(isam::FileblockRef fb, const std::string& image, std::int32_t* record);
std::int32_t AddCustomerRecord(isam::FileblockRef fb, const std::string& image, std::int32_t* record);

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_NEW_COMPANY_H_
