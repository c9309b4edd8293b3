/*
 * Runs the program's steps against a company without letting them change its files. DryRunSession
 * installs note callbacks in the access and record-file layers, each appending a DryRunNote to one
 * list, then swaps GuardOs in as the process-wide OS layer and keeps the previous layer to put
 * back. GuardOs forwards every call to that previous layer. It refuses with a write-protect status
 * any open for writing, create, delete, rename, folder creation or copy that touches the company
 * folder, and any write or truncate through a handle it opened there. It counts the refusals and
 * the locks on such handles so that the session can report them.
 */
#include "app/dry_run.h"

#include <set>

#include "access/myfiler.h"
#include "base/os.h"
#include "datafiles/record_file.h"

namespace app {

namespace {

// Both '/' and the platform separator count, so paths built with either form are split and
// compared alike.
bool IsSeparator(char c) { return c == '/' || c == isam::PathSeparator(); }

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
#ifdef _WIN32
  // On Windows a drive letter such as "C:" marks the path as absolute, so it is not joined onto
  // the current directory.
  if (path.size() >= 2 && path[1] == ':') return true;
#endif
  return false;
}

}  // namespace

// Forwards every call to the layer it replaced, except writes in the
// company folder, which it refuses (write-protected) and counts.
class DryRunSession::GuardOs : public isam::Os {
 public:
  // The folder is kept in resolved form, since Inside compares resolved paths; when resolving
  // gives an empty result, the folder is kept as written.
  GuardOs(isam::Os& inner, const std::string& folder)
      : inner_(inner), folder_(inner.RealPath(folder)) {
    if (folder_.empty()) folder_ = folder;
  }

  long refused_count() const { return refused_count_; }
  long lock_count() const { return lock_count_; }
  const std::vector<std::string>& refused() const { return refused_; }

