/*
 * Holds two test layers. FaultOs counts each call by OsCall kind and checks the rules armed for
 * that kind: a matching rule with an error ends the call before the wrapped layer sees it, and one
 * without an error caps the size of a read or write. MandatoryLockOs notes the byte-range locks
 * taken through it for each handle. Before every read or write it probes the wrapped layer for
 * locks that other opens hold on the bytes this handle does not hold itself.
 */
#include "base/os_fault.h"

#include <algorithm>

namespace isam {

void FaultOs::Reset() {
  // Counts and rules are cleared together, because a rule stores an absolute call number that
  // would be wrong against a restarted count.
  calls_.fill(0);
  for (auto& r : rules_) r.clear();
}

void FaultOs::FailNth(OsCall kind, int n, int error) {
  // The rule's number is absolute: with 3 opens counted so far, FailNth(kOpen, 2, e) fails the 5th
  // open, which is the second from now.
  rules_[Index(kind)].push_back(Rule{calls_[Index(kind)] + n, false, error, 0});
}

void FaultOs::FailFrom(OsCall kind, int n, int error) {
  rules_[Index(kind)].push_back(Rule{calls_[Index(kind)] + n, true, error, 0});
}

void FaultOs::ShortNth(OsCall kind, int n, std::size_t bytes) {
  rules_[Index(kind)].push_back(Rule{calls_[Index(kind)] + n, false, kOsOk, bytes});
}

const FaultOs::Rule* FaultOs::Count(OsCall kind) {
  int call = ++calls_[Index(kind)];
  for (const Rule& r : rules_[Index(kind)]) {
    // Rules are tried in the order they were armed and the first match wins, so when two rules
    // cover the same call only the earlier one applies.
    if (call == r.first || (r.every_after && call > r.first)) return &r;
  }
  return nullptr;
}

int FaultOs::Open(const std::string& path, const OpenOptions& opt, Handle* h) {
  if (const Rule* r = Count(OsCall::kOpen); r && r->error != kOsOk) {
    *h = kInvalidHandle;
    return r->error;
  }
  return base_->Open(path, opt, h);
}

int FaultOs::Create(const std::string& path, Handle* h) {
  if (const Rule* r = Count(OsCall::kCreate); r && r->error != kOsOk) {
    *h = kInvalidHandle;
    return r->error;
  }
  return base_->Create(path, h);
}

int FaultOs::Close(Handle h) {
  if (const Rule* r = Count(OsCall::kClose); r && r->error != kOsOk) return r->error;
  return base_->Close(h);
}

int FaultOs::Delete(const std::string& path) {
  if (const Rule* r = Count(OsCall::kDelete); r && r->error != kOsOk) return r->error;
  return base_->Delete(path);
}

int FaultOs::Rename(const std::string& from, const std::string& to) {
  if (const Rule* r = Count(OsCall::kRename); r && r->error != kOsOk) return r->error;
  return base_->Rename(from, to);
}

int FaultOs::ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n, std::size_t* done) {
  *done = 0;
  const Rule* r = Count(OsCall::kRead);
  if (r && r->error != kOsOk) return r->error;
  // A short rule carries kOsOk, so the call goes on with n lowered to the rule's limit, and the
  // base reports the smaller count through done.
  if (r) n = std::min(n, r->limit);
  return base_->ReadAt(h, offset, buf, n, done);
}

int FaultOs::WriteAt(Handle h, std::uint64_t offset, const void* buf, std::size_t n,
                     std::size_t* done) {
  *done = 0;
  const Rule* r = Count(OsCall::kWrite);
  if (r && r->error != kOsOk) return r->error;
  if (r) n = std::min(n, r->limit);
  return base_->WriteAt(h, offset, buf, n, done);
}

int FaultOs::Truncate(Handle h, std::uint64_t length) {
  if (const Rule* r = Count(OsCall::kTruncate); r && r->error != kOsOk) return r->error;
  return base_->Truncate(h, length);
}

int FaultOs::Length(Handle h, std::uint64_t* length) {
  if (const Rule* r = Count(OsCall::kLength); r && r->error != kOsOk) {
    *length = 0;
    return r->error;
  }
  return base_->Length(h, length);
}

int FaultOs::Flush(Handle h) {
  if (const Rule* r = Count(OsCall::kFlush); r && r->error != kOsOk) return r->error;
  return base_->Flush(h);
}

int FaultOs::Lock(Handle h, std::uint64_t start, std::uint64_t length) {
  if (const Rule* r = Count(OsCall::kLock); r && r->error != kOsOk) return r->error;
  return base_->Lock(h, start, length);
}

int FaultOs::TestLock(Handle h, std::uint64_t start, std::uint64_t length) {
  if (const Rule* r = Count(OsCall::kLock); r && r->error != kOsOk) return r->error;
  return base_->TestLock(h, start, length);
}

