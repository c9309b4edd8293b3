// What a change did to a product or customer record, field by field: the
// fields the import writes, each with its old and new value as a person
// reads them (texts as UTF-8, prices and the customer type as numbers).
// Shared by the real run, the dry run, the undo and their lists of changes.
#ifndef CHGMST_APP_FIELD_CHANGES_H_
#define CHGMST_APP_FIELD_CHANGES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// The two record files an import changes.
enum class RecordFile : std::uint8_t {
  kProduct = 1,   // ICFILE01, changed by the IC import
  kCustomer = 2,  // ARFILE01, changed by the AR import
};
// "ic" or "ar", as the lists of changes name them.
const char* RecordFileTag(RecordFile file);
// The fileblock's name ("ICFILE01", "ARFILE01").
const char* RecordFileName(RecordFile file);
// The record length of the file's records.
std::size_t RecordFileLength(RecordFile file);

struct FieldChange {
  const char* field = "";  // "vendor", "vendor_product", "price_a", "price_b",
                           // "price_c", "customer_type", "salesperson"
  std::string old_value;   // UTF-8
  std::string new_value;
};

// The fields of `file` whose value differs between the two images, in
// record order. Images shorter than the record read as zero beyond their end.
std::vector<FieldChange> FieldChanges(RecordFile file, const std::string& before,
                                      const std::string& after);

// The record's code (code page 874), as key 1 holds it.
std::string RecordCode(RecordFile file, const std::string& image);

// A 10-byte real as a decimal number of at most 15 significant digits, so
// that a computed price reads as the suite shows it ("463.391", not
// "463.39099999999996"; "1250.5", "0", "-3"). `exact`: the shortest text
// that reads back as the same double.
std::string RealText(const std::string& image, std::size_t offset, bool exact = false);

// One line of a list of changes:
//   ic|ar TAB line TAB code TAB record TAB field TAB old TAB new LF
// in UTF-8. A tab, line feed, carriage return or backslash inside a value
// is written as \t, \n, \r or \\ so that every line has seven columns.
std::string ChangesLine(RecordFile file, long line, const std::string& code_cp874,
                        std::int32_t record, const FieldChange& change);
// The escaping of ChangesLine for one column.
std::string EscapeColumn(const std::string& text);

}  // namespace app

#endif  // CHGMST_APP_FIELD_CHANGES_H_
