#include "tests/support/scratch.h"

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#undef CopyFile  // windows.h's macro; the helper here has the same name
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

fs::path TempBase() {
  // TMPDIR first on every platform: the scripts may point it at a fast
  // folder. Not TEMP on POSIX: tests set it for the program under test.
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') return TextPath(t);
#ifdef _WIN32
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path(".") : p;
#else
  return "/tmp";
#endif
}

// Write permission back on everything below `p`, so that it can go.
void MakeWritable(const fs::path& p) {
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  if (!fs::is_directory(p, ec)) return;
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, ec);
  }
}

}  // namespace

std::string NativePath(std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

std::string PathText(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path TextPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

ScratchDir::ScratchDir(const std::string& prefix) {
  // Short names: the engine takes file names of at most 64 characters.
  static std::mt19937_64 rng(std::random_device{}() ^ static_cast<std::uint64_t>(ProcessId()) << 32);
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const fs::path base = TempBase();
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::string name = prefix + ".";
    for (int i = 0; i < 6; ++i) name += kChars[rng() % (sizeof kChars - 1)];
    std::error_code ec;
    const fs::path dir = base / name;
    if (fs::create_directory(dir, ec) && !ec) {
      // The system's own spelling (links resolved, long names on Windows).
      fs::path real = fs::canonical(dir, ec);
      path_ = PathText(ec ? dir : real);
    }
  }
  if (path_.empty()) ADD_FAILURE() << "cannot make a scratch folder in " << PathText(base);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (entered_) fs::current_path(previous_, ec);
  if (path_.empty()) return;
  const fs::path p = TextPath(path_);
  // A child process that was just ended may hold its files a moment longer
  // on Windows.
  for (int attempt = 0; attempt < 50; ++attempt) {
    MakeWritable(p);
    ec.clear();
    fs::remove_all(p, ec);
    if (!ec && !fs::exists(p, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string ScratchDir::File(const std::string& name) const {
#ifdef _WIN32
  return path_ + "\\" + name;
#else
  return path_ + "/" + name;
#endif
}

void ScratchDir::Enter() {
  std::error_code ec;
  if (!entered_) previous_ = fs::current_path(ec);
  fs::current_path(TextPath(path_), ec);
  if (ec) ADD_FAILURE() << "cannot enter " << path_ << ": " << ec.message();
  entered_ = true;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(TextPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void CopyFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::permissions(to, fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove(to, ec);
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(TextPath(path), std::ios::binary);
  std::string bytes;
  if (!in) return bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return bytes;
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 7);
  return bytes;
}

#ifdef _WIN32
namespace {
std::wstring Wide(const std::string& s) {
  const fs::path p = TextPath(s);
  return p.wstring();
}
}  // namespace

void SetEnv(const std::string& name, const std::string& value) {
  const std::wstring n = Wide(name), v = Wide(value);
  // The C library's copy (an empty value would remove it there) and the
  // system's, which the OS layer reads.
  if (!v.empty()) _wputenv_s(n.c_str(), v.c_str());
  ::SetEnvironmentVariableW(n.c_str(), v.c_str());
}

void UnsetEnv(const std::string& name) {
  const std::wstring n = Wide(name);
  _wputenv_s(n.c_str(), L"");
  ::SetEnvironmentVariableW(n.c_str(), nullptr);
}
#else
void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

}  // namespace testing_support
