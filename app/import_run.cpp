// The import against the open company: find by key 1, read, change the copy,
// write back through the access layer.
#include <algorithm>
#include <new>

#include "access/myfiler.h"
#include "access/run_control.h"
#include "app/import.h"
#include "app/undo_file.h"
#include "datafiles/arfile.h"
#include "datafiles/invfile.h"
#include "isam/engine.h"

namespace app {

namespace {

struct Target {
  RecordFile file;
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

// A preview of the line: the record read without locks (with what earlier
// lines of the preview did to it), checked as the change would check it, and
// the fields applied to a copy.
LineResult PreviewLine(const Target& t, const SplitLine& split, LineResult r,
                       PreviewOverlay& overlay) {
  std::int32_t record = 0;
  filer::FindRecord(t.fb, 1, record, r.code);
  if (!filer::FilerSuccess) {
    r.status = filer::FilerStatus;
    r.outcome = FindFailed();
    return r;
  }
  r.record = record;
  std::string image;
  filer::FetchRecord(t.fb, record, image);
  if (!filer::FilerSuccess) {
    r.status = filer::FilerStatus;
    r.outcome = filer::ProgramClosing() || filer::LockWaitStopped() ? LineOutcome::kStopped
                                                                    : LineOutcome::kUnreadable;
    return r;
  }
  const std::string on_disk = image;
  overlay.Apply(t.file, record, image);
  if (t.builder(image, 1) != r.code.substr(0, isam::kMaxKeyLength)) {
    r.outcome = LineOutcome::kWrongRecord;
    return r;
  }
  std::string changed = image;
  r.invalid_fields = t.apply(split, changed);
  if (changed == image) {
    r.outcome = LineOutcome::kUnchanged;
    return r;
  }
  r.changes = FieldChanges(t.file, image, changed);
  overlay.Remember(t.file, record, on_disk, changed);
  r.outcome = LineOutcome::kChanged;
  return r;
}

LineResult UpdateLine(const Target& t, const std::string& line, char delimiter, bool quotes,
                      const ImportContext& context) {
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
  if (context.preview != nullptr) return PreviewLine(t, split, std::move(r), *context.preview);
  // The fields are applied to the record as read under its locks; a line
  // that changes no byte of it writes nothing. Its undo entry is written
  // here, before the record is: a change whose entry cannot be written is
  // not made.
  bool undo_failed = false;
  std::int32_t record = 0;
  const filer::RecordEdit edit = [&](std::string& image) {
    const std::string before = image;
    r.invalid_fields = t.apply(split, image);
    r.changes.clear();
    if (image == before) return;
    if (context.undo != nullptr && !context.undo->Add(t.file, record, before, image)) {
      image = before;
      undo_failed = true;
      return;
    }
    r.changes = FieldChanges(t.file, before, image);
  };
  for (int attempt = 1;; ++attempt) {
    record = 0;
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
    if (change != filer::ChangeOutcome::kChanged) r.changes.clear();
    if (undo_failed) {
      r.outcome = LineOutcome::kStopped;
      return r;
    }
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
  return {RecordFile::kProduct, datafiles::ICFile01, &ProductKey, datafiles::product::kKeyCount, 6,
          &ApplyProductFields, &NoteProductWarnings};
}
Target CustomerTarget() {
  return {RecordFile::kCustomer, datafiles::ARFile01, &CustomerKey, datafiles::customer::kKeyCount, 3,
          &ApplyCustomerFields, &NoteCustomerWarnings};
}

ImportStats ImportFile(const Target& t, const std::string& file_name, char delimiter,
                       const LineSink& sink, const TextOptions& text,
                       const ImportContext& context) {
  ImportStats stats;
  if (file_name.empty() || filer::ProgramClosing()) return stats;
  TextFileReader reader;
  if (!reader.Open(file_name, text.encoding)) return stats;  // skipped silently, as the suite does
  stats.opened = true;
  stats.text = reader.info();
  ImportProgress progress;
  progress.bytes_total = reader.length();
  if (context.progress) context.progress(progress);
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
    if (context.undo != nullptr) context.undo->FlushIfDue();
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
                       ? UpdateLine(t, line, delimiter, text.quotes, context)
                       : TextProblemLine(reader.problem(), reader.problem_detail(), line,
                                         t.field_count, delimiter, text.quotes);
    r.line = ++number;
    stats.Count(r);
    if (sink) sink(r);
    if (context.progress) {
      progress.lines = stats.read;
      progress.changed = stats.changed;
      progress.bytes_read = reader.bytes_read();
      context.progress(progress);
    }
    if (r.outcome == LineOutcome::kStopped) {
      stats.stopped = true;
      if (context.undo != nullptr && context.undo->error() != 0) stats.undo_failed = true;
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

LineResult UpdateProductLine(const std::string& line, char delimiter, bool quotes,
                             const ImportContext& context) {
  return UpdateLine(ProductTarget(), line, delimiter, quotes, context);
}

LineResult UpdateCustomerLine(const std::string& line, char delimiter, bool quotes,
                              const ImportContext& context) {
  return UpdateLine(CustomerTarget(), line, delimiter, quotes, context);
}

ImportStats ImportProductFile(const std::string& file_name, char delimiter,
                              const LineSink& sink, const TextOptions& text,
                              const ImportContext& context) {
  return ImportFile(ProductTarget(), file_name, delimiter, sink, text, context);
}

ImportStats ImportCustomerFile(const std::string& file_name, char delimiter,
                               const LineSink& sink, const TextOptions& text,
                               const ImportContext& context) {
  return ImportFile(CustomerTarget(), file_name, delimiter, sink, text, context);
}

void PreviewOverlay::Apply(RecordFile file, std::int32_t record, std::string& image) const {
  const auto it = records_.find({static_cast<int>(file), record});
  if (it == records_.end()) return;
  for (const auto& [offset, bytes] : it->second) {
    if (offset + bytes.size() <= image.size()) image.replace(offset, bytes.size(), bytes);
  }
}

void PreviewOverlay::Remember(RecordFile file, std::int32_t record, const std::string& read,
                              const std::string& changed) {
  // Only the bytes that differ from the file: a preview of many lines holds
  // a few hundred bytes a record, not the records.
  Segments segments;
  const std::size_t n = std::min(read.size(), changed.size());
  for (std::size_t i = 0; i < n;) {
    if (read[i] == changed[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && read[j] != changed[j]) ++j;
    segments.emplace_back(i, changed.substr(i, j - i));
    i = j;
  }
  records_[{static_cast<int>(file), record}] = std::move(segments);
}

}  // namespace app
