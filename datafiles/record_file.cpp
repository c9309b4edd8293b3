#include "datafiles/record_file.h"

#include <algorithm>

#include "datafiles/fileblocks.h"
#include "base/os.h"

namespace datafiles {
namespace {

RetryPolicy g_retry;
DryRunWriteNote g_dry_run;


[[noreturn]] void Fail(const std::string& name, int code, const char* doing) {
  throw FileIoError(name, code,
                    "I/O error " + std::to_string(code) + " " + doing + " " + name + ": " +
                        isam::OsErrorText(code));
}

// Failures another program causes while it holds the file for a moment.
bool Transient(int code) {
  return code == isam::kOsSharingViolation || code == isam::kOsLockViolation ||
         code == isam::kOsAccessDenied;
}

}  // namespace

FileIoError::FileIoError(const std::string& file, int os_error, const std::string& what)
    : std::runtime_error(what), file_(file), os_error_(os_error) {}

void SetRetryPolicy(const RetryPolicy& policy) { g_retry = policy; }
void SetDryRunWrites(DryRunWriteNote note) { g_dry_run = std::move(note); }
const RetryPolicy& CurrentRetryPolicy() { return g_retry; }

WholeRecordFile::WholeRecordFile(std::string name, std::size_t record_length)
    : name_(std::move(name)), record_length_(record_length) {}

std::string WholeRecordFile::path() const { return DataPath(name_); }

void WholeRecordFile::CreateEmpty() {
  if (g_dry_run) {
    g_dry_run(name_, "missing: the real run creates it empty");
    known_ = true;
    known_length_ = 0;
    known_records_.clear();
    return;
  }
  isam::Os& os = isam::CurrentOs();
  isam::Handle h = isam::kInvalidHandle;
  int rc = os.Create(path(), &h);
  if (rc != isam::kOsOk) Fail(name_, rc, "creating");
  rc = os.Close(h);
  if (rc != isam::kOsOk) Fail(name_, rc, "closing");
  known_ = true;
  known_length_ = 0;
  known_records_.clear();
}

int WholeRecordFile::CreateWhole(const std::string& records) {
  // Written under another name and renamed into place once complete: the
  // file never exists empty or half-written.
  isam::Os& os = isam::CurrentOs();
  const std::string temp = path() + ".new";
  isam::Handle h = isam::kInvalidHandle;
  int rc = os.Create(temp, &h);
  if (rc != isam::kOsOk) return rc;
  std::size_t done = 0;
  while (rc == isam::kOsOk && done < records.size()) {
    std::size_t put = 0;
    rc = os.WriteAt(h, done, records.data() + done, records.size() - done, &put);
    if (rc == isam::kOsOk && put == 0) rc = isam::kOsIoError;
    done += put;
  }
  if (rc == isam::kOsOk) rc = os.Flush(h);
  const int close_rc = os.Close(h);
  if (rc == isam::kOsOk) rc = close_rc;
  if (rc == isam::kOsOk) rc = os.Rename(temp, path());
  if (rc != isam::kOsOk) os.Delete(temp);
  return rc;
}

std::string WholeRecordFile::Load(std::size_t max_records, bool retry, bool* missing) {
  if (missing) *missing = false;
  isam::Os& os = isam::CurrentOs();
  isam::Handle h = isam::kInvalidHandle;
  isam::OpenOptions opt;
  opt.read_only = true;
  opt.shared = true;
  int rc = os.Open(path(), opt, &h);
  for (int tries = 1; rc != isam::kOsOk && retry && Transient(rc) && tries < g_retry.tries; ++tries) {
    os.SleepMs(g_retry.pause_ms);
    rc = os.Open(path(), opt, &h);
  }
  if (rc == isam::kOsFileNotFound && missing) {
    *missing = true;
    known_ = true;
    known_length_ = 0;
    known_records_.clear();
    return {};
  }
  if (rc == isam::kOsFileNotFound) {
    // Only a file that is not there is created; any other failure must not
    // replace a file that exists.
    CreateEmpty();
    return {};
  }
  if (rc != isam::kOsOk) Fail(name_, rc, "opening");

  std::uint64_t length = 0;
  rc = os.Length(h, &length);
  std::string records;
  if (rc == isam::kOsOk) {
    std::uint64_t whole = length / record_length_;
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(whole, max_records));
    records.resize(count * record_length_);
    std::size_t done = 0;
    while (rc == isam::kOsOk && done < records.size()) {
      std::size_t got = 0;
      rc = os.ReadAt(h, done, records.data() + done, records.size() - done, &got);
      if (rc == isam::kOsOk && got == 0) rc = isam::kOsIoError;  // the file shrank under us
      done += got;
    }
  }
  int close_rc = os.Close(h);
  if (rc != isam::kOsOk) Fail(name_, rc, "reading");
  if (close_rc != isam::kOsOk) Fail(name_, close_rc, "closing");
  known_ = true;
  known_length_ = length;
  known_records_ = records;
  return records;
}

