/*
 * Reads and writes configuration files whole through the OS layer. ReadWholeFile sizes a buffer
 * from the file's length and closes the handle on every path after a successful open.
 * ReadWithRetry repeats it while the result is the retry code. WriteWholeFile goes through a
 * temporary file and a rename.
 */
#include "config/file_io.h"

#include <cstdint>

#include "base/os.h"

namespace config {
namespace {

// The code with which an open of a configuration file is retried.
constexpr int kRetryOpenError = 255;
constexpr int kOpenRetries = 1000;
// Far beyond any real configuration file; a larger file is not read (and
// therefore never rewritten), rather than exhausting memory.
constexpr std::uint64_t kMaxFileSize = 16u << 20;

isam::Os& Os() { return isam::CurrentOs(); }

}  // namespace

int ReadWholeFile(const std::string& path, std::string* out) {
  isam::OpenOptions opt;
  opt.read_only = true;
  isam::Handle h = isam::kInvalidHandle;
  int rc = Os().Open(path, opt, &h);
  if (rc != isam::kOsOk) return rc;
  std::uint64_t length = 0;
  rc = Os().Length(h, &length);
  // A length above 16 MiB is reported as kOsNotEnoughMemory and nothing is read.
  if (rc == isam::kOsOk && length > kMaxFileSize) rc = isam::kOsNotEnoughMemory;
  if (rc == isam::kOsOk) {
    out->assign(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    rc = Os().ReadAt(h, 0, out->data(), out->size(), &done);
    // Shrinks the text to what was actually read, in case the read came up short.
    out->resize(done);
  }
  Os().Close(h);
  return rc;
}

int ReadWithRetry(const std::string& path, std::string* out) {
  int rc = ReadWholeFile(path, out);
  // At most 1001 attempts, one millisecond apart; any other result ends the loop at once.
  for (int i = 0; rc == kRetryOpenError && i < kOpenRetries; ++i) {
    Os().SleepMs(1);
    rc = ReadWholeFile(path, out);
  }
  return rc;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".~tmp";
  isam::Handle h = isam::kInvalidHandle;
  if (Os().Create(tmp, &h) != isam::kOsOk) return false;
  std::size_t done = 0;
  int rc = Os().WriteAt(h, 0, text.data(), text.size(), &done);
  // A short write counts as a full disk, and the flush comes before the rename.
  if (rc == isam::kOsOk && done != text.size()) rc = isam::kOsDiskFull;
  if (rc == isam::kOsOk) rc = Os().Flush(h);
  Os().Close(h);
  if (rc == isam::kOsOk) rc = Os().Rename(tmp, path);
  if (rc != isam::kOsOk) {
    // The temporary file is removed on any failure.
    Os().Delete(tmp);
    return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii(line[i]) != UpperAscii(prefix[i])) return false;
  return true;
}

}  // namespace config
