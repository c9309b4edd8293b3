// The import benchmark: chgmst-cli changing N products of a company of N
// products and N customers, end to end (start-up, the IC import in net mode
// exactly as the program runs it, close sequence), beside SQLite doing the
// same work: a products table with the same five keys as indexes, one keyed
// UPDATE per line in autocommit with WAL and synchronous=OFF.
//
// Each line changes the vendor code, the vendor's product code and the
// three prices, so keys 2 and 4 move. Peak memory is measured for each side
// in its own process; chgmst-cli also runs on a file a tenth as long, to
// show that its memory does not grow with the file.
//
//   import_bench [--products N] [--cli PATH] [--keep DIR]
//
// Measured on the 2-core build machine (100,000 lines, Release): about
// 35,000-38,000 lines/s, 1.15-1.23 times SQLite; about 70% of the import's time is
// spent in the kernel (some 35 file calls per line: read locks, refresh,
// page reads, publication).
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
#include <random>
#include <string>
#include <vector>

#include "access/myfiler.h"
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

struct ChildResult {
  double seconds = 0;
  long peak_kib = 0;
  int exit_code = -1;
};

ChildResult RunCli(const std::string& cli, const std::string& root, const std::string& data,
                   const std::string& ic) {
  ChildResult r;
  const auto t0 = Clock::now();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string env_root = root + "/env";
    fs::create_directories(env_root);
    ::setenv("CHGMST_CODE", "79460", 1);
    ::setenv("APPDATA", env_root.c_str(), 1);
    ::setenv("TEMP", env_root.c_str(), 1);
    if (::chdir(env_root.c_str()) != 0) ::_exit(127);
    if (std::FILE* out = std::freopen("/dev/null", "w", stdout)) (void)out;
    ::execl(cli.c_str(), cli.c_str(), "--company", data.c_str(), "--ic", ic.c_str(), nullptr);
    ::_exit(126);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = Seconds(t0);
  r.peak_kib = usage.ru_maxrss;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

}  // namespace

int main(int argc, char** argv) {
  long products = 100000;
  std::string cli;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--products" && i + 1 < argc) products = std::atol(argv[++i]);
    else if (a == "--cli" && i + 1 < argc) cli = argv[++i];
    else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
    else {
      std::fprintf(stderr, "usage: import_bench [--products N] [--cli PATH] [--keep DIR]\n");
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
  const std::string data = root + "/DATA";

  std::printf("company: %ld products and %ld customers in %s\n", products, products, data.c_str());
  auto t0 = Clock::now();
  CreateCompany(data, products);
  std::printf("  created in %.1f s\n", Seconds(t0));
  const std::string small = root + "/ic_small.txt", full = root + "/ic_full.txt";
  WriteIcFile(small, products, products / 10, "S");
  WriteIcFile(full, products, products, "");

  const ChildResult tenth = RunCli(cli, root, data, small);
  const ChildResult whole = RunCli(cli, root, data, full);
  if (tenth.exit_code != 0 || whole.exit_code != 0) {
    std::fprintf(stderr, "chgmst-cli failed: exit %d / %d\n", tenth.exit_code, whole.exit_code);
    return 1;
  }
  const ChildResult sql = RunSqlite(root, products, full);
  if (sql.exit_code != 0) return 1;

  const double engine_rate = static_cast<double>(products) / whole.seconds;
  const double sqlite_rate = static_cast<double>(products) / sql.seconds;
  std::printf("IC import of %ld lines (vendor, vendor's product code, three prices; keys 2 and 4 move)\n",
              products);
  std::printf("  chgmst-cli, end to end, net mode   %8.2f s  %10.0f lines/s  peak %ld KiB\n",
              whole.seconds, engine_rate, whole.peak_kib);
  std::printf("  SQLite, keyed UPDATE, WAL, sync off %8.2f s  %10.0f lines/s  peak %ld KiB\n",
              sql.seconds, sqlite_rate, sql.peak_kib);
  std::printf("  ratio chgmst-cli / SQLite           %8.2f\n", engine_rate / sqlite_rate);
  std::printf("  chgmst-cli peak memory: %ld KiB for %ld lines, %ld KiB for %ld lines\n",
              tenth.peak_kib, products / 10, whole.peak_kib, products);
  if (keep.empty()) fs::remove_all(root);
  return 0;
}
