// A fault-injecting OS layer for tests. It forwards every call to another
// layer (the platform's by default) and can:
//  - count calls by kind;
//  - fail the n-th call of a kind from now, or every call from the n-th on,
//    with a chosen error (the call is not forwarded);
//  - make the n-th read or write of a kind short (forwarded, but with at most
//    a given number of bytes);
//  - run a virtual clock: SleepMs advances it without waiting and NowMs
//    reads it, so lock time-outs are tested without delay.
//
// Install it with SetOs() and put the previous layer back afterwards (the
// ScopedOs helper does both).
#ifndef CHGMST_ISAM_OS_FAULT_H_
#define CHGMST_ISAM_OS_FAULT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/os.h"

namespace isam {

enum class OsCall {
  kOpen, kCreate, kClose, kDelete, kRename, kRead, kWrite, kTruncate, kLength,
  kFlush, kLock, kUnlock, kCreateDirectory, kCopyFile, kSetCurrentDirectory,
  kSleep,
};
constexpr std::size_t kOsCallKinds = static_cast<std::size_t>(OsCall::kSleep) + 1;

class FaultOs : public Os {
 public:
  explicit FaultOs(Os* base = &PlatformOs()) : base_(base) {}

  // Number of calls of a kind since construction or Reset().
  int Calls(OsCall kind) const { return calls_[Index(kind)]; }
  // Forgets every count and armed fault (the virtual clock keeps its time).
  void Reset();

  // The n-th call of `kind` counted from now (n >= 1) fails with `error`.
  void FailNth(OsCall kind, int n, int error);
  // Every call of `kind` from the n-th from now on fails with `error`.
  void FailFrom(OsCall kind, int n, int error);
  // The n-th read (kRead) or write (kWrite) from now transfers at most
  // `bytes` bytes and reports that count, without an error.
  void ShortNth(OsCall kind, int n, std::size_t bytes);

  // Virtual clock: off by default (SleepMs and NowMs go to the base layer).
  void UseVirtualClock(std::uint64_t start_ms = 1000) { virtual_clock_ = true; now_ms_ = start_ms; }
  std::uint64_t SleptMs() const { return slept_ms_; }  // total, virtual or not
  void AdvanceMs(std::uint64_t ms) { now_ms_ += ms; }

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
  // Counted, and failed, as a lock.
  int TestLock(Handle h, std::uint64_t start, std::uint64_t length) override;
  bool FileExists(const std::string& path) override { return base_->FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return base_->DirectoryExists(path); }
  std::int64_t FileSize(const std::string& path) override { return base_->FileSize(path); }
  int CreateDirectory(const std::string& path) override;
  int CopyFile(const std::string& from, const std::string& to) override;
  bool IsSymbolicLink(const std::string& path) override { return base_->IsSymbolicLink(path); }
  std::string RealPath(const std::string& path) override { return base_->RealPath(path); }
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    return base_->ListDirectory(path, names);
  }
  void SleepMs(unsigned ms) override;
  std::uint64_t NowMs() override { return virtual_clock_ ? now_ms_ : base_->NowMs(); }
  std::uint64_t ClockSeed() override { return base_->ClockSeed(); }
  std::optional<std::string> GetEnv(const std::string& name) override { return base_->GetEnv(name); }
  std::string CurrentDirectory() override { return base_->CurrentDirectory(); }
  int SetCurrentDirectory(const std::string& path) override;
  DriveType GetDriveType(const std::string& path) override { return base_->GetDriveType(path); }

 private:
  struct Rule {
    int first;            // call number (1-based, absolute) the rule starts at
    bool every_after;     // also every later call
    int error;            // error to return, or kOsOk for a short transfer
    std::size_t limit;    // short transfer: at most this many bytes
  };
  static std::size_t Index(OsCall kind) { return static_cast<std::size_t>(kind); }
  // Counts a call; returns the matching rule or nullptr.
  const Rule* Count(OsCall kind);

