// The import against the open company: find by key 1, read, change the copy,
// write back through the access layer.
#include <new>

#include "access/myfiler.h"
#include "access/run_control.h"
#include "app/import.h"
#include "datafiles/arfile.h"
#include "datafiles/invfile.h"
#include "isam/engine.h"

namespace app {

namespace {

struct Target {
  isam::FileblockRef fb;
  filer::KeyBuilder builder;
  std::uint16_t key_count;
  int field_count;
  unsigned (*apply)(const SplitLine&, std::string&);
  void (*warn)(const SplitLine&, LineResult&);
};

// A find that ended without a record: the code is not there, or the run is
// stopping (the closing flag, or a stop request that ended a lock wait).
LineOutcome FindFailed() {
  if (filer::ProgramClosing() || filer::LockWaitStopped()) return LineOutcome::kStopped;
  return LineOutcome::kNotFound;
}

// How often a line finds its record again when the record was given another
// code between the find and the locks.
constexpr int kFindAttempts = 3;

LineResult UpdateLine(const Target& t, const std::string& line, char delimiter, bool quotes) {
  LineResult r;
  const SplitLine split = SplitFields(line, t.field_count, delimiter, quotes);
  if (split.quote_problem != QuoteProblem::kNone) {
    r.outcome = QuoteOutcome(split.quote_problem);
    if (split.taken > 0) r.code = SearchKey(split.fields[0]);
    return r;
  }
  if (split.taken == 0) {
    r.outcome = LineOutcome::kNoDelimiter;
    return r;
  }
  r.code = SearchKey(split.fields[0]);
  if (r.code.empty()) {
    r.outcome = LineOutcome::kNoCode;
    return r;
  }
  t.warn(split, r);
  // The fields are applied to the record as read under its locks; a line
  // that changes no byte of it writes nothing.
  const filer::RecordEdit edit = [&](std::string& image) {
    r.invalid_fields = t.apply(split, image);
  };
  for (int attempt = 1;; ++attempt) {
    std::int32_t record = 0;
    filer::FindRecord(t.fb, 1, record, r.code);
    if (!filer::FilerSuccess) {
      r.status = filer::FilerStatus;
      r.outcome = FindFailed();
      return r;
    }
    r.record = record;
    const filer::ChangeOutcome change =
        filer::ChangeFoundRecord(t.fb, t.builder, t.key_count, record, r.code, edit);
    r.status = filer::FilerStatus;
    switch (change) {
      case filer::ChangeOutcome::kChanged: r.outcome = LineOutcome::kChanged; return r;
      case filer::ChangeOutcome::kUnchanged: r.outcome = LineOutcome::kUnchanged; return r;
      case filer::ChangeOutcome::kWrongRecord: r.outcome = LineOutcome::kWrongRecord; return r;
      case filer::ChangeOutcome::kUnreadable:
        // Never change a record from an image that was not read.
        r.outcome = filer::ProgramClosing() ? LineOutcome::kStopped : LineOutcome::kUnreadable;
        return r;
      case filer::ChangeOutcome::kFailed:
        r.outcome = LineOutcome::kChangeFailed;
        return r;
      case filer::ChangeOutcome::kMoved:
        // Another workstation gave the record another code meanwhile.
        if (attempt < kFindAttempts) continue;
        r.outcome = LineOutcome::kWrongRecord;
        return r;
    }
  }
}

std::string ProductKey(const std::string& image, int key) {
  return datafiles::BuildProductKey(image, key);
}
std::string CustomerKey(const std::string& image, int key) {
  return datafiles::BuildCustomerKey(image, key);
}

Target ProductTarget() {
  return {datafiles::ICFile01, &ProductKey, datafiles::product::kKeyCount, 6,
          &ApplyProductFields, &NoteProductWarnings};
}
Target CustomerTarget() {
  return {datafiles::ARFile01, &CustomerKey, datafiles::customer::kKeyCount, 3,
          &ApplyCustomerFields, &NoteCustomerWarnings};
}

ImportStats ImportFile(const Target& t, const std::string& file_name, char delimiter,
                       const LineSink& sink, const TextOptions& text) {
  ImportStats stats;
  if (file_name.empty() || filer::ProgramClosing()) return stats;
  TextFileReader reader;
  if (!reader.Open(file_name, text.encoding)) return stats;  // skipped silently, as the suite does
  stats.opened = true;
  stats.text = reader.info();
  const isam::FileCallCounts calls_before = isam::ProcessFileCalls();
  // The lines share the fileblock lock, a few hundred milliseconds at a
  // time: one publication for many lines (see filer::BeginHold).
  filer::ScopedHold hold(t.fb);
  std::string line;
  long number = 0;
  for (;;) {
    // Between lines: every line is whole, changed or not.
    if (filer::ProgramClosing() || filer::StopIsRequested()) {
      stats.stopped = true;
      break;
    }
    TextFileReader::Result next;
    try {
      next = reader.Next(line);
    } catch (const std::bad_alloc&) {
      stats.io_error = isam::kOsNotEnoughMemory;
      break;
    }
    if (next == TextFileReader::kEnd) break;
    if (next == TextFileReader::kError) {
      stats.io_error = reader.error() ? reader.error() : isam::kOsIoError;
      break;
    }
    if (reader.problem() == LineProblem::kNone) filer::HoldBeforeLine();
    LineResult r = reader.problem() == LineProblem::kNone
                       ? UpdateLine(t, line, delimiter, text.quotes)
                       : TextProblemLine(reader.problem(), reader.problem_detail(), line,
                                         t.field_count, delimiter, text.quotes);
    r.line = ++number;
    stats.Count(r);
    if (sink) sink(r);
    if (r.outcome == LineOutcome::kStopped) {
      stats.stopped = true;
      break;
    }
  }
  // Publishes the last lines before anything else is reported.
  filer::EndHold();
  const filer::HoldCounts held = filer::HoldStatistics();
  stats.holds = held.holds;
  stats.shared_holds = held.shared_holds;
  stats.hold_pauses = held.pauses;
  stats.longest_hold_ms = held.longest_ms;
  if (!reader.Close() && !stats.io_error) stats.io_error = reader.error();
  if (filer::ProgramClosing() || filer::StopIsRequested()) stats.stopped = true;
  stats.file_calls = isam::ProcessFileCalls().Since(calls_before);
  return stats;
}

}  // namespace

LineResult UpdateProductLine(const std::string& line, char delimiter, bool quotes) {
  return UpdateLine(ProductTarget(), line, delimiter, quotes);
}

LineResult UpdateCustomerLine(const std::string& line, char delimiter, bool quotes) {
  return UpdateLine(CustomerTarget(), line, delimiter, quotes);
}

ImportStats ImportProductFile(const std::string& file_name, char delimiter,
                              const LineSink& sink, const TextOptions& text) {
  return ImportFile(ProductTarget(), file_name, delimiter, sink, text);
}

ImportStats ImportCustomerFile(const std::string& file_name, char delimiter,
                               const LineSink& sink, const TextOptions& text) {
  return ImportFile(CustomerTarget(), file_name, delimiter, sink, text);
}

}  // namespace app
