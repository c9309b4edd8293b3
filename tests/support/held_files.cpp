/*
 * Passes every call on to the layer below, while remembering which file each handle from a
 * successful Open or Create names and forgetting it on Close. The most recently constructed layer
 * is kept in a file-level pointer, so ReadHeldFile can read a file through a handle the engine
 * holds and otherwise reads it from disk.
 */
#include "tests/support/held_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tests/support/scratch.h"

namespace testing_support {

namespace {

HeldFilesOs* g_layer = nullptr;  // the one in use, for ReadHeldFile

// One name per file: absolute, normalised, and on Windows in one case.
std::string Key(const std::string& path) {
  // If absolute() fails, the path is normalised as given. On Windows the key is also lower-cased
  // with backslashes, so "C:/Data/a.dat" and "c:\data\a.dat" give the same key.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(TextPath(path), ec);
  std::string key = PathText((ec ? TextPath(path) : p).lexically_normal());
#ifdef _WIN32
  for (char& c : key) {
    if (c == '/') c = '\\';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
#endif
  return key;
}

}  // namespace

HeldFilesOs::HeldFilesOs(isam::Os* base) : base_(base) { g_layer = this; }

HeldFilesOs::~HeldFilesOs() {
  // Clears the pointer only while it still names this layer, so destroying an older layer leaves a
  // newer one registered.
  if (g_layer == this) g_layer = nullptr;
}

int HeldFilesOs::Open(const std::string& path, const isam::OpenOptions& opt, isam::Handle* h) {
  const int rc = base_->Open(path, opt, h);
  // Recorded only on success, since *h is not a usable handle otherwise.
  if (rc == isam::kOsOk) open_[*h] = Key(path);
  return rc;
}

int HeldFilesOs::Create(const std::string& path, isam::Handle* h) {
  const int rc = base_->Create(path, h);
  if (rc == isam::kOsOk) open_[*h] = Key(path);
  return rc;
}

int HeldFilesOs::Close(isam::Handle h) {
  // Forgotten even when the base Close then fails.
  open_.erase(h);
  return base_->Close(h);
}

bool HeldFilesOs::ReadThroughHandle(const std::string& path, std::vector<std::uint8_t>* bytes) {
  const std::string key = Key(path);
  // The first handle found for the file is used; the file is read from offset 0 to its current
  // length.
  for (const auto& [h, name] : open_) {
    if (name != key) continue;
    std::uint64_t length = 0;
    if (base_->Length(h, &length) != isam::kOsOk) return false;
    bytes->assign(static_cast<std::size_t>(length), 0);
    std::size_t done = 0;
    if (base_->ReadAt(h, 0, bytes->data(), bytes->size(), &done) != isam::kOsOk) return false;
    // Shrinks to the bytes actually read when the read comes up short.
    bytes->resize(done);
    return true;
  }
  return false;
}

std::vector<std::uint8_t> ReadHeldFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (g_layer != nullptr && g_layer->ReadThroughHandle(path, &bytes)) return bytes;
  std::ifstream in(TextPath(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