  Os* base_;
  std::array<int, kOsCallKinds> calls_{};
  std::array<std::vector<Rule>, kOsCallKinds> rules_{};
  bool virtual_clock_ = false;
  std::uint64_t now_ms_ = 0;
  std::uint64_t slept_ms_ = 0;
};

// Windows' mandatory byte-range locks on any platform, for tests: a read or
// write of bytes that another open holds locked (in this process or
// another) fails with kOsLockViolation, as on Windows, where Wine does not
// enforce it either. Locks are found by trying each part of the range that
// the handle does not hold itself, and letting go at once.
class MandatoryLockOs : public Os {
 public:
  explicit MandatoryLockOs(Os* base = &PlatformOs()) : base_(base) {}

  // Reads and writes refused so far.
  int Refused() const { return refused_; }

  int Open(const std::string& path, const OpenOptions& opt, Handle* h) override {
    return base_->Open(path, opt, h);
  }
  int Create(const std::string& path, Handle* h) override { return base_->Create(path, h); }
  int Close(Handle h) override;
  int Delete(const std::string& path) override { return base_->Delete(path); }
  int Rename(const std::string& from, const std::string& to) override {
    return base_->Rename(from, to);
  }
  int ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n, std::size_t* done) override;
  int WriteAt(Handle h, std::uint64_t offset, const void* buf, std::size_t n,
              std::size_t* done) override;
  int Truncate(Handle h, std::uint64_t length) override { return base_->Truncate(h, length); }
  int Length(Handle h, std::uint64_t* length) override { return base_->Length(h, length); }
  int Flush(Handle h) override { return base_->Flush(h); }
  int Lock(Handle h, std::uint64_t start, std::uint64_t length) override;
  int Unlock(Handle h, std::uint64_t start, std::uint64_t length) override;
  // A test takes nothing, so nothing to note.
  int TestLock(Handle h, std::uint64_t start, std::uint64_t length) override {
    return base_->TestLock(h, start, length);
  }
  bool FileExists(const std::string& path) override { return base_->FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return base_->DirectoryExists(path); }
  std::int64_t FileSize(const std::string& path) override { return base_->FileSize(path); }
  int CreateDirectory(const std::string& path) override { return base_->CreateDirectory(path); }
  int CopyFile(const std::string& from, const std::string& to) override {
    return base_->CopyFile(from, to);
  }
  bool IsSymbolicLink(const std::string& path) override { return base_->IsSymbolicLink(path); }
  std::string RealPath(const std::string& path) override { return base_->RealPath(path); }
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    return base_->ListDirectory(path, names);
  }
  void SleepMs(unsigned ms) override { base_->SleepMs(ms); }
  std::uint64_t NowMs() override { return base_->NowMs(); }
  std::uint64_t ClockSeed() override { return base_->ClockSeed(); }
  std::optional<std::string> GetEnv(const std::string& name) override { return base_->GetEnv(name); }
  std::string CurrentDirectory() override { return base_->CurrentDirectory(); }
  int SetCurrentDirectory(const std::string& path) override {
    return base_->SetCurrentDirectory(path);
  }
  DriveType GetDriveType(const std::string& path) override { return base_->GetDriveType(path); }

 private:
  struct Range {
    Handle h;
    std::uint64_t start, length;
  };
  // kOsLockViolation when another open holds any byte of the range.
  int Probe(Handle h, std::uint64_t offset, std::size_t n);

  Os* base_;
  std::vector<Range> held_;  // the locks taken through this layer
  int refused_ = 0;
};

// Installs a layer for the lifetime of the object.
class ScopedOs {
 public:
  explicit ScopedOs(Os* os) : previous_(SetOs(os)) {}
  ~ScopedOs() { SetOs(previous_); }
  ScopedOs(const ScopedOs&) = delete;
  ScopedOs& operator=(const ScopedOs&) = delete;

 private:
  Os* previous_;
};

}  // namespace isam

#endif  // CHGMST_ISAM_OS_FAULT_H_
