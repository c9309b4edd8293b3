// The table of a preview (a dry run of the import or of an undo): one row
// per field a line would change, with its old and new value, and one row
// for each line that would change nothing, with why; above it what the
// real run's start-up would do. The user filters it by outcome and saves
// it. Qt-free: the window's preview form and chgmst-cli show the same.
#ifndef CHGMST_APP_PREVIEW_TABLE_H_
#define CHGMST_APP_PREVIEW_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "app/field_changes.h"
#include "app/import.h"
#include "app/output_file.h"
#include "app/undo_run.h"

namespace app {

struct PreviewRow {
  RecordFile file = RecordFile::kProduct;
  long line = 0;             // line of the import file, or entry of an undo file
  std::string code;          // UTF-8
  std::int32_t record = 0;   // 0: none found
  std::string outcome;       // "changed", "code not found", ... (English)
  std::string field;         // for a changed field, else empty
  std::string old_value;     // UTF-8
  std::string new_value;
  std::string note;          // why nothing changes, numbers left alone, ...
};

class PreviewTable {
 public:
  // Columns of the table and of the saved text.
  static const char* const kColumns[9];

  void AddNote(const std::string& file, const std::string& text);
  // The rows of one line of an import.
  void AddLine(RecordFile file, const LineResult& r);
  // A row of its own.
  void AddRow(PreviewRow row);
  // The rows of one entry of an undo (its number stands in the line column).
  void AddUndoLine(const UndoLine& u);

  const std::vector<std::string>& notes() const { return notes_; }
  const std::vector<PreviewRow>& rows() const { return rows_; }

  // The outcomes present, in the order first met, for the filter; the
  // filter "" shows every row.
  std::vector<std::string> Outcomes() const;
  // Rows whose outcome is `outcome` (every row for "").
  std::vector<const PreviewRow*> Rows(const std::string& outcome) const;
  // Lines (not rows) with the outcome, for the filter's counts.
  long LineCount(const std::string& outcome) const;

  // The notes and the rows shown by `outcome` as UTF-8 text: the notes as
  // "# " lines, then a line of column names and one tab-separated line per
  // row (escaped as the list of changes is).
  std::string Text(const std::string& outcome) const;
  // Saves Text(outcome) through the safe writer (never over an import
  // file, never in the company folder). Empty text, or why not.
  std::string Save(const std::string& path, const std::string& outcome,
                   const OutputGuard& guard) const;

 private:
  std::vector<std::string> notes_;
  std::vector<PreviewRow> rows_;
};

}  // namespace app

#endif  // CHGMST_APP_PREVIEW_TABLE_H_
