// Reading a file that the engine holds without sharing. Windows lets nobody
// else open such a file, so a test that looks at its bytes meanwhile (the
// dirty mark, the journal) reads them through the engine's own handle;
// elsewhere the result is the same as reading the file from disk.
//
// HeldFilesOs notes every file the layer below it opens; installed (with
// isam::ScopedOs) before the engine opens anything, it lets ReadHeldFile
// find the engine's handle.
#ifndef CHGMST_TESTS_SUPPORT_HELD_FILES_H_
#define CHGMST_TESTS_SUPPORT_HELD_FILES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/os.h"

namespace testing_support {

class HeldFilesOs : public isam::Os {
 public:
  explicit HeldFilesOs(isam::Os* base = &isam::PlatformOs());
  ~HeldFilesOs() override;
  HeldFilesOs(const HeldFilesOs&) = delete;
  HeldFilesOs& operator=(const HeldFilesOs&) = delete;

  // The whole file through a handle this layer saw opened; false when it
  // holds none.
  bool ReadThroughHandle(const std::string& path, std::vector<std::uint8_t>* bytes);

  int Open(const std::string& path, const isam::OpenOptions& opt, isam::Handle* h) override;
  int Create(const std::string& path, isam::Handle* h) override;
  int Close(isam::Handle h) override;
  int Delete(const std::string& path) override { return base_->Delete(path); }
  int Rename(const std::string& from, const std::string& to) override {
    return base_->Rename(from, to);
  }
  int ReadAt(isam::Handle h, std::uint64_t offset, void* buf, std::size_t n,
             std::size_t* done) override {
    return base_->ReadAt(h, offset, buf, n, done);
  }
  int WriteAt(isam::Handle h, std::uint64_t offset, const void* buf, std::size_t n,
              std::size_t* done) override {
    return base_->WriteAt(h, offset, buf, n, done);
  }
  int Truncate(isam::Handle h, std::uint64_t length) override { return base_->Truncate(h, length); }
  int Length(isam::Handle h, std::uint64_t* length) override { return base_->Length(h, length); }
  int Flush(isam::Handle h) override { return base_->Flush(h); }
  int Lock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
    return base_->Lock(h, start, length);
  }
  int Unlock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
    return base_->Unlock(h, start, length);
  }
  int TestLock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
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
  isam::DriveType GetDriveType(const std::string& path) override {
    return base_->GetDriveType(path);
  }

 private:
  isam::Os* base_;
  std::map<isam::Handle, std::string> open_;  // handle -> the file, as Key() names it
};

// The whole file: through the engine's handle when the HeldFilesOs in use
// holds it open, else from disk. Empty when it cannot be read.
std::vector<std::uint8_t> ReadHeldFile(const std::string& path);

}  // namespace testing_support

#endif  // CHGMST_TESTS_SUPPORT_HELD_FILES_H_
