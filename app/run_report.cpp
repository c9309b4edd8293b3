/*
 * Turns per-line results and per-file counts into report text. Each LineResult gets a reason from
 * DescribeLine. ReportLine formats one line at once, while ReportCollector's sink keeps a
 * ReportEntry for ReportText to format later in the same layout. Both paths drop lines whose
 * reason is empty. StatsRows turns ImportStats into labelled rows, adding optional rows only when
 * their count is not zero.
 */
#include "app/run_report.h"

#include "base/cp874.h"

namespace app {

const char* ReportTag(ImportKind kind) { return kind == ImportKind::kIC ? "ic" : "ar"; }

std::string ReportReason(ImportKind kind, const LineResult& r) {
  return DescribeLine(r, kind == ImportKind::kIC);
}

std::string ReportLine(ImportKind kind, const LineResult& r) {
  const std::string reason = ReportReason(kind, r);
  if (reason.empty()) return {};
  // For example "ic\t12\t<reason>\tA001\n", with the code converted to UTF-8.
  return std::string(ReportTag(kind)) + "\t" + std::to_string(r.line) + "\t" + reason + "\t" +
         ui::Cp874ToUtf8(r.code) + "\n";
}

LineSink ReportCollector::Sink(ImportKind kind) {
  // The sink captures this, so the collector must outlive every sink it hands out.
  return [this, kind](const LineResult& r) {
    std::string reason = ReportReason(kind, r);
    if (reason.empty()) return;
    entries_.push_back({kind, r.line, std::move(reason), ui::Cp874ToUtf8(r.code)});
  };
}

// Must keep ReportLine's columns and order, so both produce the same report.
std::string ReportText(const std::vector<ReportEntry>& entries) {
  std::string text;
  for (const ReportEntry& e : entries) {
    text += ReportTag(e.kind);
    text += '\t';
    text += std::to_string(e.line);
    text += '\t';
    text += e.reason;
    text += '\t';
    text += e.code;
    text += '\n';
  }
  return text;
}

std::string WriteReportFile(const std::string& path, const std::string& text,
                            const OutputGuard& guard) {
  OutputFile file;
  std::string problem = file.Open(path, guard);
  // When Open fails, nothing is written and its problem is returned.
  if (!problem.empty()) return problem;
  file.Write(text);
  return file.Commit();
}

std::vector<StatsRow> StatsRows(const ImportStats& s) {
  auto n = [](long v) { return std::to_string(v); };
  std::vector<StatsRow> rows = {
      {"encoding", DescribeTextFile(s.text)},
      {"lines read", n(s.read)},
      {"changed", n(s.changed)},
      {"found, unchanged", n(s.unchanged)},
      {"skipped, no code", n(s.no_code)},
      {"skipped, no delimiter", n(s.no_delimiter)},
      {"not found", n(s.not_found)},
  };
  if (s.unreadable) rows.push_back({"found, unreadable", n(s.unreadable)});
  if (s.wrong_record)
    rows.push_back({"index points to another record (rebuild the index)", n(s.wrong_record)});
  std::string failed = n(s.failed);
  // For example, 3 failures with a last status of 5 give "3 (last status 5)". The "failed to
  // change" row is present even at 0.
  if (s.failed) failed += " (last status " + std::to_string(s.last_failed_status) + ")";
  rows.push_back({"failed to change", failed});
  if (s.bad_text) rows.push_back({"skipped, bad text", n(s.bad_text)});
  if (s.too_long) rows.push_back({"skipped, over 1 MiB", n(s.too_long)});
  if (s.bad_quotes) rows.push_back({"skipped, bad quotes", n(s.bad_quotes)});
  if (s.invalid_numbers)
    rows.push_back({"lines with a number left unchanged (not a number)", n(s.invalid_numbers)});
  if (s.warnings)
    rows.push_back({"lines with a value cut or wrapped (see the report)", n(s.warnings)});
  // A flag row with an empty value; the summary shows it as "yes".
  if (s.stopped) rows.push_back({"stopped before the end of the file", ""});
  if (s.io_error) rows.push_back({"read error", OsErrorText(s.io_error)});
  return rows;
}

}  // namespace app
