// Counting of file calls. On a network share every file call (read, write,
// lock, unlock, length, open, a test of a path, ...) is a round trip to the
// server, so their number, not the bytes, decides how long an import takes
// there. CountingOs wraps any layer (the platform's, or a test's) and counts
// each call it forwards by kind; the programs install one over the
// platform's layer at start, so the counts are always there to report.
//
// Counting costs one relaxed atomic increment per call. The counts may be
// read from another thread while the engine's thread runs.
#ifndef CHGMST_BASE_OS_COUNT_H_
#define CHGMST_BASE_OS_COUNT_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/os.h"

namespace isam {

// Kinds of calls that reach the file system. Sleeping, the clocks, the
// environment and the current directory's name are not file calls.
enum class FileCall {
  kRead,
  kWrite,
  kLock,       // lock, and a test of a lock
  kUnlock,
  kLength,     // the length of an open file (a stat of the handle)
  kFlush,
  kTruncate,
  kOpen,       // open and create
  kClose,
  kPathQuery,  // a file's or folder's existence, size or drive type, by path
  kOther,      // delete, rename, copy, create a folder, change directory
};
constexpr std::size_t kFileCallKinds = static_cast<std::size_t>(FileCall::kOther) + 1;

// Short English name of a kind ("read", "lock", "path", ...).
const char* FileCallName(FileCall kind);

struct FileCallCounts {
  std::array<std::uint64_t, kFileCallKinds> calls{};

  std::uint64_t operator[](FileCall kind) const { return calls[static_cast<std::size_t>(kind)]; }
  std::uint64_t Total() const;
  // The calls made between `earlier` and this snapshot.
  FileCallCounts Since(const FileCallCounts& earlier) const;
  // "1234 (read 500, write 300, lock 200, ...)": the total, then every kind
  // that was called, in the order of FileCall.
  std::string Describe() const;
};

class CountingOs final : public Os {
 public:
  // Forwards to `base`, which must outlive this layer.
  explicit CountingOs(Os* base) : base_(base) {}

  FileCallCounts Counts() const;
  void ResetCounts();

  int Open(const std::string& path, const OpenOptions& opt, Handle* h) override;
  int Create(const std::string& path, Handle* h) override;
  int Close(Handle h) override;
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n, std::size_t* done) override;
  int WriteAt(Handle h, std::uint64_t offset, const void* buf, std::size_t n,
              std::size_t* done) override;
  int Truncate(Handle h, std::uint64_t length) override;
  int Length(Handle h, std::uint64_t* length) override;
  int Flush(Handle h) override;
  int Lock(Handle h, std::uint64_t start, std::uint64_t length) override;
  int Unlock(Handle h, std::uint64_t start, std::uint64_t length) override;
  int TestLock(Handle h, std::uint64_t start, std::uint64_t length) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  std::int64_t FileSize(const std::string& path) override;
  int CreateDirectory(const std::string& path) override;
  int CopyFile(const std::string& from, const std::string& to) override;
  bool IsSymbolicLink(const std::string& path) override;
  std::string RealPath(const std::string& path) override;
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override;
  void SleepMs(unsigned ms) override { base_->SleepMs(ms); }
  std::uint64_t NowMs() override { return base_->NowMs(); }
  std::uint64_t ClockSeed() override { return base_->ClockSeed(); }
  std::optional<std::string> GetEnv(const std::string& name) override { return base_->GetEnv(name); }
  std::string CurrentDirectory() override { return base_->CurrentDirectory(); }
  int SetCurrentDirectory(const std::string& path) override;
  DriveType GetDriveType(const std::string& path) override;
  SystemVersion GetSystemVersion() override { return base_->GetSystemVersion(); }
  bool DesktopCompositionEnabled() override { return base_->DesktopCompositionEnabled(); }

 private:
  void Count(FileCall kind) {
    counts_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
  }

  Os* base_;
  std::array<std::atomic<std::uint64_t>, kFileCallKinds> counts_{};
};

// The programs' counter: installed over the layer in use by
// InstallFileCallCounter (once; later calls do nothing), and read by
// ProcessFileCalls (all zero when it was never installed).
void InstallFileCallCounter();
FileCallCounts ProcessFileCalls();

}  // namespace isam

#endif  // CHGMST_BASE_OS_COUNT_H_
