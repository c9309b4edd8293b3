#include "app/run_report.h"

#include "base/cp874.h"
#include "base/os.h"

namespace app {

namespace {

// Names of the number fields, by the bit of LineResult::invalid_fields.
const char* const kIcNumberFields[] = {"", "", "price A", "price B", "price C", "", "", ""};
const char* const kArNumberFields[] = {"customer type", "", "", "", "", "", "", ""};

}  // namespace

const char* ReportTag(ImportKind kind) { return kind == ImportKind::kIC ? "ic" : "ar"; }

std::string ReportReason(ImportKind kind, const LineResult& r) {
  std::string reason;
  if (r.outcome != LineOutcome::kChanged) {
    reason = OutcomeText(r.outcome);
    if (r.outcome == LineOutcome::kChangeFailed ||
        (r.status && r.outcome != LineOutcome::kNotFound))
      reason += " (status " + std::to_string(r.status) + ")";
  }
  const char* const* names = kind == ImportKind::kIC ? kIcNumberFields : kArNumberFields;
  for (int i = 0; i < 8; ++i) {
    if (!(r.invalid_fields & (1u << i))) continue;
    if (!reason.empty()) reason += "; ";
    reason += std::string(names[i]) + " is not a number, left unchanged";
  }
  return reason;
}

std::string ReportLine(ImportKind kind, const LineResult& r) {
  const std::string reason = ReportReason(kind, r);
  if (reason.empty()) return {};
  return std::string(ReportTag(kind)) + "\t" + std::to_string(r.line) + "\t" + reason + "\t" +
         ui::Cp874ToUtf8(r.code) + "\n";
}

LineSink ReportCollector::Sink(ImportKind kind) {
  return [this, kind](const LineResult& r) {
    std::string reason = ReportReason(kind, r);
    if (reason.empty()) return;
    entries_.push_back({kind, r.line, std::move(reason), ui::Cp874ToUtf8(r.code)});
  };
}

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

int WriteReportFile(const std::string& path, const std::string& text) {
  isam::Os& os = isam::CurrentOs();
  isam::Handle h = isam::kInvalidHandle;
  int rc = os.Create(path, &h);
  if (rc != isam::kOsOk) return rc;
  std::size_t done = 0;
  rc = text.empty() ? isam::kOsOk : os.WriteAt(h, 0, text.data(), text.size(), &done);
  if (rc == isam::kOsOk && done != text.size()) rc = isam::kOsIoError;
  if (rc == isam::kOsOk) rc = os.Flush(h);
  const int close_rc = os.Close(h);
  return rc != isam::kOsOk ? rc : close_rc;
}

std::vector<StatsRow> StatsRows(const ImportStats& s) {
  std::vector<StatsRow> rows = {
      {"lines read", std::to_string(s.read)},
      {"changed", std::to_string(s.changed)},
      {"found, unchanged", std::to_string(s.unchanged)},
      {"skipped, no code", std::to_string(s.no_code)},
      {"skipped, no delimiter", std::to_string(s.no_delimiter)},
      {"not found", std::to_string(s.not_found)},
  };
  if (s.unreadable) rows.push_back({"found, unreadable", std::to_string(s.unreadable)});
  std::string failed = std::to_string(s.failed);
  if (s.failed) failed += " (last status " + std::to_string(s.last_failed_status) + ")";
  rows.push_back({"failed to change", failed});
  if (s.invalid_numbers)
    rows.push_back({"lines with a number left unchanged (not a number)",
                    std::to_string(s.invalid_numbers)});
  if (s.stopped) rows.push_back({"stopped before the end of the file", ""});
  if (s.io_error) rows.push_back({"read error", OsErrorText(s.io_error)});
  return rows;
}

}  // namespace app
