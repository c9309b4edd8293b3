/*
 * Writes a user file without putting another file at risk. Open checks the target against the
 * guard and creates a temporary file named after it with a ".part" suffix. Write gathers bytes in
 * a buffer, and Drain writes that buffer at the running offset. Commit drains, flushes and closes
 * the file, then renames it over the target. The handle, the temporary name and the first write
 * error carry from call to call. Abandon, which Open and the destructor also run, deletes the
 * temporary file while a name is still held.
 */
#include "app/output_file.h"

namespace app {
namespace {

// Forward slashes split a path even where the OS layer's separator is another character.
bool IsSeparator(char c) {
  return c == '/' || c == isam::PathSeparator();
}

// The folder part of a path ("." when there is none) and the last part.
void SplitPath(const std::string& path, std::string* folder, std::string* leaf) {
  std::size_t cut = std::string::npos;
  // Scans from the end, so the cut falls at the last separator: "a/b/c.txt" gives folder "a/b" and
  // leaf "c.txt", while "a/" gives an empty leaf, which Open refuses.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) {
      cut = i - 1;
      break;
    }
  }
  if (cut == std::string::npos) {
    *folder = ".";
    *leaf = path;
  } else {
    *folder = cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
    *leaf = path.substr(cut + 1);
  }
}

// True when `path` is `folder` or lies below it (both resolved).
bool Within(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  // The prefix ends in a separator so that a sibling with a longer name does not count as inside:
  // with folder "/data/co", "/data/co2/x" does not match.
  const std::string prefix = IsSeparator(folder.back()) ? folder : folder + isam::PathSeparator();
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string OutputFile::Open(const std::string& target, const OutputGuard& guard) {
  // Any temporary file from an earlier Open is removed first, so one object holds at most one
  // temporary file.
  Abandon();
  isam::Os& os = isam::CurrentOs();
  if (target.empty()) return "no file name given";
  std::string folder, leaf;
  SplitPath(target, &folder, &leaf);
  if (leaf.empty() || leaf == "." || leaf == "..") return target + " is not a file name";
  if (os.IsSymbolicLink(target)) return target + " is a symbolic link";
  if (os.DirectoryExists(target)) return target + " is a folder";
  const std::string real_folder = os.RealPath(folder);
  if (real_folder.empty()) return "the folder of " + target + " does not exist";
  const std::string real_target = isam::JoinPath(real_folder, leaf);
  for (const std::string& input : guard.inputs) {
    if (input.empty()) continue;
    const std::string real_input = os.RealPath(input);
    // Resolved paths are compared, so the same import file reached by a relative path or through a
    // link is still caught.
    if (real_input == real_target) return target + " is an import file";
  }
  if (!guard.company_directory.empty() &&
      Within(real_target, os.RealPath(guard.company_directory))) {
    return target + " lies in the company folder";
  }
  // A name beside the target that nothing uses.
  std::string temp;
  // Tries "name.part", then "name.part1" up to "name.part99", passing over any name taken by a
  // file, a link or a folder.
  for (int n = 0; n < 100; ++n) {
    temp = real_target + ".part" + (n == 0 ? std::string() : std::to_string(n));
    if (!os.FileExists(temp) && !os.IsSymbolicLink(temp) && !os.DirectoryExists(temp)) break;
    temp.clear();
  }
  if (temp.empty()) return "no free name for a temporary file beside " + target;
  const int rc = os.Create(temp, &handle_);
  if (rc != isam::kOsOk) {
    handle_ = isam::kInvalidHandle;
    return "cannot create " + temp + ": " + isam::OsErrorText(rc);
  }
  target_ = real_target;
  temporary_ = temp;
  written_ = 0;
  buffer_.clear();
  error_ = isam::kOsOk;
  return std::string();
}

bool OutputFile::Write(const std::string& bytes) {
  if (!is_open() || error_ != isam::kOsOk) return false;
  buffer_ += bytes;
  constexpr std::size_t kFlushAt = 1 << 16;
  // Bytes stay in memory until the buffer reaches 65,536. A failed Drain keeps its error, so every
  // later Write returns false.
  return buffer_.size() < kFlushAt || Drain();
}

bool OutputFile::Drain() {
  if (error_ != isam::kOsOk) return false;
  isam::Os& os = isam::CurrentOs();
  std::size_t done = 0;
  while (done < buffer_.size()) {
    std::size_t put = 0;
    int rc = os.WriteAt(handle_, written_, buffer_.data() + done, buffer_.size() - done, &put);
    // A write that reports success but takes no bytes counts as an error; otherwise the loop would
    // never end.
    if (rc == isam::kOsOk && put == 0) rc = isam::kOsIoError;
    if (rc != isam::kOsOk) {
      error_ = rc;
      return false;
    }
    done += put;
    written_ += put;
  }
  buffer_.clear();
  return true;
}

std::string OutputFile::Commit() {
  if (!is_open()) return "no file to write";
  isam::Os& os = isam::CurrentOs();
  Drain();
  int rc = error_;
  if (rc == isam::kOsOk) rc = os.Flush(handle_);
  // The handle is closed whatever happened before, and the first error among drain, flush and
  // close is the one reported.
  const int close_rc = os.Close(handle_);
  handle_ = isam::kInvalidHandle;
  if (rc == isam::kOsOk) rc = close_rc;
  std::string what;
  if (rc != isam::kOsOk) {
    what = "cannot write " + temporary_ + ": " + isam::OsErrorText(rc);
  } else {
    // Replaces the target itself: a link put there meanwhile is replaced,
    // not followed.
    rc = os.Rename(temporary_, target_);
    if (rc != isam::kOsOk) what = "cannot put " + temporary_ + " in place of " + target_ + ": " +
                                  isam::OsErrorText(rc);
  }
  // The temporary name is cleared afterwards, so a later Abandon or the destructor does nothing.
  if (!what.empty()) os.Delete(temporary_);
  temporary_.clear();
  return what;
}

void OutputFile::Abandon() {
  if (temporary_.empty()) return;
  isam::Os& os = isam::CurrentOs();
  if (is_open()) os.Close(handle_);
  handle_ = isam::kInvalidHandle;
  buffer_.clear();
  os.Delete(temporary_);
  temporary_.clear();
}

}  // namespace app
