// Whole-record files: plain files of fixed-length records with no header
// (record n at offset n * L), read and written one whole record at a time.
// Writing rewrites the file in place: the new bytes over the old, then the
// file cut to its new length where that is shorter, so an interruption
// never leaves it empty or shortened. The info records (one record each)
// and the small tables of the file sets live in them.
//
// A file is read once at start-up; the bytes it held then are remembered,
// so that writing it back at the end can be skipped when nothing would
// change: another workstation may have changed the file meanwhile, and
// writing the same old bytes over its work would lose it.
#ifndef CHGMST_DATAFILES_RECORD_FILE_H_
#define CHGMST_DATAFILES_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace datafiles {

// An input/output error on a whole-record file. It stops start-up or the
// close sequence where it occurs; what() is a UTF-8 English text naming the
// file and the operating-system error.
class FileIoError : public std::runtime_error {
 public:
  FileIoError(const std::string& file, int os_error, const std::string& what);
  const std::string& file() const { return file_; }
  int os_error() const { return os_error_; }

 private:
  std::string file_;
  int os_error_;
};

// How often an open or a re-create that fails because another program holds
// the file is tried, and the pause between tries. Tests shorten it.
struct RetryPolicy {
  int tries = 50;
  unsigned pause_ms = 100;
};
void SetRetryPolicy(const RetryPolicy& policy);
const RetryPolicy& CurrentRetryPolicy();

// A dry run: while a note is set, whole-record files are read as ever but
// never created or written; the note hears each write the real run would
// make (file name, English text saying what and why). An empty note ends it.
using DryRunWriteNote = std::function<void(const std::string& file, const std::string& text)>;
void SetDryRunWrites(DryRunWriteNote note);

class WholeRecordFile {
 public:
  // `name` is the file name in the data directory (see fileblocks.h).
  WholeRecordFile(std::string name, std::size_t record_length);

  // Reads up to `max_records` whole records (a trailing partial record is
  // not a record) and returns them one after another. A missing file is
  // created empty, or, when `missing` is given, left missing and reported
  // there. Any other failure to open or read throws FileIoError (a file
  // that cannot be opened is never replaced); `retry` retries an open
  // refused because another program holds the file.
  std::string Load(std::size_t max_records, bool retry, bool* missing = nullptr);

  // Loads the one record of an info file into `record`; returns false,
  // leaving `record` alone, for a missing file, which is then created
  // holding `record` (the new-record values the caller put there). An
  // existing file shorter than one record (empty included) is damaged: it
  // throws FileIoError rather than let new-record values replace it.
  bool LoadInfoRecord(std::string& record, bool retry);

  // What a write does when the file cannot be opened (or, when missing,
  // created) for writing without sharing.
  enum class OnCreateFailure {
    kFail,           // throw FileIoError
    kRetryThenFail,  // try again under the retry policy while another program
                     // holds the file, then throw
    kSkip,           // give up silently (returns false)
  };

  // Makes the file hold exactly `records` (a whole number of records),
  // rewriting it in place. Returns whether it wrote. A failure while
  // writing throws FileIoError. `why` says why, for a dry run's note.
  bool Write(const std::string& records, OnCreateFailure on_failure, const char* why = nullptr);

  // Write() only when the file would not hold exactly `records` already, as
  // far as this program knows (its last Load or Write).
  bool WriteIfChanged(const std::string& records, OnCreateFailure on_failure);

  const std::string& name() const { return name_; }
  std::size_t record_length() const { return record_length_; }
  // Length in bytes of the file when it was last read or written.
  std::uint64_t known_length() const { return known_length_; }

 private:
  std::string path() const;
  // Creates the file empty (a missing file); throws FileIoError on failure.
  void CreateEmpty();
  // Creates the missing file holding `records`; an OS error number.
  int CreateWhole(const std::string& records);

  std::string name_;
  std::size_t record_length_;
  bool known_ = false;
  std::uint64_t known_length_ = 0;
  std::string known_records_;  // the leading records as last read or written
};

}  // namespace datafiles

#endif  // CHGMST_DATAFILES_RECORD_FILE_H_
