// Undo files: what a run changed, so that it can be taken back. Every run
// that changes records writes one into the folder CHGMSTUNDO of the company
// folder, with the image of each record before and after its change; the
// undo puts the before image back where the record still holds the after
// image. The format is described at the top of undo_file.cpp. Qt-free; all
// file access through the OS layer.
#ifndef CHGMST_APP_UNDO_FILE_H_
#define CHGMST_APP_UNDO_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "app/field_changes.h"
#include "base/os.h"

namespace app {

// The folder of the undo files inside a company folder.
extern const char kUndoFolder[];  // "CHGMSTUNDO"

struct UndoHeader {
  std::string kind = "import";  // "import", or "undo" for the undo of a file
  std::string company_folder;   // the company folder as the run saw it
  std::string company_name;     // code page 874, from the IC info record
  std::string period_start;     // code page 874, from the IC info record
  std::string ic_file;          // the import files of the run (empty: none)
  std::string ar_file;
  std::string undone_file;      // kind "undo": the undo file it took back
  std::string time;             // local time the file was begun
};

// Writes one run's undo file. The file is made at the first entry, so a run
// that changes nothing leaves none.
class UndoWriter {
 public:
  explicit UndoWriter(UndoHeader header);
  ~UndoWriter();
  UndoWriter(const UndoWriter&) = delete;
  UndoWriter& operator=(const UndoWriter&) = delete;

  // Writes the entry of one change, to be called before the record is
  // written; the entry reaches the operating system before this returns.
  // False when the file cannot be made or written: the change must then
  // not be made (error_text() says why).
  bool Add(RecordFile file, std::int32_t record, const std::string& before,
           const std::string& after);
  // Flushes the file to the disk when a second has passed since the last
  // flush (called between lines as well, so a run that waits flushes too).
  void FlushIfDue();
  // The end mark, a flush and the close. True when nothing failed (also
  // when no file was made).
  bool Finish();

  bool started() const { return handle_ != isam::kInvalidHandle || !path_.empty(); }
  const std::string& path() const { return path_; }
  long entries() const { return entries_; }
  int error() const { return error_; }
  const std::string& error_text() const { return error_text_; }

 private:
  bool Begin();
  bool Put(const std::string& bytes);
  bool Fail(int error, const std::string& text);

  UndoHeader header_;
  std::string path_;
  isam::Handle handle_ = isam::kInvalidHandle;
  std::uint64_t written_ = 0;
  std::uint64_t last_flush_ms_ = 0;
  bool unflushed_ = false;
  bool finished_ = false;
  long entries_ = 0;
  int error_ = 0;
  std::string error_text_;
};

struct UndoEntryInfo {
  RecordFile file = RecordFile::kProduct;
  std::int32_t record = 0;
  std::uint64_t offset = 0;  // of the entry in the file
};

// Reads an undo file, checking the whole of it first.
class UndoReader {
 public:
  UndoReader() = default;
  ~UndoReader();
  UndoReader(const UndoReader&) = delete;
  UndoReader& operator=(const UndoReader&) = delete;

  // Reads and checks the file. Returns an empty text, or why it is refused
  // (English): not an undo file, a damaged header or entry, bytes after the
  // end mark. A last entry that is cut short (or a tail of zero bytes) is
  // not damage: the entries before it are used, and cut_short() tells.
  std::string Open(const std::string& path);
  void Close();

  const UndoHeader& header() const { return header_; }
  const std::vector<UndoEntryInfo>& entries() const { return entries_; }
  bool cut_short() const { return cut_short_; }
  std::uint64_t ignored_bytes() const { return ignored_bytes_; }
  // Whether the run that wrote the file reached its end (the end mark).
  bool complete() const { return complete_; }

  // The images of entry `i`. Empty text, or why not (a read error, or the
  // file changed since Open).
  std::string Read(std::size_t i, std::string* before, std::string* after) const;

 private:
  std::string path_;
  isam::Handle handle_ = isam::kInvalidHandle;
  UndoHeader header_;
  std::vector<UndoEntryInfo> entries_;
  bool cut_short_ = false;
  bool complete_ = false;
  std::uint64_t ignored_bytes_ = 0;
  std::uint64_t length_ = 0;  // of the file when it was opened
  int version_ = 2;
};

// The local time as "YYYY-MM-DD HH:MM:SS +ZZZZ".
std::string LocalTimeText();

// For tests: CRC-32 (the one of zip and PNG) of `bytes`.
std::uint32_t Crc32(const std::string& bytes);

}  // namespace app

#endif  // CHGMST_APP_UNDO_FILE_H_
