// The import benchmark: chgmst-cli changing N products of a company of N
// products and N customers, end to end (start-up, the IC import in net mode
// exactly as the program runs it, close sequence), beside SQLite doing the
// same work: a products table with the same five keys as indexes, one keyed
// UPDATE per line in autocommit with WAL and synchronous=OFF.
//
// Each line changes the vendor code, the vendor's product code and the
// three prices, so keys 2 and 4 move. The import's file calls are counted by
// chgmst-cli (--file-calls): on a network drive each is a round trip to the
// server, so the bench also prints the time the import would take at 0.3 ms
// a call. A second run of the import has a second process beside it, as
// another workstation, finding products by key 1 while the import runs: its
// worst wait and its failures say whether the import leaves it room.
// Peak memory is measured for each side in its own process; chgmst-cli also
// runs on a file a tenth as long, to show that its memory does not grow
// with the file.
//
//   import_bench [--products N] [--repeat N] [--no-reader] [--cli PATH] [--keep DIR]
//
// --keep DIR keeps the files in DIR, and uses the company made there
// before when it has as many products.
//
// The machine is shared: the bench prints the load average, and with
// --repeat the median and the spread of the runs.
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "access/myfiler.h"
#include "app/program.h"
#include "base/os_count.h"
#include "config/folders.h"
#include "config/settings.h"
#include "ui/console_ui.h"
#include "ui/dialogs.h"
#include "app/import.h"
#include "app/import_text.h"
#include "datafiles/arfile.h"
#include "datafiles/fileblocks.h"
#include "datafiles/invfile.h"
#include "datafiles/new_company.h"
#include "isam/engine.h"
#include "base/os.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Code(char prefix, long n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%c%07ld", prefix, n);
  return buf;
}

void CreateCompany(const std::string& data, long n) {
  fs::create_directories(data);
  if (isam::StartEngine(isam::kNetMode, 500) == 0) {
    std::fprintf(stderr, "engine start failed: %d\n", isam::EngineError);
    std::exit(1);
  }
  datafiles::CreateEmptyCompany(data, "Benchmark Co.", "01/01/2567");
  const std::string start = fs::current_path().string();
  fs::current_path(data);
  isam::FileblockRef ic = nullptr, ar = nullptr;
  datafiles::OpenFileblockOf(datafiles::kICFile01, ic);
  datafiles::OpenFileblockOf(datafiles::kARFile01, ar);
  std::mt19937 rng(7);
  for (long i = 1; i <= n; ++i) {
    datafiles::ProductFields p;
    p.code = Code('P', i);
    p.name = "Product " + std::to_string(rng() % 100000) + " " + std::to_string(i);
    p.class_code = std::string(1, static_cast<char>('A' + i % 20)) + "1";
    p.vendor = "V" + std::to_string(rng() % 500);
    p.vendor_product = "VP" + std::to_string(rng());
    p.price_a = static_cast<double>(rng() % 100000) / 100;
    std::int32_t record = 0;
    if (datafiles::AddProductRecord(ic, datafiles::MakeProductImage(p), &record) != 0) {
      std::fprintf(stderr, "adding product %ld failed\n", i);
      std::exit(1);
    }
    datafiles::CustomerFields c;
    c.code = Code('C', i).substr(0, 10);
    c.name = "Customer " + std::to_string(rng() % 100000);
    c.salesperson = "S" + std::to_string(i % 50);
    if (datafiles::AddCustomerRecord(ar, datafiles::MakeCustomerImage(c), &record) != 0) {
      std::fprintf(stderr, "adding customer %ld failed\n", i);
      std::exit(1);
    }
  }
  filer::CloseDataFile(ic);
  filer::CloseDataFile(ar);
  isam::StopEngine();
  fs::current_path(start);
}

