/*
 * Each CountingOs method adds one to the counter for its FileCall kind with a relaxed atomic add,
 * then forwards the call unchanged and returns the wrapped layer's result. Counts copies the
 * counters into a plain FileCallCounts snapshot. Since compares two snapshots, and Describe turns
 * one into text. InstallFileCallCounter puts one process-wide counter over the current layer, and
 * ProcessFileCalls reads it.
 */
#include "base/os_count.h"

namespace isam {

const char* FileCallName(FileCall kind) {
  switch (kind) {
    case FileCall::kRead: return "read";
    case FileCall::kWrite: return "write";
    case FileCall::kLock: return "lock";
    case FileCall::kUnlock: return "unlock";
    case FileCall::kLength: return "length";
    case FileCall::kFlush: return "flush";
    case FileCall::kTruncate: return "truncate";
    case FileCall::kOpen: return "open";
    case FileCall::kClose: return "close";
    case FileCall::kPathQuery: return "path";
    case FileCall::kOther: return "other";
  }
  return "?";
}

std::uint64_t FileCallCounts::Total() const {
  std::uint64_t total = 0;
  for (std::uint64_t n : calls) total += n;
  return total;
}

FileCallCounts FileCallCounts::Since(const FileCallCounts& earlier) const {
  FileCallCounts d;
  // The subtraction is done kind by kind, so 12 reads now minus 5 earlier gives 7. `earlier` is
  // taken to be no larger in any kind, or the unsigned subtraction wraps.
  for (std::size_t i = 0; i < kFileCallKinds; ++i) d.calls[i] = calls[i] - earlier.calls[i];
  return d;
}

std::string FileCallCounts::Describe() const {
  // The total comes first and kinds with no calls are left out: read 3 and lock 2 give "5 (read 3,
  // lock 2)", and all zero gives just "0".
  std::string text = std::to_string(Total());
  std::string parts;
  for (std::size_t i = 0; i < kFileCallKinds; ++i) {
    if (calls[i] == 0) continue;
    if (!parts.empty()) parts += ", ";
    parts += FileCallName(static_cast<FileCall>(i));
    parts += ' ';
    parts += std::to_string(calls[i]);
  }
  if (!parts.empty()) text += " (" + parts + ")";
  return text;
}

FileCallCounts CountingOs::Counts() const {
  FileCallCounts c;
  for (std::size_t i = 0; i < kFileCallKinds; ++i) {
    // Each counter is loaded separately with relaxed order. A snapshot taken while the engine runs
    // is therefore not one instant across all kinds, though each value is whole.
    c.calls[i] = counts_[i].load(std::memory_order_relaxed);
  }
  return c;
}

void CountingOs::ResetCounts() {
  for (auto& n : counts_) n.store(0, std::memory_order_relaxed);
}

int CountingOs::Open(const std::string& path, const OpenOptions& opt, Handle* h) {
  Count(FileCall::kOpen);
  return base_->Open(path, opt, h);
}

int CountingOs::Create(const std::string& path, Handle* h) {
  // A create counts as an open, because FileCall has no kind of its own for it.
  Count(FileCall::kOpen);
  return base_->Create(path, h);
}

int CountingOs::Close(Handle h) {
  Count(FileCall::kClose);
  return base_->Close(h);
}

int CountingOs::Delete(const std::string& path) {
  // Delete and rename fall under kOther, together with copy, folder creation and directory
  // changes.
  Count(FileCall::kOther);
  return base_->Delete(path);
}

int CountingOs::Rename(const std::string& from, const std::string& to) {
  Count(FileCall::kOther);
  return base_->Rename(from, to);
}

int CountingOs::ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n,
                       std::size_t* done) {
  Count(FileCall::kRead);
  return base_->ReadAt(h, offset, buf, n, done);
}

int CountingOs::WriteAt(Handle h, std::uint64_t offset, const void* buf, std::size_t n,
                        std::size_t* done) {
  Count(FileCall::kWrite);
  return base_->WriteAt(h, offset, buf, n, done);
}

int CountingOs::Truncate(Handle h, std::uint64_t length) {
  Count(FileCall::kTruncate);
  return base_->Truncate(h, length);
}

int CountingOs::Length(Handle h, std::uint64_t* length) {
  Count(FileCall::kLength);
  return base_->Length(h, length);
}

int CountingOs::Flush(Handle h) {
  Count(FileCall::kFlush);
  return base_->Flush(h);
}

int CountingOs::Lock(Handle h, std::uint64_t start, std::uint64_t length) {
  Count(FileCall::kLock);
  return base_->Lock(h, start, length);
}

int CountingOs::TestLock(Handle h, std::uint64_t start, std::uint64_t length) {
  // A test is counted here once as a lock. A base layer that carries it out as a lock plus an
  // unlock makes those calls on itself, not through this counter.
  Count(FileCall::kLock);
  return base_->TestLock(h, start, length);
}

int CountingOs::Unlock(Handle h, std::uint64_t start, std::uint64_t length) {
  Count(FileCall::kUnlock);
  return base_->Unlock(h, start, length);
}

bool CountingOs::FileExists(const std::string& path) {
  Count(FileCall::kPathQuery);
  return base_->FileExists(path);
}

bool CountingOs::DirectoryExists(const std::string& path) {
  Count(FileCall::kPathQuery);
  return base_->DirectoryExists(path);
}

std::int64_t CountingOs::FileSize(const std::string& path) {
  Count(FileCall::kPathQuery);
  return base_->FileSize(path);
}

int CountingOs::CreateDirectory(const std::string& path) {
  Count(FileCall::kOther);
  return base_->CreateDirectory(path);
}

int CountingOs::CopyFile(const std::string& from, const std::string& to) {
  Count(FileCall::kOther);
  return base_->CopyFile(from, to);
}

bool CountingOs::IsSymbolicLink(const std::string& path) {
  Count(FileCall::kPathQuery);
  return base_->IsSymbolicLink(path);
}

std::string CountingOs::RealPath(const std::string& path) {
  Count(FileCall::kPathQuery);
  return base_->RealPath(path);
}

int CountingOs::ListDirectory(const std::string& path, std::vector<std::string>* names) {
  Count(FileCall::kPathQuery);
  return base_->ListDirectory(path, names);
}

int CountingOs::SetCurrentDirectory(const std::string& path) {
  Count(FileCall::kOther);
  return base_->SetCurrentDirectory(path);
}

DriveType CountingOs::GetDriveType(const std::string& path) {
  Count(FileCall::kPathQuery);
  return base_->GetDriveType(path);
}

namespace {
// The process's only counter, null until InstallFileCallCounter runs.
CountingOs* g_counter = nullptr;
}  // namespace

void InstallFileCallCounter() {
  // A second install would wrap the counter in a second one and count every call twice, so it does
  // nothing.
  if (g_counter != nullptr) return;
  // Never destroyed: the layer stays installed until the process ends.
  g_counter = new CountingOs(&CurrentOs());
  // The counter wraps whatever layer is current at this call, so a test layer installed earlier
  // sits beneath it. The previous layer that SetOs returns is dropped, because the counter is
  // never removed.
  SetOs(g_counter);
}

FileCallCounts ProcessFileCalls() {
  return g_counter != nullptr ? g_counter->Counts() : FileCallCounts();
}

}  // namespace isam