bool WholeRecordFile::LoadInfoRecord(std::string& record, bool retry) {
  bool missing = false;
  std::string read = Load(1, retry, &missing);
  if (missing) {
    // Created holding the new record rather than empty, so that a program
    // stopped before its end leaves a whole record and not a damaged file.
    Write(record, OnCreateFailure::kFail, "holding a new record");
    return false;
  }
  if (read.empty()) {
    // An empty or cut-short file is what an interrupted write leaves: the
    // record it held is lost, and new-record values must not pass for it.
    throw FileIoError(name_, isam::kOsIoError,
                      name_ + " is damaged: it holds " + std::to_string(known_length_) +
                          " bytes, less than its record of " + std::to_string(record_length_) +
                          " bytes; it is left as it is (restore it from a backup)");
  }
  record = std::move(read);
  return true;
}

bool WholeRecordFile::Write(const std::string& records, OnCreateFailure on_failure,
                            const char* why) {
  if (g_dry_run) {
    // A file this dry run "created" counts as there.
    const bool exists = known_ || isam::CurrentOs().FileExists(path());
    std::string text = exists ? "the real run rewrites it" : "missing: the real run creates it";
    if (why != nullptr) text += std::string(" (") + why + ")";
    g_dry_run(name_, text);
    known_ = true;
    known_length_ = records.size();
    known_records_ = records;
    return true;
  }
  bool retry = on_failure == OnCreateFailure::kRetryThenFail;
  isam::Os& os = isam::CurrentOs();
  isam::Handle h = isam::kInvalidHandle;
  // Rewritten in place, never cut to nothing first: the file is opened as
  // it is (without sharing, as a re-create would hold it), the new bytes go
  // over the old ones and only then is it cut to its new length. An
  // interruption leaves every byte old or new and the file no shorter.
  isam::OpenOptions opt;
  opt.read_only = false;
  opt.shared = false;
  bool created = false;
  auto open_or_create = [&] {
    int r = os.Open(path(), opt, &h);
    if (r == isam::kOsFileNotFound) {
      r = CreateWhole(records);
      created = r == isam::kOsOk;
    }
    return r;
  };
  int rc = open_or_create();
  for (int tries = 1; rc != isam::kOsOk && retry && Transient(rc) && tries < g_retry.tries; ++tries) {
    os.SleepMs(g_retry.pause_ms);
    rc = open_or_create();
  }
  if (rc != isam::kOsOk) {
    if (on_failure == OnCreateFailure::kSkip) return false;
    Fail(name_, rc, "opening for writing");
  }
  if (created) {
    known_ = true;
    known_length_ = records.size();
    known_records_ = records;
    return true;
  }
  std::size_t done = 0;
  while (rc == isam::kOsOk && done < records.size()) {
    std::size_t put = 0;
    rc = os.WriteAt(h, done, records.data() + done, records.size() - done, &put);
    if (rc == isam::kOsOk && put == 0) rc = isam::kOsIoError;
    done += put;
  }
  // The new bytes are on disk before the file is cut: a cut that reached
  // the disk without them would leave it short.
  std::uint64_t length = 0;
  if (rc == isam::kOsOk) rc = os.Flush(h);
  if (rc == isam::kOsOk) rc = os.Length(h, &length);
  if (rc == isam::kOsOk && length > records.size()) {
    rc = os.Truncate(h, records.size());
    if (rc == isam::kOsOk) rc = os.Flush(h);
  }
  int close_rc = os.Close(h);
  // After a failure the file holds old and new bytes mixed; never claim
  // to know it.
  known_ = rc == isam::kOsOk && close_rc == isam::kOsOk;
  known_length_ = known_ ? records.size() : 0;
  known_records_ = known_ ? records : std::string();
  if (rc != isam::kOsOk) Fail(name_, rc, "writing");
  if (close_rc != isam::kOsOk) Fail(name_, close_rc, "closing");
  return true;
}

bool WholeRecordFile::WriteIfChanged(const std::string& records, OnCreateFailure on_failure) {
  if (known_ && known_length_ == records.size() && known_records_ == records) return false;
  return Write(records, on_failure, "written back at the end");
}

}  // namespace datafiles
