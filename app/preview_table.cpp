/*
 * Collects the rows of a preview. Each import line or undo entry becomes one row, or one row for
 * each field change, and every copy carries the line's file, number, code, record, outcome and
 * note. Outcomes, Rows and LineCount read the rows in the order they were added. Text turns the
 * filtered rows into tab-separated text below the notes and a header row. Save writes that text
 * through OutputFile.
 */
#include "app/preview_table.h"

#include "base/cp874.h"

namespace app {

const char* const PreviewTable::kColumns[9] = {"file",  "line", "code", "record", "outcome",
                                               "field", "old",  "new",  "note"};

void PreviewTable::AddNote(const std::string& file, const std::string& text) {
  // A note without a file name stands alone; with one it reads "file: text".
  notes_.push_back(file.empty() ? text : file + ": " + text);
}

void PreviewTable::AddLine(RecordFile file, const LineResult& r) {
  PreviewRow row;
  row.file = file;
  row.line = r.line;
  row.code = ui::Cp874ToUtf8(r.code);
  row.record = r.record;
  row.outcome = OutcomeText(r.outcome);
  row.note = DescribeLine(r, file == RecordFile::kProduct);
  // Any outcome other than a change, or a changed line with no field changes, gives one row with
  // empty field columns. A changed line with three field changes gives three rows.
  if (r.outcome != LineOutcome::kChanged || r.changes.empty()) {
    rows_.push_back(std::move(row));
    return;
  }
  for (const FieldChange& c : r.changes) {
    PreviewRow field_row = row;
    field_row.field = c.field;
    field_row.old_value = c.old_value;
    field_row.new_value = c.new_value;
    rows_.push_back(std::move(field_row));
  }
}

void PreviewTable::AddRow(PreviewRow row) { rows_.push_back(std::move(row)); }

void PreviewTable::AddUndoLine(const UndoLine& u) {
  PreviewRow row;
  row.file = u.file;
  row.line = u.entry;
  row.code = ui::Cp874ToUtf8(u.code);
  row.record = u.record;
  row.outcome = UndoOutcomeText(u.outcome);
  // The status number is noted only when it is nonzero and the entry failed or could not be read.
  if (u.status != 0 && (u.outcome == UndoOutcome::kFailed || u.outcome == UndoOutcome::kUnreadable))
    row.note = "status " + std::to_string(u.status);
  if (u.changes.empty()) {
    rows_.push_back(std::move(row));
    return;
  }
  for (const FieldChange& c : u.changes) {
    PreviewRow field_row = row;
    field_row.field = c.field;
    field_row.old_value = c.old_value;
    field_row.new_value = c.new_value;
    rows_.push_back(std::move(field_row));
  }
}

std::vector<std::string> PreviewTable::Outcomes() const {
  std::vector<std::string> out;
  for (const PreviewRow& r : rows_) {
    bool seen = false;
    // A linear search keeps the outcomes in the order they first appear, which is the order the
    // filter lists them.
    for (const std::string& o : out) seen = seen || o == r.outcome;
    if (!seen) out.push_back(r.outcome);
  }
  return out;
}

std::vector<const PreviewRow*> PreviewTable::Rows(const std::string& outcome) const {
  std::vector<const PreviewRow*> out;
  for (const PreviewRow& r : rows_)
    if (outcome.empty() || r.outcome == outcome) out.push_back(&r);
  return out;
}

long PreviewTable::LineCount(const std::string& outcome) const {
  long count = 0;
  const PreviewRow* last = nullptr;
  for (const PreviewRow& r : rows_) {
    const bool same_line = last != nullptr && last->file == r.file && last->line == r.line;
    last = &r;
    if (same_line) continue;
    if (outcome.empty() || r.outcome == outcome) ++count;
  }
  return count;
}

std::string PreviewTable::Text(const std::string& outcome) const {
  std::string text;
  // Notes come first, each as a line starting with "#", ahead of the header row.
  for (const std::string& n : notes_) text += "# " + EscapeColumn(n) + "\n";
  for (std::size_t i = 0; i < 9; ++i) text += std::string(i ? "\t" : "") + kColumns[i];
  text += "\n";
  for (const PreviewRow* r : Rows(outcome)) {
    text += std::string(RecordFileTag(r->file)) + '\t' + std::to_string(r->line) + '\t' +
            EscapeColumn(r->code) + '\t' + (r->record ? std::to_string(r->record) : "") + '\t' +
            EscapeColumn(r->outcome) + '\t' + r->field + '\t' + EscapeColumn(r->old_value) +
            '\t' + EscapeColumn(r->new_value) + '\t' + EscapeColumn(r->note) + '\n';
  }
  return text;
}

std::string PreviewTable::Save(const std::string& path, const std::string& outcome,
                               const OutputGuard& guard) const {
  OutputFile file;
  const std::string refused = file.Open(path, guard);
  if (!refused.empty()) return refused;
  // Write's result is not checked: a failed write stays in the file's error, and Commit then
  // reports it and deletes the temporary file.
  file.Write(Text(outcome));
  return file.Commit();
}

}  // namespace app