int FaultOs::Unlock(Handle h, std::uint64_t start, std::uint64_t length) {
  if (const Rule* r = Count(OsCall::kUnlock); r && r->error != kOsOk) return r->error;
  return base_->Unlock(h, start, length);
}

int FaultOs::CreateDirectory(const std::string& path) {
  if (const Rule* r = Count(OsCall::kCreateDirectory); r && r->error != kOsOk) return r->error;
  return base_->CreateDirectory(path);
}

int FaultOs::CopyFile(const std::string& from, const std::string& to) {
  if (const Rule* r = Count(OsCall::kCopyFile); r && r->error != kOsOk) return r->error;
  return base_->CopyFile(from, to);
}

int FaultOs::SetCurrentDirectory(const std::string& path) {
  if (const Rule* r = Count(OsCall::kSetCurrentDirectory); r && r->error != kOsOk) return r->error;
  return base_->SetCurrentDirectory(path);
}

void FaultOs::SleepMs(unsigned ms) {
  Count(OsCall::kSleep);
  // Sleeps are added to the total in both modes. With the virtual clock on, the clock advances
  // instead of waiting, so NowMs sees the time pass at once.
  slept_ms_ += ms;
  if (virtual_clock_) now_ms_ += ms;
  else base_->SleepMs(ms);
}

// ---- mandatory locks -------------------------------------------------------

int MandatoryLockOs::Close(Handle h) {
  // Every range noted for the handle is forgotten, since the handle that held them goes away.
  held_.erase(std::remove_if(held_.begin(), held_.end(), [h](const Range& r) { return r.h == h; }),
              held_.end());
  return base_->Close(h);
}

int MandatoryLockOs::Lock(Handle h, std::uint64_t start, std::uint64_t length) {
  const int rc = base_->Lock(h, start, length);
  // Only successful locks of nonzero length are noted, so held_ lists what the base layer granted
  // through this layer.
  if (rc == kOsOk && length > 0) held_.push_back(Range{h, start, length});
  return rc;
}

int MandatoryLockOs::Unlock(Handle h, std::uint64_t start, std::uint64_t length) {
  const int rc = base_->Unlock(h, start, length);
  if (rc == kOsOk) {
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Range& r) {
      // The range must match a noted lock exactly in start and length; unlocking any other range
      // leaves held_ unchanged.
      return r.h == h && r.start == start && r.length == length;
    });
    if (it != held_.end()) held_.erase(it);
  }
  return rc;
}

int MandatoryLockOs::Probe(Handle h, std::uint64_t offset, std::size_t n) {
  // The parts of [offset, offset + n) that this handle does not hold.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> parts{{offset, offset + n}};
  for (const Range& r : held_) {
    if (r.h != h) continue;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rest;
    for (const auto& [a, b] : parts) {
      // Each range this handle holds is cut out of every remaining interval: reading [0, 100) with
      // [40, 60) held leaves [0, 40) and [60, 100).
      const std::uint64_t lo = r.start, hi = r.start + r.length;
      if (hi <= a || lo >= b) {
        rest.push_back({a, b});
        continue;
      }
      if (a < lo) rest.push_back({a, lo});
      if (hi < b) rest.push_back({hi, b});
    }
    parts = std::move(rest);
  }
  for (const auto& [a, b] : parts) {
    // Empty pieces, and pieces starting at or above the share-lock offset, are skipped, so a probe
    // never touches the share-mode lock.
    if (a >= b || a >= kShareLockOffset) continue;
    // A real lock attempt serves as the test. A violation means another open holds some byte; a
    // granted lock is released at once, and any other error leaves the piece treated as free.
    const int rc = base_->Lock(h, a, b - a);
    if (rc == kOsLockViolation) {
      ++refused_;
      return kOsLockViolation;
    }
    if (rc == kOsOk) base_->Unlock(h, a, b - a);
  }
  return kOsOk;
}

int MandatoryLockOs::ReadAt(Handle h, std::uint64_t offset, void* buf, std::size_t n,
                            std::size_t* done) {
  *done = 0;
  // Zero-length transfers skip the probe. A refused transfer is counted by Probe and returns
  // without reaching the base.
  if (n > 0 && Probe(h, offset, n) != kOsOk) return kOsLockViolation;
  return base_->ReadAt(h, offset, buf, n, done);
}

int MandatoryLockOs::WriteAt(Handle h, std::uint64_t offset, const void* buf, std::size_t n,
                             std::size_t* done) {
  *done = 0;
  if (n > 0 && Probe(h, offset, n) != kOsOk) return kOsLockViolation;
  return base_->WriteAt(h, offset, buf, n, done);
}

}  // namespace isam