// Lines in random order; `tag` makes the new values differ between files.
void WriteIcFile(const std::string& path, long products, long lines, const char* tag) {
  std::vector<long> order(static_cast<std::size_t>(products));
  for (long i = 0; i < products; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (long k = 0; k < lines; ++k) {
    const long i = order[static_cast<std::size_t>(k)];
    std::fprintf(f, "%s,%sV%ld,%sVP-%ld,%ld.%02ld,%ld.50,%ld.25\r\n", Code('P', i).c_str(), tag,
                 i % 700, tag, i * 13, i % 5000, i % 100, i % 4000, i % 3000);
  }
  std::fclose(f);
}

// Copies every file of `from` into the new folder `to` in 4 KiB writes, so
// that each run starts from the same company and its files sit in the page
// cache as files written page by page do (a file written in a few large
// writes is held in large folios, and every small write into it pays for
// one: the same import ran three times slower on such a copy).
void CopyPageByPage(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  std::vector<char> page(4096);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".made") continue;
    std::FILE* in = std::fopen(entry.path().c_str(), "rb");
    const std::string out_path = (fs::path(to) / entry.path().filename()).string();
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in == nullptr || out < 0) {
      std::perror(entry.path().c_str());
      std::exit(1);
    }
    for (;;) {
      const std::size_t got = std::fread(page.data(), 1, page.size(), in);
      if (got == 0) break;
      if (::write(out, page.data(), got) != static_cast<ssize_t>(got)) {
        std::perror(out_path.c_str());
        std::exit(1);
      }
    }
    std::fclose(in);
    ::close(out);
  }
}

struct ChildResult {
  double seconds = 0;
  long peak_kib = 0;
  int exit_code = -1;
  double calls_per_line = 0;  // chgmst-cli: file calls of the IC import per line
  unsigned long long calls = 0;
  std::string calls_text;     // the IC import's calls by kind
  std::string holds_text;     // how its lines shared the lock
};

// The number after `label` in the first line of `text` that holds it.
std::string ValueAfter(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::string();
  const auto from = text.find_first_not_of(' ', at + label.size());
  const auto to = text.find('\n', from);
  return text.substr(from, to - from);
}

struct CliProcess {
  pid_t pid = -1;
  Clock::time_point started;
  std::string out_path;
};

CliProcess StartCli(const std::string& cli, const std::string& root, const std::string& data,
                    const std::string& ic) {
  CliProcess p;
  p.out_path = root + "/cli.out";
  p.started = Clock::now();
  std::fflush(stdout);
  p.pid = ::fork();
  if (p.pid == 0) {
    const std::string env_root = root + "/env";
    fs::create_directories(env_root);
    ::setenv("CHGMST_CODE", "79460", 1);
    ::setenv("APPDATA", env_root.c_str(), 1);
    ::setenv("TEMP", env_root.c_str(), 1);
    if (::chdir(env_root.c_str()) != 0) ::_exit(127);
    if (std::FILE* out = std::freopen(p.out_path.c_str(), "w", stdout)) (void)out;
    ::execl(cli.c_str(), cli.c_str(), "--company", data.c_str(), "--ic", ic.c_str(),
            "--file-calls", nullptr);
    ::_exit(126);
  }
  return p;
}

