// A second (third, ...) workstation for the multi-process engine tests: one
// process per call, driven by its command line, reporting on stdout.
//
//   worker DIR NAME ID ITERATIONS WORKERS
//       net mode; ITERATIONS locked changes (counter record 1 under its
//       record lock, own progress record 1 + ID, keys added and deleted),
//       each followed by reads that must see the other workers' changes.
//   slowread DIR NAME KEY MS
//       net mode; one FindKey whose index reads each take MS ms, so the read
//       lock is held that long. Prints "R" when inside, then the status.
//   holdlock DIR NAME MS KEY
//       net mode; takes the fileblock lock, prints "L", waits MS ms, adds KEY
//       (record 1) to key 1 and unlocks.
//   kill DIR NAME MODE OP KEYS N TORN
//       MODE single|net, save mode; OP add|del of the ';'-separated KEYS to
//       key 1 (record = position + 1). Dies as if killed at the N-th write or
//       truncation of any file, after writing half of it when TORN is 1.
//       Exit 0 when the operation ends before write N.
//
// Exit codes: 0 done, 2 engine failure (message on stderr), 3 a change of
// another worker was not seen.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "base/os.h"
#include "base/os_fault.h"
#include "tests/support/child_process.h"

namespace {

using namespace isam;

std::string g_tag;  // the command and the worker's number, for messages

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "child %s: %s: status %d\n", g_tag.c_str(), what.c_str(),
               static_cast<int>(EngineError));
  std::fflush(stderr);
  std::_Exit(2);
}

void Say(const char* s) {
  std::fputs(s, stdout);
  std::fflush(stdout);
}

long g_conflicts = 0;  // lock conflicts met (and retried)

// Retries a call while it fails with a lock conflict, as the access layer does.
template <typename F>
void Retry(const char* what, F call) {
  for (int attempt = 0;; ++attempt) {
    call();
    if (EngineOk) return;
    if (ErrorClass() != 2 || attempt > 200) Die(what);
    ++g_conflicts;
  }
}

std::string WorkerKey(int id, int i) {
  char b[16];
  std::snprintf(b, sizeof b, "W%d-%05d", id, i);
  return b;
}

std::int32_t GetInt(const std::vector<char>& rec, int at) {
  std::int32_t v;
  std::memcpy(&v, rec.data() + at, 4);
  return v;
}
void PutInt(std::vector<char>& rec, int at, std::int32_t v) { std::memcpy(rec.data() + at, &v, 4); }

// Keys of a worker that are deleted later: those with i % 4 == 2 (deleted at
// step i + 2). Others never go away.
int Worker(const std::string& name, int id, int iterations, int workers) {
  StartEngine(kNetMode, 64);
  if (!EngineOk) Die("start");
  FileblockRef fb = nullptr;
  Retry("open", [&] { OpenFileblock(fb, name, {.net = true}); });
  // Start together, so that the workers meet each other's locks.
  Say("ready\n");
  while (!CurrentOs().FileExists("GO")) CurrentOs().SleepMs(1);
  long waits = 0;
  const std::int32_t len = RecordLength(fb);
  std::vector<char> rec(static_cast<std::size_t>(len));
  long seen = 0;
  for (int i = 1; i <= iterations; ++i) {
    const auto r0 = std::chrono::steady_clock::now();
    Retry("lock record", [&] { LockRecord(fb, 1); });
    if (std::chrono::steady_clock::now() - r0 > std::chrono::milliseconds(20)) ++waits;
    const auto t0 = std::chrono::steady_clock::now();
    Retry("lock fileblock", [&] { LockFileblock(fb); });
    if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(20)) ++waits;
    ReadRecord(fb, 1, rec.data());
    if (!EngineOk) Die("read counter");
    PutInt(rec, 8, GetInt(rec, 8) + 1);
    WriteRecord(fb, 1, rec.data());
    if (!EngineOk) Die("write counter");
    std::vector<char> mine(static_cast<std::size_t>(len), 0);
    PutInt(mine, 8, i);
    WriteRecord(fb, 1 + id, mine.data());
    if (!EngineOk) Die("write progress");
    AddKey(fb, 1, 1 + id, WorkerKey(id, i));
    if (!EngineOk) Die("add key 1");
    AddKey(fb, 2, id * 100000 + i, std::string(1, static_cast<char>('a' + i % 7)));
    if (!EngineOk) Die("add key 2");
    if (i % 4 == 0) {
      DeleteKey(fb, 1, 0, WorkerKey(id, i - 2));
      if (!EngineOk) Die("delete key 1");
      DeleteKey(fb, 2, id * 100000 + i - 2, std::string(1, static_cast<char>('a' + (i - 2) % 7)));
      if (!EngineOk) Die("delete key 2");
    }
    // Now and then a slow change: the others' reads and locks meet it.
    if (i % 25 == 0) CurrentOs().SleepMs(2);
    UnlockFileblock(fb);
    if (!EngineOk) Die("unlock fileblock");
    UnlockRecord(fb, 1);
    if (!EngineOk) Die("unlock record");
    // A pause outside the locks, as an import has between its lines: else
    // the running worker takes the lock again before a sleeping one wakes.
    CurrentOs().SleepMs(1);

    // Every other worker's last finished step must be visible by key.
    for (int j = 1; j <= workers; ++j) {
      if (j == id) continue;
      const auto q0 = std::chrono::steady_clock::now();
      Retry("read progress", [&] { ReadRecord(fb, 1 + j, rec.data()); });
      if (std::chrono::steady_clock::now() - q0 > std::chrono::milliseconds(20)) ++waits;
      std::int32_t n = GetInt(rec, 8);
      if (n % 4 == 2) --n;
      if (n <= 0) continue;
      std::int32_t found = 0;
      const std::string key = WorkerKey(j, n);
      for (int attempt = 0;; ++attempt) {
        FindKey(fb, 1, found, key);
        if (EngineOk || ErrorClass() != 2 || attempt > 200) break;
      }
      if (!EngineOk || found != 1 + j) {
        std::fprintf(stderr, "child %d: %s not seen (status %d, record %d)\n", id, key.c_str(),
                     static_cast<int>(EngineError), static_cast<int>(found));
        std::_Exit(3);
      }
      ++seen;
    }
  }
  CloseFileblock(fb);
  if (!EngineOk) Die("close");
  StopEngine();
  std::printf("seen %ld conflicts %ld waits %ld\n", seen, g_conflicts, waits);
  return 0;
}

