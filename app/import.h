// The delimited import: each line of the IC file changes one product record,
// each line of the AR file one customer record, found by its code through
// key 1 and written back through the access layer with every changed key
// rebuilt. Nothing is added or deleted.
//
// IC line: product code, vendor code, vendor's product code, sale prices A,
// B and C. AR line: customer code, customer type, salesperson code. An empty
// field leaves the stored value alone.
#ifndef CHGMST_APP_IMPORT_H_
#define CHGMST_APP_IMPORT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/field_changes.h"
#include "app/import_text.h"
#include "base/os_count.h"

namespace app {

// What became of one line.
enum class LineOutcome {
  kChanged,        // found, and at least one stored field changed
  kUnchanged,      // found, every given value equal to the stored one
  kNoDelimiter,    // no delimiter in the line (also an empty line)
  kNoCode,         // first field empty
  kNotFound,       // no record with that code under key 1
  kUnreadable,     // found by key, but the record could not be read: skipped
  kWrongRecord,    // key 1 leads to a record that carries another code: the
                   // index is damaged, nothing changed
  kChangeFailed,   // the change failed (status in LineResult::status)
  kStopped,        // the run was stopped while this line was processed
                   // (also: its undo entry could not be written)
  // The line's text cannot be used; it changes nothing.
  kUnrepresentable,  // a character code page 874 cannot hold (LineResult::detail)
  kInvalidText,      // not valid text in the file's encoding (LineResult::detail)
  kTooLong,          // longer than TextFileReader::kMaxLineBytes
  kQuoteNotClosed,   // a quoted field without its closing quote
  kTextAfterQuote,   // a closing quote followed by something other than the delimiter
};
const char* OutcomeText(LineOutcome outcome);

struct LineResult {
  long line = 0;                 // 1-based line number
  LineOutcome outcome = LineOutcome::kNoDelimiter;
  std::int32_t record = 0;       // record found
  std::int32_t status = 0;       // engine status of a failed find/read/change
  std::string code;              // search key (code page 874)
  // Fields whose text is not a number: those fields were left as stored.
  // Bit i set: field i + 2 (IC 2..6, AR 2..3).
  unsigned invalid_fields = 0;
  // Values stored otherwise than they were written (the user is told; they
  // count only where the record was found and read, see stored()):
  unsigned cut_fields = 0;       // texts cut at their field's capacity (bits as above)
  bool type_wrapped = false;     // a customer type outside 0..255, stored modulo 256
  std::int32_t type_value = 0;   // the customer type as written, when wrapped
  std::string detail;            // what a text problem concerns (UTF-8)
  // kChanged: the fields changed (would change, in a preview), with their
  // old and new values.
  std::vector<FieldChange> changes;

  // The line's values went into the record read (changed or already equal).
  bool stored() const {
    return outcome == LineOutcome::kChanged || outcome == LineOutcome::kUnchanged;
  }
  bool has_warnings() const { return stored() && (cut_fields || type_wrapped); }
};

// Why a line was not changed as written, for a person (UTF-8): the outcome,
// numbers that were not numbers, values cut or wrapped; empty for a line
// changed exactly as written. `product` picks the IC field names.
std::string DescribeLine(const LineResult& r, bool product);

struct ImportStats {
  long read = 0;
  long changed = 0;
  long unchanged = 0;
  long no_delimiter = 0;
  long no_code = 0;
  long not_found = 0;
  long unreadable = 0;
  long wrong_record = 0;
  long failed = 0;
  long invalid_numbers = 0;   // lines with a number field left unchanged
  long bad_text = 0;          // lines with a character outside code page 874 or invalid text
  long too_long = 0;          // lines longer than TextFileReader::kMaxLineBytes
  long bad_quotes = 0;        // lines whose quotes are not sound
  long warnings = 0;          // lines stored with a value cut or wrapped
  std::int32_t last_failed_status = 0;
  TextFileInfo text;          // how the file's text was taken (when opened)
  bool opened = false;        // the file could be opened
  bool stopped = false;       // the run was stopped (lock question No, failed change,
                              // a stop request)
  int io_error = 0;           // OS error while the file was read (0: none)
  bool undo_failed = false;   // an undo entry could not be written: stopped
  // The file calls made while this file was imported, when the program
  // counts them (isam::InstallFileCallCounter).
  isam::FileCallCounts file_calls;
  // The holds of the fileblock lock the lines shared (filer::BeginHold).
  long holds = 0;
  long shared_holds = 0;      // while others had the file open
  long hold_pauses = 0;       // pauses left for the others
  long longest_hold_ms = 0;