ChildResult WaitCli(const CliProcess& p) {
  ChildResult r;
  int status = 0;
  rusage usage{};
  ::wait4(p.pid, &status, 0, &usage);
  r.seconds = Seconds(p.started);
  r.peak_kib = usage.ru_maxrss;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string out;
  if (std::FILE* f = std::fopen(p.out_path.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  r.calls_text = ValueAfter(out, "  file calls  ");
  r.calls = std::strtoull(r.calls_text.c_str(), nullptr, 10);
  r.calls_per_line = std::atof(ValueAfter(out, "  file calls per line").c_str());
  r.holds_text = ValueAfter(out, "  holds of the lock");
  const std::string longest = ValueAfter(out, "                          the longest");
  if (!longest.empty()) r.holds_text += " the longest " + longest;
  return r;
}

ChildResult RunCli(const std::string& cli, const std::string& root, const std::string& data,
                   const std::string& ic) {
  return WaitCli(StartCli(cli, root, data, ic));
}

// ---- a second workstation finding products during the import ----------------

struct ReaderResult {
  double open_ms = -1;  // -1: the open failed
  int open_status = 0;
  long finds = 0;
  long failures = 0;
  int last_failure = 0;
  double worst_ms = 0;
  double total_ms = 0;
  long over_200_ms = 0;
};

constexpr int kReaderPauseMs = 10;

// In a child process: opens ICFILE01 in net mode as another workstation
// would (waiting for the open as the program does), then finds random
// products by key 1, with a pause between finds, until `stop_fd` reaches
// its end. Each find waits for its read lock as the engine does: a try
// every 64 ms, given up after 768 ms.
[[noreturn]] void ReaderChild(const std::string& data, long products, int stop_fd,
                              const std::string& result_path) {
  ReaderResult r;
  if (isam::StartEngine(isam::kNetMode, 500) == 0 || ::chdir(data.c_str()) != 0) std::_Exit(1);
  isam::FileblockRef fb = nullptr;
  const auto t_open = Clock::now();
  for (int attempt = 0; attempt < 20; ++attempt) {
    isam::OpenFileblock(fb, "ICFILE01", {.net = true});
    if (isam::EngineOk || isam::ErrorClass() != 2) break;
  }
  r.open_status = isam::EngineOk ? 0 : isam::EngineError;
  if (isam::EngineOk) {
    r.open_ms = Seconds(t_open) * 1000;
    std::mt19937 rng(5);
    for (;;) {
      pollfd p{stop_fd, POLLIN, 0};
      if (::poll(&p, 1, kReaderPauseMs) != 0) break;  // the parent closed its end
      std::int32_t record = 0;
      const std::string code = Code('P', 1 + static_cast<long>(rng() % static_cast<unsigned>(products)));
      const auto t0 = Clock::now();
      isam::FindKey(fb, 1, record, code);
      const double ms = Seconds(t0) * 1000;
      ++r.finds;
      r.total_ms += ms;
      r.worst_ms = std::max(r.worst_ms, ms);
      if (ms > 200) ++r.over_200_ms;
      if (!isam::EngineOk) {
        ++r.failures;
        r.last_failure = isam::EngineError;
      }
    }
    isam::CloseFileblock(fb);
  }
  isam::StopEngine();
  if (std::FILE* f = std::fopen(result_path.c_str(), "wb")) {
    std::fwrite(&r, sizeof r, 1, f);
    std::fclose(f);
  }
  std::_Exit(0);
}

struct ReaderHandle {
  pid_t pid = -1;
  int stop_fd = -1;
  std::string result_path;
};

ReaderHandle StartReader(const std::string& root, const std::string& data, long products) {
  ReaderHandle h;
  h.result_path = root + "/reader.result";
  fs::remove(h.result_path);
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  std::fflush(stdout);
  h.pid = ::fork();
  if (h.pid == 0) {
    ::close(fds[1]);
    ReaderChild(data, products, fds[0], h.result_path);
  }
  ::close(fds[0]);
  h.stop_fd = fds[1];
  return h;
}

ReaderResult StopReader(ReaderHandle& h) {
  ::close(h.stop_fd);
  int status = 0;
  ::waitpid(h.pid, &status, 0);
  ReaderResult r;
  if (std::FILE* f = std::fopen(h.result_path.c_str(), "rb")) {
    if (std::fread(&r, sizeof r, 1, f) != 1) r = ReaderResult();
    std::fclose(f);
  }
  return r;
}

// ---- the import on a simulated network drive ---------------------------------

// A network drive on a clock of its own: every file call takes
// `us` microseconds more, as a round trip to a server would, and sleeping
// passes without waiting. The time is kept, not spent: on a shared machine
// a spin or a sleep this short lasts as long as the scheduler pleases. The
// program's clock (NowMs) runs with the time kept, so its holds of the
// fileblock lock last what they would on the drive.
class SimulatedShareOs final : public isam::Os {
 public:
  SimulatedShareOs(isam::Os* base, unsigned us) : base_(base), us_(us) {}
  double AddedMs() const { return static_cast<double>(added_us_) / 1000; }

  int Open(const std::string& p, const isam::OpenOptions& o, isam::Handle* h) override { Call(); return base_->Open(p, o, h); }
  int Create(const std::string& p, isam::Handle* h) override { Call(); return base_->Create(p, h); }
  int Close(isam::Handle h) override { Call(); return base_->Close(h); }
  int Delete(const std::string& p) override { Call(); return base_->Delete(p); }
  int Rename(const std::string& a, const std::string& b) override { Call(); return base_->Rename(a, b); }
  int ReadAt(isam::Handle h, std::uint64_t o, void* b, std::size_t n, std::size_t* d) override { Call(); return base_->ReadAt(h, o, b, n, d); }
  int WriteAt(isam::Handle h, std::uint64_t o, const void* b, std::size_t n, std::size_t* d) override { Call(); return base_->WriteAt(h, o, b, n, d); }
  int Truncate(isam::Handle h, std::uint64_t l) override { Call(); return base_->Truncate(h, l); }
  int Length(isam::Handle h, std::uint64_t* l) override { Call(); return base_->Length(h, l); }
  int Flush(isam::Handle h) override { Call(); return base_->Flush(h); }
  int Lock(isam::Handle h, std::uint64_t s, std::uint64_t l) override { Call(); return base_->Lock(h, s, l); }
  int Unlock(isam::Handle h, std::uint64_t s, std::uint64_t l) override { Call(); return base_->Unlock(h, s, l); }
  int TestLock(isam::Handle h, std::uint64_t s, std::uint64_t l) override { Call(); return base_->TestLock(h, s, l); }
  bool FileExists(const std::string& p) override { Call(); return base_->FileExists(p); }
  bool DirectoryExists(const std::string& p) override { Call(); return base_->DirectoryExists(p); }
  std::int64_t FileSize(const std::string& p) override { Call(); return base_->FileSize(p); }
  int CreateDirectory(const std::string& p) override { Call(); return base_->CreateDirectory(p); }
  int CopyFile(const std::string& a, const std::string& b) override { Call(); return base_->CopyFile(a, b); }
  bool IsSymbolicLink(const std::string& p) override { Call(); return base_->IsSymbolicLink(p); }
  std::string RealPath(const std::string& p) override { Call(); return base_->RealPath(p); }
  int ListDirectory(const std::string& p, std::vector<std::string>* n) override { Call(); return base_->ListDirectory(p, n); }
  void SleepMs(unsigned ms) override { added_us_ += static_cast<std::uint64_t>(ms) * 1000; }
  std::uint64_t NowMs() override { return base_->NowMs() + added_us_ / 1000; }
  std::uint64_t ClockSeed() override { return base_->ClockSeed(); }
  std::optional<std::string> GetEnv(const std::string& n) override { return base_->GetEnv(n); }
  std::string CurrentDirectory() override { return base_->CurrentDirectory(); }
  int SetCurrentDirectory(const std::string& p) override { Call(); return base_->SetCurrentDirectory(p); }
  isam::DriveType GetDriveType(const std::string& p) override { Call(); return base_->GetDriveType(p); }
  isam::SystemVersion GetSystemVersion() override { return base_->GetSystemVersion(); }
  bool DesktopCompositionEnabled() override { return base_->DesktopCompositionEnabled(); }

 private:
  void Call() { added_us_ += us_; }
  isam::Os* base_;
  unsigned us_;
  std::uint64_t added_us_ = 0;
};

struct ShareResult {
  double seconds = 0;
  long lines = 0;
  unsigned long long calls = 0;
  int exit_code = -1;
  filer::HoldCounts holds;
};

constexpr unsigned kShareCallUs = 300;

// In a child process: the run of chgmst-cli (start-up, the IC import, the
// close sequence) in-process, with every file call 0.3 ms longer on the
// simulated clock; the import's lines per second and file calls per line
// under the holds that such calls make.
ShareResult RunOnSimulatedShare(const std::string& root, const std::string& data,
                                const std::string& ic) {
  const std::string result_path = root + "/share.result";
  fs::remove(result_path);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string env_root = root + "/env";
    fs::create_directories(env_root);
    ::setenv("APPDATA", env_root.c_str(), 1);
    ::setenv("TEMP", env_root.c_str(), 1);
    if (::chdir(env_root.c_str()) != 0) std::_Exit(127);
    ui::ConsoleBackend backend;
    ui::SetBackend(&backend);
    config::SettleFolders();
    config::ResetSettings();
    isam::InstallFileCallCounter();
    SimulatedShareOs share(&isam::CurrentOs(), kShareCallUs);
    isam::SetOs(&share);
    ShareResult r;
    try {
      app::StartCompany(data);
      const auto t0 = Clock::now();
      const double added_before = share.AddedMs();
      const app::RunResult run = app::RunImports(',', ic, "");
      r.seconds = Seconds(t0) + (share.AddedMs() - added_before) / 1000;
      r.lines = run.ic.read;
      r.calls = run.ic.file_calls.Total();
      r.holds = filer::HoldStatistics();
      r.exit_code = app::CloseSequence() && run.completed() ? 0 : 1;
    } catch (const std::exception&) {
      r.exit_code = 2;
    }
    if (std::FILE* f = std::fopen(result_path.c_str(), "wb")) {
      std::fwrite(&r, sizeof r, 1, f);
      std::fclose(f);
    }
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ShareResult r;
  if (std::FILE* f = std::fopen(result_path.c_str(), "rb")) {
    if (std::fread(&r, sizeof r, 1, f) != 1) r = ShareResult();
    std::fclose(f);
  }
  return r;
}

// The import beside a reader that comes in half a second after it has
// begun, so that its open meets the import too.
ChildResult RunCliBesideReader(const std::string& cli, const std::string& root,
                               const std::string& data, const std::string& ic, long products,
                               ReaderResult* reader) {
  const CliProcess p = StartCli(cli, root, data, ic);
  ::usleep(500 * 1000);
  ReaderHandle h = StartReader(root, data, products);
  const ChildResult r = WaitCli(p);
  *reader = StopReader(h);
  return r;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::_Exit(1);
  }
}

// In a child process, so its memory is its own. Loading the table is not
// timed; the updates are, together with reading and splitting the file.
ChildResult RunSqlite(const std::string& root, long products, const std::string& ic) {
  const std::string db_path = root + "/products.sqlite";
  for (const char* suffix : {"", "-wal", "-shm", ".time"}) fs::remove(db_path + suffix);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(db_path.c_str(), &db), db, "open");
    Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr), db, "pragma");
    Check(sqlite3_exec(db,
                       "CREATE TABLE products(code TEXT, name TEXT, class TEXT, vendor TEXT,"
                       " vendor_product TEXT, price_a BLOB, price_b BLOB, price_c BLOB, rest BLOB);"
                       "CREATE UNIQUE INDEX k1 ON products(code);"
                       "CREATE UNIQUE INDEX k2 ON products(vendor, code);"
                       "CREATE UNIQUE INDEX k3 ON products(class, code);"
                       "CREATE UNIQUE INDEX k4 ON products(vendor_product, code);"
                       "CREATE INDEX k5 ON products(name);",
                       nullptr, nullptr, nullptr),
          db, "create");
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO products VALUES(?,?,?,?,?,zeroblob(10),zeroblob(10),zeroblob(10),zeroblob(2990))", -1, &ins, nullptr), db, "prepare");
    std::mt19937 rng(7);
    for (long i = 1; i <= products; ++i) {
      const std::string code = Code('P', i), name = "Product " + std::to_string(rng() % 100000) + " " + std::to_string(i),
                        cls = std::string(1, static_cast<char>('A' + i % 20)) + "1",
                        vendor = "V" + std::to_string(rng() % 500), vp = "VP" + std::to_string(rng());
      rng();
      sqlite3_bind_text(ins, 1, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, cls.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, vendor.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, vp.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(ins), db, "insert");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");

    const auto t0 = Clock::now();
    sqlite3_stmt* up = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "UPDATE products SET vendor=?1, vendor_product=?2, price_a=?3,"
                             " price_b=?4, price_c=?5 WHERE code=?6",
                             -1, &up, nullptr),
          db, "prepare update");
    app::TextFileReader reader;
    if (!reader.Open(ic)) std::_Exit(1);
    std::string line;
    while (reader.Next(line) == app::TextFileReader::kLine) {
      const app::SplitLine s = app::SplitFields(line, 6, ',');
      app::Real10 price[3];
      for (int k = 0; k < 3; ++k) app::TextToReal(s.fields[static_cast<std::size_t>(3 + k)], price[k]);
      sqlite3_bind_text(up, 1, s.fields[1].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(up, 2, s.fields[2].c_str(), -1, SQLITE_TRANSIENT);
      for (int k = 0; k < 3; ++k) sqlite3_bind_blob(up, 3 + k, price[k].data(), 10, SQLITE_TRANSIENT);
      sqlite3_bind_text(up, 6, s.fields[0].c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(up), db, "update");
      sqlite3_reset(up);
    }
    sqlite3_finalize(up);
    const double seconds = Seconds(t0);
    sqlite3_close(db);
    // The time goes back through the exit status's companion file.
    if (std::FILE* f = std::fopen((db_path + ".time").c_str(), "w")) {
      std::fprintf(f, "%.6f\n", seconds);
      std::fclose(f);
    }
    std::_Exit(0);
  }
  ChildResult r;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.peak_kib = usage.ru_maxrss;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (std::FILE* f = std::fopen((db_path + ".time").c_str(), "r")) {
    if (std::fscanf(f, "%lf", &r.seconds) != 1) r.seconds = 0;
    std::fclose(f);
  }
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "1.23 s (1.20-1.31)": the median of the repeats and their spread.
std::string Spread(const std::vector<double>& v, const char* unit) {
  char buf[96];
  const double lo = *std::min_element(v.begin(), v.end());
  const double hi = *std::max_element(v.begin(), v.end());
  if (v.size() == 1) {
    std::snprintf(buf, sizeof buf, "%.2f %s", v[0], unit);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f %s (%.2f-%.2f over %zu runs)", Median(v), unit, lo, hi,
                  v.size());
  }
  return buf;
}

double LoadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
  long products = 100000;
  int repeat = 1;
  bool with_reader = true;
  long share_lines = 3000;
  std::string cli;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--products" && i + 1 < argc) products = std::atol(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--no-reader") with_reader = false;
    else if (a == "--share-lines" && i + 1 < argc) share_lines = std::atol(argv[++i]);
    else if (a == "--cli" && i + 1 < argc) cli = argv[++i];
    else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: import_bench [--products N] [--repeat N] [--no-reader] [--share-lines N] [--cli PATH] "
                   "[--keep DIR]\n");
      return 2;
    }
  }
  if (products < 10) products = 10;
  if (cli.empty()) cli = (fs::path(argv[0]).parent_path() / "../app/chgmst-cli").string();
  if (!fs::exists(cli)) {
    std::fprintf(stderr, "chgmst-cli not found at %s (use --cli)\n", cli.c_str());
    return 2;
  }
  cli = fs::absolute(cli).string();
  std::string root = keep;
  if (root.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/import_bench.XXXXXX";
    if (!::mkdtemp(tmpl.data())) return 1;
    root = tmpl;
  }
  fs::create_directories(root);
  const std::string original = root + "/ORIGINAL";
  const std::string data = root + "/DATA";

  std::printf("company: %ld products and %ld customers, made through the engine (records and\n"
              "  index pages written one at a time); each run takes a fresh copy written in\n"
              "  4 KiB writes\n",
              products, products);
  std::printf("  load average at the start: %.2f on %ld processors\n", LoadAverage(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  // A kept folder's company is used again when it has the size asked for.
  const std::string made_marker = original + "/products.made";
  long made = 0;
  if (std::FILE* f = std::fopen(made_marker.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &made) != 1) made = 0;
    std::fclose(f);
  }
  if (made == products) {
    std::printf("  made before, in %s\n", original.c_str());
  } else {
    fs::remove_all(original);
    auto t0 = Clock::now();
    CreateCompany(original, products);
    std::printf("  created in %.1f s\n", Seconds(t0));
    if (std::FILE* f = std::fopen(made_marker.c_str(), "w")) {
      std::fprintf(f, "%ld\n", products);
      std::fclose(f);
    }
  }
  const std::string small = root + "/ic_small.txt", full = root + "/ic_full.txt";
  WriteIcFile(small, products, products / 10, "S");
  WriteIcFile(full, products, products, "");
  share_lines = std::min(share_lines, products);
  const std::string share_file = root + "/ic_share.txt";
  if (share_lines > 0) WriteIcFile(share_file, products, share_lines, "N");

  CopyPageByPage(original, data);
  const ChildResult tenth = RunCli(cli, root, data, small);
  if (tenth.exit_code != 0) {
    std::fprintf(stderr, "chgmst-cli failed: exit %d\n", tenth.exit_code);
    return 1;
  }
  std::vector<double> alone_s, alone_calls, beside_s, sql_s;
  std::vector<double> reader_worst, reader_open;
  std::string beside_holds;
  ChildResult alone;
  long reader_finds = 0, reader_failures = 0, reader_over = 0;
  int reader_last_failure = 0;
  double reader_total_ms = 0;
  bool reader_open_failed = false;
  for (int run = 0; run < repeat; ++run) {
    CopyPageByPage(original, data);
    alone = RunCli(cli, root, data, full);
    if (alone.exit_code != 0) {
      std::fprintf(stderr, "chgmst-cli failed: exit %d\n", alone.exit_code);
      return 1;
    }
    alone_s.push_back(alone.seconds);
    alone_calls.push_back(alone.calls_per_line);
    if (with_reader) {
      CopyPageByPage(original, data);
      ReaderResult reader;
      const ChildResult beside = RunCliBesideReader(cli, root, data, full, products, &reader);
      if (beside.exit_code != 0) {
        std::fprintf(stderr, "chgmst-cli beside the reader failed: exit %d\n", beside.exit_code);
        return 1;
      }
      beside_s.push_back(beside.seconds);
      beside_holds = beside.holds_text;
      if (reader.open_ms < 0) {
        reader_open_failed = true;
        reader_last_failure = reader.open_status;
      } else {
        reader_open.push_back(reader.open_ms);
      }
      reader_worst.push_back(reader.worst_ms);
      reader_finds += reader.finds;
      reader_failures += reader.failures;
      reader_over += reader.over_200_ms;
      reader_total_ms += reader.total_ms;
      if (reader.failures) reader_last_failure = reader.last_failure;
    }
    const ChildResult sql = RunSqlite(root, products, full);
    if (sql.exit_code != 0) return 1;
    sql_s.push_back(sql.seconds);
  }
  ShareResult share;
  if (share_lines > 0) {
    CopyPageByPage(original, data);
    share = RunOnSimulatedShare(root, data, share_file);
  }
  fs::remove_all(data);

  const double lines = static_cast<double>(products);
  const double alone_rate = lines / Median(alone_s);
  const double sqlite_rate = lines / Median(sql_s);
  std::vector<double> alone_rates, sql_rates;
  for (double x : alone_s) alone_rates.push_back(lines / x);
  for (double x : sql_s) sql_rates.push_back(lines / x);
  std::printf("IC import of %ld lines (vendor, vendor's product code, three prices; keys 2 and 4 move)\n",
              products);
  std::printf("  load average after the runs: %.2f\n", LoadAverage());
  std::printf("  chgmst-cli alone, end to end, net mode  %s, %s\n", Spread(alone_s, "s").c_str(),
              Spread(alone_rates, "lines/s").c_str());
  std::printf("  SQLite, keyed UPDATE, WAL, sync off      %s, %s\n", Spread(sql_s, "s").c_str(),
              Spread(sql_rates, "lines/s").c_str());
  std::printf("  ratio chgmst-cli / SQLite (medians)      %.2f\n", alone_rate / sqlite_rate);
  std::printf("  file calls of the IC import              %s\n", alone.calls_text.c_str());
  std::printf("  file calls per line                      %s\n", Spread(alone_calls, "").c_str());
  if (!alone.holds_text.empty()) {
    std::printf("  holds of the lock (last run)             %s\n", alone.holds_text.c_str());
  }
  // On a network drive each file call is a round trip to the server.
  constexpr double kShareMsPerCall = 0.3;
  const double share_s = Median(alone_s) + static_cast<double>(alone.calls) * kShareMsPerCall / 1000;
  std::printf("  on a share at %.1f ms per file call       about %.0f s (%.0f lines/s; 60,000 lines in %.1f min)\n",
              kShareMsPerCall, share_s, lines / share_s, 60000 / (lines / share_s) / 60);
  if (share_lines > 0) {
    if (share.exit_code != 0) {
      std::printf("  on a simulated share: the run FAILED (%d)\n", share.exit_code);
    } else {
      const double per_line = static_cast<double>(share.calls) / static_cast<double>(share.lines);
      const double rate = static_cast<double>(share.lines) / share.seconds;
      std::printf("  on a simulated share (every file call %.1f ms longer, on a clock of its own;\n"
                  "  %ld lines, in-process)\n"
                  "                                           %.2f s, %.0f lines/s, %.2f file calls per line\n"
                  "                                           (60,000 lines in %.1f min)\n",
                  kShareCallUs / 1000.0, share.lines, share.seconds, rate, per_line,
                  60000 / rate / 60);
      std::printf("                                           %ld holds of the lock (%.1f lines each), %ld shared, %ld pauses,\n"
                  "                                           the longest %ld ms\n",
                  share.holds.holds, static_cast<double>(share.holds.lines) / static_cast<double>(share.holds.holds ? share.holds.holds : 1),
                  share.holds.shared_holds, share.holds.pauses, share.holds.longest_ms);
    }
  }
  if (with_reader) {
    std::printf("  beside a reader: a second process opens ICFILE01 half a second into the import\n"
                "  and finds random products by key 1, %d ms apart; each find tries its read lock\n"
                "  every 64 ms and gives up after 768 ms\n",
                kReaderPauseMs);
    std::vector<double> beside_rates;
    for (double x : beside_s) beside_rates.push_back(lines / x);
    const double beside_rate = lines / Median(beside_s);
    std::printf("    chgmst-cli beside the reader           %s, %s (%.0f%% of alone)\n",
                Spread(beside_s, "s").c_str(), Spread(beside_rates, "lines/s").c_str(),
                100 * beside_rate / alone_rate);
    if (!beside_holds.empty()) {
      std::printf("    holds of the lock (last run)           %s\n", beside_holds.c_str());
    }
    if (!reader_open.empty()) {
      std::printf("    reader's open took                     %s\n", Spread(reader_open, "ms").c_str());
    }
    if (reader_open_failed) std::printf("    reader's open FAILED (status %d)\n", reader_last_failure);
    std::printf("    reader's finds                         %ld, failed %ld", reader_finds,
                reader_failures);
    if (reader_failures) std::printf(" (last status %d)", reader_last_failure);
    std::printf(", over 200 ms %ld\n", reader_over);
    std::printf("    reader's worst wait                    %s; mean %.1f ms\n",
                Spread(reader_worst, "ms").c_str(),
                reader_finds ? reader_total_ms / static_cast<double>(reader_finds) : 0.0);
  }
  std::printf("  chgmst-cli peak memory: %ld KiB for %ld lines, %ld KiB for %ld lines\n",
              tenth.peak_kib, products / 10, alone.peak_kib, products);
  if (keep.empty()) fs::remove_all(root);
  return 0;
}