// An OS layer whose index-file reads are slow, to keep a read lock held.
class SlowIndexOs : public FaultOs {
 public:
  unsigned delay_ms = 0;
  std::vector<Handle> index_handles;
  bool said = false;

  int Open(const std::string& path, const OpenOptions& opt, Handle* h) override {
    int r = FaultOs::Open(path, opt, h);
    if (r == kOsOk && path.size() > 3 && path.compare(path.size() - 3, 3, ".IX") == 0)
      index_handles.push_back(*h);
    return r;
  }
  int ReadAt(Handle h, std::uint64_t off, void* buf, std::size_t n, std::size_t* done) override {
    for (Handle ix : index_handles) {
      if (ix == h && delay_ms > 0) {
        if (!said) Say("R\n");
        said = true;
        CurrentOs().SleepMs(delay_ms);
      }
    }
    return FaultOs::ReadAt(h, off, buf, n, done);
  }
};

int SlowRead(const std::string& name, const std::string& key, unsigned ms) {
  SlowIndexOs os;
  ScopedOs scoped(&os);
  StartEngine(kNetMode, 16);
  FileblockRef fb = nullptr;
  OpenFileblock(fb, name, {.net = true});
  if (!EngineOk) Die("open");
  os.delay_ms = ms;
  std::int32_t record = 0;
  FindKey(fb, 1, record, key);
  std::printf("find %d %d\n", static_cast<int>(EngineError), static_cast<int>(record));
  os.delay_ms = 0;
  CloseFileblock(fb);
  StopEngine();
  return 0;
}

int HoldLock(const std::string& name, unsigned ms, const std::string& key) {
  StartEngine(kNetMode, 16);
  FileblockRef fb = nullptr;
  OpenFileblock(fb, name, {.net = true});
  if (!EngineOk) Die("open");
  LockFileblock(fb);
  if (!EngineOk) Die("lock");
  Say("L\n");
  CurrentOs().SleepMs(ms);
  AddKey(fb, 1, 1, key);
  if (!EngineOk) Die("add");
  UnlockFileblock(fb);
  if (!EngineOk) Die("unlock");
  CloseFileblock(fb);
  StopEngine();
  return 0;
}

// Dies at the n-th write or truncation, optionally after half of it.
class KillOs : public FaultOs {
 public:
  int n = 0;
  bool torn = false;
  int count = 0;
  bool armed = false;

  int WriteAt(Handle h, std::uint64_t off, const void* buf, std::size_t len,
              std::size_t* done) override {
    if (armed && ++count == n) {
      if (torn && len > 1) FaultOs::WriteAt(h, off, buf, len / 2, done);
      testing_support::KillSelf();
    }
    return FaultOs::WriteAt(h, off, buf, len, done);
  }
  int Truncate(Handle h, std::uint64_t length) override {
    if (armed && ++count == n) testing_support::KillSelf();
    return FaultOs::Truncate(h, length);
  }
};

int Kill(const std::string& name, bool net, bool add, const std::string& keys, int n, bool torn) {
  KillOs os;
  os.n = n;
  os.torn = torn;
  ScopedOs scoped(&os);
  StartEngine(net ? kNetMode : kSingleUser, 16);
  FileblockRef fb = nullptr;
  OpenFileblock(fb, name, {.save_mode = true, .net = net});
  if (!EngineOk) Die("open");
  if (net) {
    LockFileblock(fb);
    if (!EngineOk) Die("lock");
  }
  std::vector<std::string> list;
  std::stringstream ss(keys);
  for (std::string k; std::getline(ss, k, ';');) list.push_back(k);
  os.armed = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (add) {
      AddKey(fb, 1, static_cast<std::int32_t>(i + 1), list[i]);
    } else {
      DeleteKey(fb, 1, static_cast<std::int32_t>(i + 1), list[i]);
    }
    if (!EngineOk) Die(add ? "add" : "delete");
  }
  os.armed = false;
  if (net) UnlockFileblock(fb);
  CloseFileblock(fb);
  if (!EngineOk) Die("close");
  StopEngine();
  Say("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() < 3) return 64;
  g_tag = a[0] + (a.size() > 3 ? " " + a[3] : std::string());
  if (CurrentOs().SetCurrentDirectory(a[1]) != kOsOk) return 65;
  const std::string& name = a[2];
  if (a[0] == "worker" && a.size() == 6) return Worker(name, std::stoi(a[3]), std::stoi(a[4]), std::stoi(a[5]));
  if (a[0] == "slowread" && a.size() == 5) return SlowRead(name, a[3], static_cast<unsigned>(std::stoul(a[4])));
  if (a[0] == "holdlock" && a.size() == 5) return HoldLock(name, static_cast<unsigned>(std::stoul(a[3])), a[4]);
  if (a[0] == "kill" && a.size() == 8)
    return Kill(name, a[3] == "net", a[4] == "add", a[5], std::stoi(a[6]), a[7] == "1");
  return 64;
}