  int Open(const std::string& path, const isam::OpenOptions& opt, isam::Handle* h) override {
    const bool inside = Inside(path);
    // Any open inside the folder that could write is refused before the inner layer is called at
    // all.
    if (inside && !opt.read_only) return Refuse("open for writing", path);
    const int rc = inner_.Open(path, opt, h);
    // Only successful read-only opens inside the folder are remembered, so that WriteAt, Truncate
    // and Lock can recognise their handles later.
    if (rc == isam::kOsOk && inside) guarded_.insert(*h);
    return rc;
  }
  int Create(const std::string& path, isam::Handle* h) override {
    if (Inside(path)) return Refuse("create", path);
    return inner_.Create(path, h);
  }
  int Close(isam::Handle h) override {
    // The handle is forgotten on close, so a later handle with the same value that was opened
    // outside the folder is not taken for a company file.
    guarded_.erase(h);
    return inner_.Close(h);
  }
  int Delete(const std::string& path) override {
    if (Inside(path)) return Refuse("remove", path);
    return inner_.Delete(path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    // A rename is refused when either end lies in the folder, so a file can be neither moved out
    // of it nor moved into it.
    if (Inside(from) || Inside(to)) return Refuse("rename", from + " to " + to);
    return inner_.Rename(from, to);
  }
  int ReadAt(isam::Handle h, std::uint64_t offset, void* buf, std::size_t n,
             std::size_t* done) override {
    return inner_.ReadAt(h, offset, buf, n, done);
  }
  int WriteAt(isam::Handle h, std::uint64_t offset, const void* buf, std::size_t n,
              std::size_t* done) override {
    if (guarded_.count(h)) return Refuse("write", "a file of the company");
    return inner_.WriteAt(h, offset, buf, n, done);
  }
  int Truncate(isam::Handle h, std::uint64_t length) override {
    if (guarded_.count(h)) return Refuse("cut", "a file of the company");
    return inner_.Truncate(h, length);
  }
  int Length(isam::Handle h, std::uint64_t* length) override { return inner_.Length(h, length); }
  int Flush(isam::Handle h) override { return inner_.Flush(h); }
  int Lock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
    // Only locks on company handles are counted; the lock itself is still taken through the inner
    // layer.
    if (guarded_.count(h)) ++lock_count_;
    return inner_.Lock(h, start, length);
  }
  int Unlock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
    return inner_.Unlock(h, start, length);
  }
  // A test takes no lock.
  int TestLock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
    return inner_.TestLock(h, start, length);
  }
  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return inner_.DirectoryExists(path); }
  std::int64_t FileSize(const std::string& path) override { return inner_.FileSize(path); }
  int CreateDirectory(const std::string& path) override {
    if (Inside(path)) return Refuse("make the folder", path);
    return inner_.CreateDirectory(path);
  }
  int CopyFile(const std::string& from, const std::string& to) override {
    // Copying from the company folder only reads it and passes; only a target inside the folder is
    // refused.
    if (Inside(to)) return Refuse("copy to", to);
    return inner_.CopyFile(from, to);
  }
  bool IsSymbolicLink(const std::string& path) override { return inner_.IsSymbolicLink(path); }
  std::string RealPath(const std::string& path) override { return inner_.RealPath(path); }
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    return inner_.ListDirectory(path, names);
  }
  void SleepMs(unsigned ms) override { inner_.SleepMs(ms); }
  std::uint64_t NowMs() override { return inner_.NowMs(); }
  std::uint64_t ClockSeed() override { return inner_.ClockSeed(); }
  std::optional<std::string> GetEnv(const std::string& name) override { return inner_.GetEnv(name); }
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  int SetCurrentDirectory(const std::string& path) override {
    return inner_.SetCurrentDirectory(path);
  }
  isam::DriveType GetDriveType(const std::string& path) override {
    return inner_.GetDriveType(path);
  }
  isam::SystemVersion GetSystemVersion() override { return inner_.GetSystemVersion(); }
  bool DesktopCompositionEnabled() override { return inner_.DesktopCompositionEnabled(); }

 private:
  // Every refusal is counted, but only the first 10 are kept as text, so the messages stay short
  // however many attempts follow.
  int Refuse(const char* what, const std::string& path) {
    ++refused_count_;
    if (refused_.size() < 10) refused_.push_back(std::string(what) + " " + path);
    return isam::kOsWriteProtect;
  }

  // Whether `path` is the company folder or lies in it. A path that does
  // not exist yet is judged by the nearest folder above it that does.
  bool Inside(const std::string& path) {
    // A relative path is first made absolute against the inner layer's current directory, so it is
    // judged by where it would actually land.
    std::string full = IsAbsolutePath(path) ? path : isam::JoinPath(inner_.CurrentDirectory(), path);
    std::string tail;
    // Walks up at most 64 levels. With folder_ "/data/co" and a path "/data/co/new/x.dat" that
    // does not exist yet, "x.dat" and then "new" move into tail until "/data/co" resolves, and
    // "/data/co/new/x.dat" is judged as inside.
    for (int depth = 0; depth < 64 && !full.empty(); ++depth) {
      const std::string real = inner_.RealPath(full);
      if (!real.empty()) return Within(real + tail);
      std::size_t cut = full.size();
      while (cut > 0 && !IsSeparator(full[cut - 1])) --cut;
      // No separator is left, so there is no folder above to try.
      if (cut == 0) break;
      tail = isam::PathSeparator() + full.substr(cut) + tail;
      full = full.substr(0, cut - 1);
      // Cutting the last name off "/x" leaves nothing, so the root is tried instead.
      if (full.empty()) full = std::string(1, isam::PathSeparator());
    }
    // Nothing of it resolves: judged as written.
    return Within(full + tail);
  }

  bool Within(const std::string& path) const {
    if (path == folder_) return true;
    // The prefix ends with a separator so that a sibling such as "/data/company" is not taken as
    // lying in "/data/co"; a folder that already ends in a separator is used as it is.
    const std::string prefix =
        !folder_.empty() && IsSeparator(folder_.back()) ? folder_ : folder_ + isam::PathSeparator();
    return path.compare(0, prefix.size(), prefix) == 0;
  }

  isam::Os& inner_;
  std::string folder_;
  std::set<isam::Handle> guarded_;
  long refused_count_ = 0;
  long lock_count_ = 0;
  std::vector<std::string> refused_;
};

// The hooks are installed before the OS layer is swapped, and the destructor undoes them in the
// reverse order.
DryRunSession::DryRunSession(const std::string& company_folder)
    : guard_(std::make_unique<GuardOs>(isam::CurrentOs(), company_folder)) {
  // Notes from both layers go into the one list, in the order they arrive.
  auto note = [this](const std::string& file, const std::string& text) {
    notes_.push_back({file, text});
  };
  filer::SetDryRun(note);
  datafiles::SetDryRunWrites(note);
  // SetOs returns the layer it replaces, and the destructor puts that layer back.
  previous_os_ = isam::SetOs(guard_.get());
}

DryRunSession::~DryRunSession() {
  isam::SetOs(previous_os_);
  filer::SetDryRun(nullptr);
  datafiles::SetDryRunWrites(nullptr);
}

long DryRunSession::refused_writes() const { return guard_->refused_count(); }
long DryRunSession::locks() const { return guard_->lock_count(); }
std::vector<std::string> DryRunSession::refused() const { return guard_->refused(); }

}  // namespace app
