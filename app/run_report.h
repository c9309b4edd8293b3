// What a run did, as text: the reason a line was not changed (the lines of
// chgmst-cli's --report file, also the table of the window's summary) and
// the counts of each import file.
#ifndef CHGMST_APP_RUN_REPORT_H_
#define CHGMST_APP_RUN_REPORT_H_

#include <string>
#include <vector>

#include "app/import.h"
#include "app/output_file.h"

namespace app {

// Which import a line belongs to.
enum class ImportKind { kIC, kAR };
// "ic" or "ar", the first column of the report.
const char* ReportTag(ImportKind kind);

// Why the line was not changed as written (DescribeLine), or empty for a
// line changed exactly as written.
std::string ReportReason(ImportKind kind, const LineResult& r);
// The report's line for it: tag, line number, reason and code (UTF-8),
// separated by tabs and ended by a line feed; empty when there is no reason.
std::string ReportLine(ImportKind kind, const LineResult& r);

// A line not changed, kept for the summary.
struct ReportEntry {
  ImportKind kind = ImportKind::kIC;
  long line = 0;
  std::string reason;  // as in the report
  std::string code;    // UTF-8
};
// Collects the entries of a run (on the run's thread). Every line with a
// reason is kept: the summary and the saved report must list them all.
class ReportCollector {
 public:
  LineSink Sink(ImportKind kind);
  const std::vector<ReportEntry>& entries() const { return entries_; }
  std::vector<ReportEntry> Take() { return std::move(entries_); }

 private:
  std::vector<ReportEntry> entries_;
};
// The report text of collected entries, as chgmst-cli writes it.
std::string ReportText(const std::vector<ReportEntry>& entries);
// Writes the report `text` to `path` as every output file is written
// (output_file.h: never over a file of the company or an import file, and
// only a complete file in place). Empty, or why it was not written.
std::string WriteReportFile(const std::string& path, const std::string& text,
                            const OutputGuard& guard);

// The counts of one import, in chgmst-cli's order and words; rows that
// chgmst-cli prints only when not zero are left out when zero.
struct StatsRow {
  std::string label;
  std::string value;
};
std::vector<StatsRow> StatsRows(const ImportStats& s);

}  // namespace app

#endif  // CHGMST_APP_RUN_REPORT_H_