  void Count(const LineResult& r);
};

// Called for every line processed (for a report); may be empty.
using LineSink = std::function<void(const LineResult&)>;

// Where an import stands: told once the file is open and after every line.
struct ImportProgress {
  long lines = 0;                  // lines processed so far
  long changed = 0;                // of them, records changed
  std::uint64_t bytes_read = 0;    // up to the end of the last line
  std::uint64_t bytes_total = 0;   // the file's length (0: unknown)
};
using ProgressSink = std::function<void(const ImportProgress&)>;
class UndoWriter;  // undo_file.h

// The records a preview would have changed so far, kept as the bytes in
// which they differ from the file, so that a later line of the same record
// sees the earlier line's values as the real run would.
class PreviewOverlay {
 public:
  // Puts the remembered bytes of the record into `image` (as read).
  void Apply(RecordFile file, std::int32_t record, std::string& image) const;
  // Remembers `changed` (every change of the preview so far) against the
  // record as read from the file.
  void Remember(RecordFile file, std::int32_t record, const std::string& read,
                const std::string& changed);

 private:
  using Segments = std::vector<std::pair<std::size_t, std::string>>;
  std::map<std::pair<int, std::int32_t>, Segments> records_;
};

// How an import treats the records it finds.
struct ImportContext {
  // A preview: records are read without being locked, nothing is written,
  // and the changes are remembered here.
  PreviewOverlay* preview = nullptr;
  // A real run: each change first gets its entry in this undo file; a change
  // whose entry cannot be written is not made and the run stops.
  UndoWriter* undo = nullptr;
  // Told once the file is open and after every line.
  ProgressSink progress;
};

// ---- the pure part: fields into a record image ------------------------------

// Applies the fields of one split IC line (fields[0] is the code) to a
// product record image of 3411 bytes; returns the invalid-field bits.
unsigned ApplyProductFields(const SplitLine& split, std::string& image);
// The same for an AR line and a customer record image of 2259 bytes.
unsigned ApplyCustomerFields(const SplitLine& split, std::string& image);

// The search key made from field 1: at most 100 characters, not padded, case
// kept.
std::string SearchKey(const std::string& field);

// The values of a split line that will not be stored as written: texts
// longer than their field (cut_fields) and, for AR, a customer type outside
// 0..255 (type_wrapped, type_value). Numbers that are not numbers are not
// warnings here (the Apply functions report those).
void NoteProductWarnings(const SplitLine& split, LineResult& r);
void NoteCustomerWarnings(const SplitLine& split, LineResult& r);

// The result of a line whose text the reader or the split refused: the
// outcome for `problem` (or for the split's quote problem), the detail,
// and the code when field 1 can be told.
LineResult TextProblemLine(LineProblem problem, const std::string& detail,
                           const std::string& line, int field_count, char delimiter,
                           bool quotes);
LineOutcome QuoteOutcome(QuoteProblem problem);

// ---- lines and files against the open company -------------------------------

// Process one line (code page 874) against the product file ICFILE01 / the
// customer file ARFILE01 opened by the file sets; `quotes` as in
// SplitFields.
LineResult UpdateProductLine(const std::string& line, char delimiter, bool quotes = true,
                             const ImportContext& context = ImportContext());
LineResult UpdateCustomerLine(const std::string& line, char delimiter, bool quotes = true,
                              const ImportContext& context = ImportContext());

// Run the import over a file: nothing when the name is empty or the file
// cannot be opened. Stops before the next line once the program is closing
// (filer::ProgramClosing), a change failed, or a stop was requested
// (filer::RequestStop: Cancel or a signal); a line in progress is finished
// first, so each line stays all or nothing. An input/output error while
// reading ends the import with stats.io_error set. `text` says how the
// file's text is taken (encoding, quoted fields); `progress` hears where
// the import stands.
ImportStats ImportProductFile(const std::string& file_name, char delimiter,
                              const LineSink& sink = nullptr, const TextOptions& text = {},
                              const ImportContext& context = ImportContext());
ImportStats ImportCustomerFile(const std::string& file_name, char delimiter,
                               const LineSink& sink = nullptr, const TextOptions& text = {},
                               const ImportContext& context = ImportContext());

}  // namespace app

#endif  // CHGMST_APP_IMPORT_H_
