// Files the program writes for the user (the report of the lines not
// changed, and every other list or summary it saves): never at the cost of
// another file. The target is checked before anything is written, the text
// goes to a temporary file beside it, and only a complete file is renamed
// into place, replacing the target itself, never a file a symbolic link
// points to. Qt-free; every call goes through the OS layer.
#ifndef CHGMST_APP_OUTPUT_FILE_H_
#define CHGMST_APP_OUTPUT_FILE_H_

#include <string>
#include <vector>

#include "base/os.h"

namespace app {

// What a target must not be.
struct OutputGuard {
  std::string company_directory;    // nothing in it or below it
  std::vector<std::string> inputs;  // the import files
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Abandon(); }

  // Checks `target` against the guard and creates the temporary file beside
  // it. Returns an empty text, or why the target is refused (English; the
  // target is then untouched): a symbolic link, a folder, in a folder that
  // does not exist, an import file, or in the company folder.
  std::string Open(const std::string& target, const OutputGuard& guard);
  bool is_open() const { return handle_ != isam::kInvalidHandle; }

  // Appends bytes (buffered); false once a write has failed (the error is
  // kept).
  bool Write(const std::string& bytes);

  // Flushes and closes the temporary file and renames it over the target.
  // Returns an empty text, or what failed (English); on failure the
  // temporary file is removed and the target left as it was.
  std::string Commit();
  // Removes the temporary file; the target stays as it was.
  void Abandon();

  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

 private:
  std::string target_;
  std::string temporary_;
  isam::Handle handle_ = isam::kInvalidHandle;
  bool Drain();  // writes the buffer out

  std::uint64_t written_ = 0;
  std::string buffer_;
  int error_ = isam::kOsOk;
};

}  // namespace app

#endif  // CHGMST_APP_OUTPUT_FILE_H_
