// The engine beside SQLite, doing the same work on the same keys:
//   add     N random keys (SQLite: INSERT into an indexed table, one
//           transaction; the engine: AddKey, then a flush)
//   find    N random lookups of present keys (SQLite: a prepared indexed
//           point SELECT)
//   delete  N/2 random keys (SQLite: DELETE by key, one transaction; the
//           engine: DeleteKey, then a flush)
// Each side runs in its own child process so that its peak memory
// (getrusage maxrss) is its own. Prints figures; never fails on timing.
//
// Then what the import pays per line in net mode, on a fileblock of
// --net-keys keys (record length 22, one key of 11 characters):
//   find    FindKey with its read lock and refresh (SQLite: the indexed
//           point SELECT in autocommit, WAL, synchronous=OFF)
//   change  record lock, fileblock lock, WriteRecord, one key replaced
//           (DeleteKey + AddKey), unlock with publication, record unlock
//           (SQLite: UPDATE of the row's key and data in autocommit)
// once alone and once with a second process finding keys in the same
// fileblock (database) all the time. No flush after a change, as the
// program does not flush either.
//
// Usage: engine_bench [--keys N] [--buffers B] [--dir DIR] [--net-keys N] [--net-ops N]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "isam/engine.h"
#include "base/os.h"

namespace {

// Results of one side's run, passed back from its child process as raw bytes by InChild, so every
// field must stay a plain value. A failures value of -1 means setup failed or no figures came
// back, not a count of bad results.
struct Figures {
  double add_per_s = 0, find_per_s = 0, delete_per_s = 0;
  long peak_kib = 0;
  int failures = 0;  // operations that did not give the expected result
};

// Keys and the three index lists that both sides use, so the engine and SQLite do identical work
// in the same order.
struct Workload {
  std::vector<std::string> keys;       // keys[i] belongs to record i + 1
  std::vector<std::uint32_t> add_order, find_order, delete_order;
};

// Distinct 10-digit keys in a scattered order: i -> (i * a + c) mod 10^10 is
// a bijection because a is coprime to 10^10.
Workload MakeWorkload(std::uint32_t n) {
  // Example: i = 0 gives 1234567, printed as "0001234567"; i = 1 gives 2655670328. Because i <
  // 2^32 and the multiplier < 2^32, the product cannot overflow 64 bits.
  Workload w;
  w.keys.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t v = (i * 2654435761ull + 1234567ull) % 10000000000ull;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%010" PRIu64, v);
    w.keys.emplace_back(buf);
  }
  // A fixed seed makes the orders the same on every run. Each call to shuffled draws on the same
  // generator, so the three orders are different permutations.
  std::mt19937_64 rng(20261213);
  auto shuffled = [&](std::uint32_t count) {
    std::vector<std::uint32_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
    std::shuffle(v.begin(), v.end(), rng);
    // Keeping a prefix of a permutation gives count distinct indices, so delete_order never names
    // a key twice.
    v.resize(count);
    return v;
  };
  w.add_order = shuffled(n);
  w.find_order = shuffled(n);
  w.delete_order = shuffled(n / 2);
  return w;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKib() {
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is the process's high-water mark, read here as KiB. Called at the end of a child's
  // run, it covers that whole child.
  return ru.ru_maxrss;
}

Figures RunEngine(const Workload& w, const std::string& dir, int buffers) {
  Figures f;
  // The fileblock is created relative to the current directory, so this must come before
  // CreateFileblock.
  isam::PlatformOs().SetCurrentDirectory(dir);
  if (isam::StartEngine(isam::kSingleUser, buffers) == 0) {
    std::fprintf(stderr, "engine start failed: %d\n", isam::EngineError);
    f.failures = -1;
    return f;
  }
  isam::KeyTable table;
  table.keys[0].length = 10;
  // Open is skipped if creation failed, so the single check below reports whichever step failed
  // first.
  isam::CreateFileblock("BENCH", 22, 1, table);
  isam::FileblockRef fb = nullptr;
  if (isam::EngineOk) isam::OpenFileblock(fb, "BENCH", {});
  if (!isam::EngineOk) {
    std::fprintf(stderr, "engine fileblock failed: %d\n", isam::EngineError);
    f.failures = -1;
    return f;
  }
  auto t = std::chrono::steady_clock::now();
  for (std::uint32_t i : w.add_order) {
    // Record numbers are i + 1, keeping 0 out of use. The find loop checks for exactly this
    // number.
    isam::AddKey(fb, 1, static_cast<std::int32_t>(i + 1), w.keys[i]);
    if (!isam::EngineOk) ++f.failures;
  }
  // The flush is inside the timed span, so add_per_s includes writing the pages out.
  isam::FlushFileblock(fb);
  f.add_per_s = w.add_order.size() / Seconds(t);

  t = std::chrono::steady_clock::now();
  for (std::uint32_t i : w.find_order) {
    std::int32_t rec = 0;
    isam::FindKey(fb, 1, rec, w.keys[i]);
    if (!isam::EngineOk || rec != static_cast<std::int32_t>(i + 1)) ++f.failures;
  }
  f.find_per_s = w.find_order.size() / Seconds(t);

  t = std::chrono::steady_clock::now();
  for (std::uint32_t i : w.delete_order) {
    isam::DeleteKey(fb, 1, static_cast<std::int32_t>(i + 1), w.keys[i]);
    if (!isam::EngineOk) ++f.failures;
  }
  isam::FlushFileblock(fb);
  f.delete_per_s = w.delete_order.size() / Seconds(t);

  isam::CloseFileblock(fb);
  isam::StopEngine();
  f.peak_kib = PeakKib();
  return f;
}

// ---- net mode ----------------------------------------------------------------

struct NetFigures {
  double find_per_s = 0, change_per_s = 0;
  // Counted by the reader child and sent back through StopReader. It stays 0 when no reader ran.
  long reader_ops = 0;  // finds done by the second process meanwhile
  int failures = 0;
};

// A second process that finds keys until its stdin closes; returns its pid
// (after it is ready) and the write end that stops it.
template <typename Setup, typename Find>
pid_t StartReader(int* stop_fd, int* count_fd, Setup setup, Find find) {
  // stop carries no data: the parent closing its write end is the signal. ready carries two longs
  // from the child: a dummy after setup, then the final count.
  int stop[2], ready[2];
  if (::pipe(stop) != 0 || ::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(stop[1]);
    ::close(ready[0]);
    // setup runs after the fork, so the child opens its own engine or database handle rather than
    // sharing the parent's. The references captured by the lambdas still point at the child's copy
    // of memory.
    setup();
    long n = 0;
    (void)!::write(ready[1], &n, sizeof n);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char c;
    for (std::uint32_t i = 0;; ++i) {
      find(i);
      ++n;
      // The stop pipe is polled only every 64 finds, so the system call adds little to the
      // measured reader rate.
      if ((n & 63) == 0 && ::read(stop[0], &c, 1) == 0) break;
    }
    (void)!::write(ready[1], &n, sizeof n);
    ::_exit(0);
  }
  ::close(stop[0]);
  ::close(ready[1]);
  // Blocking on the first message means the reader is already finding keys before the parent
  // starts timing.
  long n;
  (void)!::read(ready[0], &n, sizeof n);
  *stop_fd = stop[1];
  *count_fd = ready[0];
  return pid;
}

long StopReader(pid_t pid, int stop_fd, int count_fd) {
  // A pid of -1, the callers' default when no reader was asked for, makes this return 0 without
  // touching the descriptors.
  if (pid <= 0) return 0;
  ::close(stop_fd);
  long n = 0;
  // This blocks until the child sees end of file and writes its count. A short read yields 0.
  if (::read(count_fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) n = 0;
  ::close(count_fd);
  int status;
  ::waitpid(pid, &status, 0);
  return n;
}

// Appending one character turns a 10-digit key into 11 characters, e.g. "0001234567" to
// "0001234567x". It can therefore never collide with an original key, and it fits the 11-character
// key length used in net mode.
std::string Changed(const std::string& key) { return key + "x"; }

NetFigures RunEngineNet(const Workload& w, std::uint32_t keys, std::uint32_t ops,
                        const std::string& dir, int buffers, bool with_reader) {
  NetFigures f;
  isam::PlatformOs().SetCurrentDirectory(dir);
  // Built in single-user mode, then used in net mode.
  isam::StartEngine(isam::kSingleUser, buffers);
  isam::KeyTable table;
  table.keys[0].length = 11;
  isam::CreateFileblock("NETBENCH", 22, 1, table);
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "NETBENCH", {});
  std::vector<char> rec(22, 'r');
  for (std::uint32_t i = 0; i < keys && isam::EngineOk; ++i) {
    std::int32_t r = 0;
    // The find check later expects record i + 1 for key i, which relies on NewRecord numbering
    // records in this loop's order starting from 1.
    isam::NewRecord(fb, r);
    isam::WriteRecord(fb, r, rec.data());
    isam::AddKey(fb, 1, r, w.keys[i]);
  }
  isam::CloseFileblock(fb);
  isam::StopEngine();
  if (!isam::EngineOk) {
    f.failures = -1;
    return f;
  }
  std::vector<std::uint32_t> order;
  // This takes the first ops indices of find_order that are below keys. Because find_order
  // permutes all n and main caps ops at keys, it collects exactly ops distinct stored keys.
  for (std::uint32_t i : w.find_order) {
    if (i < keys) order.push_back(i);
    if (order.size() == ops) break;
  }
  int stop_fd = -1, count_fd = -1;
  pid_t reader = -1;
  if (with_reader) {
    isam::FileblockRef rfb = nullptr;
    reader = StartReader(
        &stop_fd, &count_fd,
        [&] {
          isam::StartEngine(isam::kNetMode, buffers);
          isam::OpenFileblock(rfb, "NETBENCH", {.net = true});
        },
        [&](std::uint32_t i) {
          std::int32_t r = 0;
          // Results are ignored. The reader only loads the fileblock and is counted by number of
          // finds.
          isam::FindKey(rfb, 1, r, w.keys[order[i % order.size()]]);
        });
  }
  isam::StartEngine(isam::kNetMode, buffers);
  isam::OpenFileblock(fb, "NETBENCH", {.net = true});
  if (!isam::EngineOk) {
    std::fprintf(stderr, "net open failed: %d\n", isam::EngineError);
    f.failures = -1;
    StopReader(reader, stop_fd, count_fd);
    return f;
  }
  auto t = std::chrono::steady_clock::now();
  for (std::uint32_t i : order) {
    std::int32_t r = 0;
    isam::FindKey(fb, 1, r, w.keys[i]);
    if (!isam::EngineOk || r != static_cast<std::int32_t>(i + 1)) ++f.failures;
  }
  f.find_per_s = order.size() / Seconds(t);

  t = std::chrono::steady_clock::now();
  for (std::uint32_t i : order) {
    const std::int32_t r = static_cast<std::int32_t>(i + 1);
    // Locks nest: record, then fileblock. They are released in the opposite order, with the write
    // and the key swap between them.
    isam::LockRecord(fb, r);
    isam::LockFileblock(fb);
    isam::WriteRecord(fb, r, rec.data());
    isam::DeleteKey(fb, 1, r, w.keys[i]);
    isam::AddKey(fb, 1, r, Changed(w.keys[i]));
    // EngineOk is checked once after the update and once after the unlocks, so one iteration can
    // add up to two failures.
    if (!isam::EngineOk) ++f.failures;
    isam::UnlockFileblock(fb);
    isam::UnlockRecord(fb, r);
    if (!isam::EngineOk) ++f.failures;
  }
  f.change_per_s = order.size() / Seconds(t);
  f.reader_ops = StopReader(reader, stop_fd, count_fd);
  isam::CloseFileblock(fb);
  isam::StopEngine();
  return f;
}

// Declared here because RunSqliteNet uses it before its definition further down.
bool Exec(sqlite3* db, const char* sql);

NetFigures RunSqliteNet(const Workload& w, std::uint32_t keys, std::uint32_t ops,
                        const std::string& dir, bool with_reader) {
  NetFigures f;
  const std::string path = dir + "/netbench.sqlite";
  // The file is removed along with its WAL and shared-memory files, because this runs twice in the
  // same directory and each run must start from an empty table.
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      !Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                "CREATE TABLE t(k TEXT NOT NULL, data BLOB);"
                "CREATE UNIQUE INDEX t_k ON t(k);")) {
    f.failures = -1;
    return f;
  }
  std::vector<char> rec(22, 'r');
  sqlite3_stmt *ins, *sel, *upd;
  // Explicit rowids i + 1 mirror the engine's record numbers, so both sides check a find the same
  // way.
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, k, data) VALUES(?1, ?2, ?3)", -1, &ins, nullptr);
  Exec(db, "BEGIN");
  for (std::uint32_t i = 0; i < keys; ++i) {
    sqlite3_bind_int(ins, 1, static_cast<int>(i + 1));
    // SQLITE_STATIC is enough for the keys and rec, which outlive every step of these statements.
    sqlite3_bind_text(ins, 2, w.keys[i].data(), static_cast<int>(w.keys[i].size()), SQLITE_STATIC);
    sqlite3_bind_blob(ins, 3, rec.data(), static_cast<int>(rec.size()), SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) ++f.failures;
    sqlite3_reset(ins);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(ins);
  std::vector<std::uint32_t> order;
  for (std::uint32_t i : w.find_order) {
    if (i < keys) order.push_back(i);
    if (order.size() == ops) break;
  }
  int stop_fd = -1, count_fd = -1;
  pid_t reader = -1;
  if (with_reader) {
    sqlite3* rdb = nullptr;
    sqlite3_stmt* rsel = nullptr;
    reader = StartReader(
        &stop_fd, &count_fd,
        [&] {
          sqlite3_open(path.c_str(), &rdb);
          // A 3000 ms busy timeout lets a connection wait for the other process's lock instead of
          // failing at once with SQLITE_BUSY.
          sqlite3_busy_timeout(rdb, 3000);
          sqlite3_prepare_v2(rdb, "SELECT rowid FROM t WHERE k = ?1", -1, &rsel, nullptr);
        },
        [&](std::uint32_t i) {
          const std::string& k = w.keys[order[i % order.size()]];
          sqlite3_bind_text(rsel, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
          sqlite3_step(rsel);
          sqlite3_reset(rsel);
        });
  }
  sqlite3_busy_timeout(db, 3000);
  sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k = ?1", -1, &sel, nullptr);
  sqlite3_prepare_v2(db, "UPDATE t SET k = ?1, data = ?2 WHERE k = ?3", -1, &upd, nullptr);
  auto t = std::chrono::steady_clock::now();
  for (std::uint32_t i : order) {
    sqlite3_bind_text(sel, 1, w.keys[i].data(), static_cast<int>(w.keys[i].size()), SQLITE_STATIC);
    if (sqlite3_step(sel) != SQLITE_ROW || sqlite3_column_int(sel, 0) != static_cast<int>(i + 1))
      ++f.failures;
    sqlite3_reset(sel);
  }
  f.find_per_s = order.size() / Seconds(t);
  t = std::chrono::steady_clock::now();
  for (std::uint32_t i : order) {
    const std::string changed = Changed(w.keys[i]);
    // changed is destroyed at the end of each iteration, so SQLITE_TRANSIENT makes SQLite keep its
    // own copy.
    sqlite3_bind_text(upd, 1, changed.data(), static_cast<int>(changed.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(upd, 2, rec.data(), static_cast<int>(rec.size()), SQLITE_STATIC);
    sqlite3_bind_text(upd, 3, w.keys[i].data(), static_cast<int>(w.keys[i].size()), SQLITE_STATIC);
    // sqlite3_changes confirms that exactly one row matched the old key. Each index in order is
    // distinct, so the old key is still present when its turn comes.
    if (sqlite3_step(upd) != SQLITE_DONE || sqlite3_changes(db) != 1) ++f.failures;
    sqlite3_reset(upd);
  }
  f.change_per_s = order.size() / Seconds(t);
  f.reader_ops = StopReader(reader, stop_fd, count_fd);
  sqlite3_finalize(sel);
  sqlite3_finalize(upd);
  sqlite3_close(db);
  return f;
}

bool Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  // sqlite3_exec runs every statement in the string in turn and stops at the first error, whose
  // message it allocates in err.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
  sqlite3_free(err);
  return false;
}

Figures RunSqlite(const Workload& w, const std::string& dir) {
  Figures f;
  sqlite3* db = nullptr;
  std::string path = dir + "/bench.sqlite";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      !Exec(db, "CREATE TABLE t(k TEXT NOT NULL, rec INTEGER NOT NULL);"
                "CREATE UNIQUE INDEX t_k ON t(k);")) {
    f.failures = -1;
    return f;
  }
  sqlite3_stmt *ins, *sel, *del;
  sqlite3_prepare_v2(db, "INSERT INTO t(k, rec) VALUES(?1, ?2)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT rec FROM t WHERE k = ?1", -1, &sel, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ?1", -1, &del, nullptr);

  auto t = std::chrono::steady_clock::now();
  // The BEGIN falls inside the timed span, and so does the COMMIT after the loop, matching the
  // engine's timed flush.
  Exec(db, "BEGIN");
  for (std::uint32_t i : w.add_order) {
    sqlite3_bind_text(ins, 1, w.keys[i].data(), static_cast<int>(w.keys[i].size()), SQLITE_STATIC);
    sqlite3_bind_int(ins, 2, static_cast<int>(i + 1));
    if (sqlite3_step(ins) != SQLITE_DONE) ++f.failures;
    sqlite3_reset(ins);
  }
  Exec(db, "COMMIT");
  f.add_per_s = w.add_order.size() / Seconds(t);

  t = std::chrono::steady_clock::now();
  for (std::uint32_t i : w.find_order) {
    sqlite3_bind_text(sel, 1, w.keys[i].data(), static_cast<int>(w.keys[i].size()), SQLITE_STATIC);
    if (sqlite3_step(sel) != SQLITE_ROW || sqlite3_column_int(sel, 0) != static_cast<int>(i + 1))
      ++f.failures;
    sqlite3_reset(sel);
  }
  f.find_per_s = w.find_order.size() / Seconds(t);

  t = std::chrono::steady_clock::now();
  Exec(db, "BEGIN");
  for (std::uint32_t i : w.delete_order) {
    sqlite3_bind_text(del, 1, w.keys[i].data(), static_cast<int>(w.keys[i].size()), SQLITE_STATIC);
    // A DELETE that matches no row still returns SQLITE_DONE, so the change count is what detects
    // a missing key.
    if (sqlite3_step(del) != SQLITE_DONE || sqlite3_changes(db) != 1) ++f.failures;
    sqlite3_reset(del);
  }
  Exec(db, "COMMIT");
  f.delete_per_s = w.delete_order.size() / Seconds(t);

  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_finalize(del);
  sqlite3_close(db);
  f.peak_kib = PeakKib();
  return f;
}

// Runs `run` in a child process and returns its figures.
template <typename Fn, typename F = decltype(std::declval<Fn>()())>
F InChild(Fn run) {
  int fds[2];
  // failures is preset to -1, so a failed pipe or a short read from the child reports a failure
  // rather than zero figures.
  F f{};
  f.failures = -1;
  if (::pipe(fds) != 0) return f;
  // Flushing before the fork keeps already-buffered output from being printed a second time by the
  // child's copy of stdio.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Each run happens in a fresh child, so ru_maxrss and the engine's global state belong to that
    // side alone. _exit skips exit handlers inherited from the parent.
    F got = run();
    (void)!::write(fds[1], &got, sizeof got);
    ::_exit(0);
  }
  ::close(fds[1]);
  if (::read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f.failures = -1;
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return f;
}

void Line(const char* what, double engine, double sqlite) {
  // For rates, a ratio above 1 means the engine did more operations per second. It prints 0 when
  // the SQLite figure is 0.
  std::printf("%-34s %14.0f %14.0f %9.2fx\n", what, engine, sqlite, sqlite > 0 ? engine / sqlite : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t n = 1000000;
  std::uint32_t net_keys = 100000, net_ops = 20000;
  int buffers = 500;
  std::string dir;
  // Arguments are read in pairs: an unknown flag is skipped along with its value, and a lone final
  // argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--keys")) n = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (!std::strcmp(argv[i], "--buffers")) buffers = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--net-keys")) net_keys = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (!std::strcmp(argv[i], "--net-ops")) net_ops = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  // n >= 2 guarantees that delete_order (n / 2 keys) is not empty.
  if (n < 2 || buffers < 8) {
    std::fprintf(stderr, "usage: engine_bench [--keys N>=2] [--buffers B>=8] [--dir DIR]\n");
    return 2;
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/chgmst-bench.XXXXXX";
    // mkdtemp replaces the XXXXXX in place through the string's own buffer. Only a directory made
    // here is removed at the end.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      return 2;
    }
    dir = tmpl;
  }
  Workload w = MakeWorkload(n);
  // Measured after the workload is built and before forking. Each child's peak therefore already
  // contains this amount.
  long baseline_kib = PeakKib();  // the workload itself, inherited by both children
  std::printf("engine benchmark: %u keys of 10 bytes, %d page buffers, files in %s\n", n, buffers,
              dir.c_str());
  Figures e = InChild([&] { return RunEngine(w, dir, buffers); });
  Figures s = InChild([&] { return RunSqlite(w, dir); });
  std::printf("%-34s %14s %14s %10s\n", "operations per second", "engine", "sqlite", "ratio");
  Line("AddKey / INSERT (one transaction)", e.add_per_s, s.add_per_s);
  Line("FindKey / indexed SELECT", e.find_per_s, s.find_per_s);
  Line("DeleteKey / DELETE (half)", e.delete_per_s, s.delete_per_s);
  std::printf("%-34s %14ld %14ld %9.2fx\n", "peak memory (KiB, whole process)", e.peak_kib, s.peak_kib,
              s.peak_kib > 0 ? static_cast<double>(e.peak_kib) / s.peak_kib : 0.0);
  std::printf("%-34s %14ld\n", "of which the shared workload (KiB)", baseline_kib);
  if (e.failures != 0 || s.failures != 0)
    std::printf("unexpected results: engine %d, sqlite %d\n", e.failures, s.failures);

  // Net-mode keys come from the same workload, so at most n can be stored. There can be at most
  // one operation per stored key, because each change replaces a distinct key.
  net_keys = std::min(net_keys, n);
  net_ops = std::min(net_ops, net_keys);
  std::printf("\nnet mode: %u keys of 10 bytes, %u operations; sqlite in autocommit, WAL, "
              "synchronous=OFF\n", net_keys, net_ops);
  std::printf("%-34s %14s %14s %10s\n", "operations per second", "engine", "sqlite", "ratio");
  // Each pass builds fresh files in its own children, first without the second process and then
  // with it.
  for (bool reader : {false, true}) {
    NetFigures en = InChild([&] { return RunEngineNet(w, net_keys, net_ops, dir, buffers, reader); });
    NetFigures sn = InChild([&] { return RunSqliteNet(w, net_keys, net_ops, dir, reader); });
    std::printf("%s\n", reader ? "with a second process finding keys:" : "alone:");
    Line("  FindKey (read lock) / SELECT", en.find_per_s, sn.find_per_s);
    Line("  locked change / UPDATE", en.change_per_s, sn.change_per_s);
    if (reader) {
      std::printf("%-34s %14ld %14ld\n", "  finds of the second process", en.reader_ops, sn.reader_ops);
    }
    if (en.failures != 0 || sn.failures != 0)
      std::printf("unexpected results: engine %d, sqlite %d\n", en.failures, sn.failures);
  }
  if (own_dir) {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing at the end of an otherwise
    // finished run.
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}
