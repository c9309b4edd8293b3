// Several chgmst-cli runs on one company, and runs that are interrupted.
//
// Two workstations running chgmst-cli on one company at the same moment,
// each with its own start directory and its own import files that change
// disjoint products (vendor, vendor's product code and prices, so keys 2
// and 4 move) and disjoint customers, while a third process reads through
// isamtool in net mode. Afterwards every change of both runs is in the
// records and nothing else changed, every index holds exactly the keys
// built from the records, every fileblock checks sound, and the info
// records and tables hold the bytes that the same two runs one after the
// other leave. Twice: on a company whose fileblocks the runs open in net
// mode for the first time, and again on the same company. Then two runs that
// change different fields of the same records, runs that a signal
// interrupts, and runs killed at random moments, checked, rebuilt and run
// again.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "access/myfiler.h"
#include "app/import_text.h"
#include "app_test_util.h"
#include "cli_runner.h"
#include "datafiles/arfile.h"
#include "datafiles/fileblocks.h"
#include "datafiles/invfile.h"
#include "datafiles/new_company.h"
#include "datafiles/text.h"
#include "index_reader.h"
#include "isam/engine.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace p = datafiles::product;
namespace c = datafiles::customer;
using apptest::WriteFile;

// Whole file in one read: the data files here are megabytes.
std::string ReadFile(const std::string& path) {
  std::string bytes;
  std::error_code ec;
  // A folder (the runs' CHGMSTUNDO) opens as a stream of unbounded length.
  if (std::filesystem::is_directory(path, ec)) return bytes;
  std::ifstream in(path, std::ios::binary);
  if (!in) return bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return bytes;
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Products and customers in the company; each workstation changes half of
// them, in a shuffled order so that both work all over the same trees.
constexpr int kProducts = 4000;
constexpr int kCustomers = 3000;
const std::vector<int> kProductKeys = apptest::KeyLengths(datafiles::kICFile01);
const std::vector<int> kCustomerKeys = apptest::KeyLengths(datafiles::kARFile01);

std::string Code(char prefix, int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%04d", prefix, n);
  return buf;
}

std::string Real(const std::string& text) {
  app::Real10 r{};
  EXPECT_TRUE(app::TextToReal(text, r)) << text;
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

// A line without its end, "\r\n" (Windows' text output) or "\n".
bool GetLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string ShortText(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }

std::string Unhex(const std::string& hex) {
  auto nibble = [](char ch) { return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10; };
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

// Adds products and customers past the demo's own, through the file sets'
// helpers, so that the runs last long enough to overlap.
void GrowCompany(const std::string& data, int products_from, int customers_from) {
  const fs::path start = fs::current_path();
  ASSERT_NE(isam::StartEngine(isam::kNetMode, 500), 0);
  fs::current_path(data);
  isam::FileblockRef ic = nullptr, ar = nullptr;
  datafiles::OpenFileblockOf(datafiles::kICFile01, ic);
  datafiles::OpenFileblockOf(datafiles::kARFile01, ar);
  std::int32_t record = 0;
  for (int i = products_from; i <= kProducts; ++i) {
    datafiles::ProductFields f;
    f.code = Code('P', i);
    f.name = "Product " + std::to_string(i * 7919 % 10007);
    f.class_code = std::string(1, static_cast<char>('A' + i % 4)) + "1";
    f.vendor = "V" + std::to_string(100 + i % 37);
    f.vendor_product = "VP-" + std::to_string(10000 + i * 7);
    f.price_a = 10 + i;
    ASSERT_EQ(datafiles::AddProductRecord(ic, datafiles::MakeProductImage(f), &record), 0) << i;
  }
  for (int i = customers_from; i <= kCustomers; ++i) {
    datafiles::CustomerFields f;
    f.code = Code('C', i);
    f.name = "Customer " + std::to_string(i * 7919 % 10007);
    f.salesperson = "S0" + std::to_string(1 + i % 5);
    ASSERT_EQ(datafiles::AddCustomerRecord(ar, datafiles::MakeCustomerImage(f), &record), 0) << i;
  }
  filer::CloseDataFile(ic);
  filer::CloseDataFile(ar);
  isam::StopEngine();
  fs::current_path(start);
}

struct Record {
  std::int32_t number = 0;
  std::string image;
};

// Records by key 1, read straight from the files.
std::map<std::string, Record> Records(const std::string& data, const std::string& name,
                                      std::size_t length, const std::vector<int>& keys) {
  const std::string dat = ReadFile(data + "/" + name + ".DAT");
  const auto trees = apptest::ReadIndex(ReadFile(data + "/" + name + ".IX"), keys);
  std::map<std::string, Record> out;
  for (const auto& e : trees[0].entries) {
    const std::size_t at = static_cast<std::size_t>(e.record) * length;
    if (at + length <= dat.size()) out[e.key] = {e.record, dat.substr(at, length)};
  }
  return out;
}

// Every index entry is exactly the key built from its record, for every
// record in key 1 and every key.
template <typename Builder>
void ExpectIndexInStep(const std::string& data, const std::string& name, std::size_t length,
                       const std::vector<int>& keys, Builder build) {
  SCOPED_TRACE(name);
  const std::string dat = ReadFile(data + "/" + name + ".DAT");
  const auto trees = apptest::ReadIndex(ReadFile(data + "/" + name + ".IX"), keys);
  std::set<std::int32_t> records;
  for (const auto& e : trees[0].entries) records.insert(e.record);
  for (std::size_t k = 0; k < trees.size(); ++k) {
    ASSERT_EQ(trees[k].problem, "") << "key " << k + 1;
    std::multiset<std::pair<std::string, std::int32_t>> want, got;
    for (std::int32_t r : records)
      want.insert({build(dat.substr(static_cast<std::size_t>(r) * length, length), static_cast<int>(k + 1)), r});
    for (const auto& e : trees[k].entries) got.insert({e.key, e.record});
    EXPECT_EQ(got.size(), want.size()) << "key " << k + 1;
    EXPECT_TRUE(got == want) << "key " << k + 1 << " out of step with the records";
  }
}

// A workstation's run or reader: stdout and stderr into files (the
// reader's output is large), its own start directory and folders.
std::unique_ptr<testing_support::ChildProcess> Spawn(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const apptest::CliSandbox& ws,
                                                     const std::string& cwd,
                                                     const std::string& out_prefix) {
  testing_support::ChildOptions o = ws.Options(cwd);
  o.stdout_file = out_prefix + ".out";
  o.stderr_file = out_prefix + ".err";
  return std::make_unique<testing_support::ChildProcess>(program, args, o);
}

std::string IsamTool() { return apptest::IsamToolPath(); }

// The new values a workstation writes into product n.
struct ProductChange {
  std::string vendor, vendor_product, price_a, price_b, price_c;
};
int StationOf(int n, int round) { return (n + round) % 2 ? 2 : 1; }

ProductChange ChangeOf(int station, int n, int round) {
  // Vendors spread over the whole of key 2 and 4 so both trees move widely.
  const std::string s = std::to_string(station + 2 * (round - 1));
  return {"W" + std::to_string((n * 31) % 97) + "-" + s, "Z" + std::to_string(n * 13 % 1009) + "-" + s + "-" + std::to_string(n),
          std::to_string(n) + "." + s + "5", std::to_string(n % 50 + station), "0." + std::to_string(n % 10)};
}
struct CustomerChange {
  int type;
  std::string salesperson;
};
CustomerChange CustomerChangeOf(int station, int n, int round) {
  return {round * 40 + station * 10 + n % 7, "T" + std::to_string(round) + std::to_string(station) + "-" + std::to_string(n % 100)};
}

// One round: both runs at once with the reader beside them, then every check.
void RunRound(const apptest::ScratchDir& scratch, const std::string& data, int round) {
  const auto products_before = Records(data, "ICFILE01", p::kRecordLength, kProductKeys);
  const auto customers_before = Records(data, "ARFILE01", c::kRecordLength, kCustomerKeys);
  ASSERT_EQ(products_before.size(), static_cast<std::size_t>(kProducts));
  ASSERT_EQ(customers_before.size(), static_cast<std::size_t>(kCustomers));

  // Each workstation takes every other number (the other half in round 2);
  // the lines of each file in a shuffled order.
  std::mt19937 rng(20261213 + round);
  std::string ic[3], ar[3];
  std::vector<int> order(kProducts);
  for (int i = 0; i < kProducts; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), rng);
  for (int n : order) {
    const int station = StationOf(n, round);
    const ProductChange ch = ChangeOf(station, n, round);
    ic[station] += Code('P', n) + "," + ch.vendor + "," + ch.vendor_product + "," + ch.price_a + "," +
                   ch.price_b + "," + ch.price_c + "\r\n";
  }
  order.resize(kCustomers);
  for (int i = 0; i < kCustomers; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), rng);
  for (int n : order) {
    const int station = StationOf(n, round);
    const CustomerChange ch = CustomerChangeOf(station, n, round);
    ar[station] += Code('C', n) + "," + std::to_string(ch.type) + "," + ch.salesperson + "\r\n";
  }

  // The expected records: the old images with the fields of their line.
  std::map<std::string, std::string> products_want, customers_want;
  for (const auto& [code, rec] : products_before) {
    const int n = std::stoi(code.substr(1));
    const ProductChange ch = ChangeOf(StationOf(n, round), n, round);
    std::string img = rec.image;
    img.replace(p::kVendor, ch.vendor.size() + 1, ShortText(ch.vendor));
    img.replace(p::kVendorProduct, ch.vendor_product.size() + 1, ShortText(ch.vendor_product));
    img.replace(p::kPriceA, 10, Real(ch.price_a));
    img.replace(p::kPriceB, 10, Real(ch.price_b));
    img.replace(p::kPriceC, 10, Real(ch.price_c));
    products_want[code] = img;
  }
  for (const auto& [code, rec] : customers_before) {
    const int n = std::stoi(code.substr(1));
    const CustomerChange ch = CustomerChangeOf(StationOf(n, round), n, round);
    std::string img = rec.image;
    img[c::kType] = static_cast<char>(ch.type);
    img.replace(c::kSalesperson, ch.salesperson.size() + 1, ShortText(ch.salesperson));
    customers_want[code] = img;
  }

  // A copy of the company for the same two runs one after the other.
  const std::string serial = scratch.File("serial" + std::to_string(round) + "/DATADEMO");
  apptest::CopyFolder(data, serial);

  for (int s = 1; s <= 2; ++s) {
    WriteFile(scratch.File("ic" + std::to_string(s) + ".txt"), ic[s]);
    WriteFile(scratch.File("ar" + std::to_string(s) + ".txt"), ar[s]);
  }
  auto cli_args = [&](int s, const std::string& company) {
    const std::string n = std::to_string(s);
    return std::vector<std::string>{"--company", company,
                                    "--ic", scratch.File("ic" + n + ".txt"),
                                    "--ar", scratch.File("ar" + n + ".txt"),
                                    "--lock-retries", "1000"};
  };
  // One start directory per workstation (its own lock file), the same company.
  const apptest::CliSandbox ws1(scratch.File("ws1")), ws2(scratch.File("ws2")),
      ws3(scratch.File("ws3"));

  // Both runs start at once; the reader (finds by key 1 and reads of the
  // record found, in net mode) is fed for as long as they change the files.
  std::vector<std::string> probe_codes;
  auto run1 = Spawn(apptest::CliPath(), cli_args(1, data), ws1, {}, scratch.File("ws1/cli"));
  auto run2 = Spawn(apptest::CliPath(), cli_args(2, data), ws2, {}, scratch.File("ws2/cli"));
  auto reader = Spawn(IsamTool(), {"exec", "--net", "ICFILE01"}, ws3, data, scratch.File("ws3/tool"));
  // The reader paces the feed; a reader that died ends it.
  while ((run1->Running() || run2->Running()) && probe_codes.size() < 200000) {
    std::string batch;
    for (int i = 0; i < 20; ++i) {
      const std::string code = Code('P', 1 + static_cast<int>(rng() % kProducts));
      probe_codes.push_back(code);
      batch += "find 1 " + apptest::Hex(code) + "\nread " +
               std::to_string(products_before.at(code).number) + "\n";
    }
    if (!reader->Write(batch)) break;
  }
  reader->CloseInput();
  const int code1 = run1->Wait(), code2 = run2->Wait(), code3 = reader->Wait();
  EXPECT_EQ(code1, 0) << ReadFile(scratch.File("ws1/cli.err"));
  EXPECT_EQ(code2, 0) << ReadFile(scratch.File("ws2/cli.err"));
  EXPECT_EQ(code3, 0) << ReadFile(scratch.File("ws3/tool.err"));
  for (const char* ws : {"ws1", "ws2"}) {
    const std::string out = ReadFile(scratch.File(std::string(ws) + "/cli.out"));
    EXPECT_NE(out.find("changed                 " + std::to_string(kProducts / 2)), std::string::npos) << out;
    EXPECT_NE(out.find("changed                 " + std::to_string(kCustomers / 2)), std::string::npos) << out;
  }

  // The reader saw every product at its record, and each record either as
  // it was or as changed: never a mixture, never another record.
  {
    std::istringstream lines(ReadFile(scratch.File("ws3/tool.out")));
    std::string line;
    int found = 0, read = 0, busy = 0, seen_old = 0, seen_new = 0;
    for (std::size_t i = 0; i < probe_codes.size(); ++i) {
      SCOPED_TRACE(probe_codes[i]);
      const Record& before = products_before.at(probe_codes[i]);
      ASSERT_TRUE(GetLine(lines, line));
      if (line == "err 10399") {
        ++busy;
      } else {
        EXPECT_EQ(line, "ok " + std::to_string(before.number));
        ++found;
      }
      ASSERT_TRUE(GetLine(lines, line));
      // On Windows a record that a run holds locked cannot be read at all:
      // a lock conflict too (10397).
      if (line == "err 10399" || line == "err 10397") {
        ++busy;
      } else {
        ASSERT_EQ(line.substr(0, 3), "ok ") << line;
        const std::string image = Unhex(line.substr(3));
        const bool changed = image == products_want.at(probe_codes[i]);
        EXPECT_TRUE(image == before.image || changed) << "record read half changed";
        ++(changed ? seen_new : seen_old);
        ++read;
      }
    }
    // Waits for a lock are bounded and reported; most operations get through.
    std::printf("reader: %d finds, %d reads, %d waits given up; records seen before %d, after %d\n",
                found, read, busy, seen_old, seen_new);
    EXPECT_GT(found + read, busy) << found << " found, " << read << " read, " << busy << " busy";
  }

  // The same two runs one after the other, for the bytes of the info
  // records and tables.
  const apptest::CliSandbox ws4(scratch.File("ws4"));
  for (int s = 1; s <= 2; ++s) {
    const auto one = ws4.Run(cli_args(s, serial));
    ASSERT_EQ(one.exit_code, 0) << one.err;
  }

  const auto products = Records(data, "ICFILE01", p::kRecordLength, kProductKeys);
  const auto customers = Records(data, "ARFILE01", c::kRecordLength, kCustomerKeys);
  ASSERT_EQ(products.size(), products_want.size());
  ASSERT_EQ(customers.size(), customers_want.size());
  int wrong = 0;
  for (const auto& [code, want] : products_want)
    if (products.at(code).image != want && ++wrong <= 5) ADD_FAILURE() << code << " is not as its line made it";
  for (const auto& [code, want] : customers_want)
    if (customers.at(code).image != want && ++wrong <= 10) ADD_FAILURE() << code << " is not as its line made it";
  EXPECT_EQ(wrong, 0);

  ExpectIndexInStep(data, "ICFILE01", p::kRecordLength, kProductKeys,
                    [](const std::string& img, int k) { return datafiles::BuildProductKey(img, k); });
  ExpectIndexInStep(data, "ARFILE01", c::kRecordLength, kCustomerKeys,
                    [](const std::string& img, int k) { return datafiles::BuildCustomerKey(img, k); });

  for (const auto* spec : datafiles::CompanyFileblocks()) {
    const auto check = testing_support::RunChild(IsamTool(), {"check", spec->name}, ws4.Options(data));
    EXPECT_EQ(check.exit_code, 0) << spec->name << "\n" << check.out << check.err;
  }

  // Every file other than the fileblocks' own: the same bytes as after the
  // two runs one after the other; the data files the same records.
  for (const auto& entry : fs::directory_iterator(serial)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    // The runs' undo files (CHGMSTUNDO) name their own times.
    if (ext == ".IX" || ext == ".DIA" || entry.is_directory()) continue;
    SCOPED_TRACE(name);
    const std::string got = ReadFile(data + "/" + name), want = ReadFile(entry.path().string());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "differs from the runs one after the other";
  }
  fs::remove_all(fs::path(serial).parent_path());
}

// Round 1 on a company most of whose fileblocks have never been opened in
// net mode (no dialog file yet: both runs make them at the same moment);
// round 2 on the same company again, every area laid out and in use.
TEST(ConcurrentRuns, TwoWorkstationsChangeOneCompanyAtOnce) {
  apptest::ScratchDir scratch("chgmst_conc");
  const std::string demo_root = scratch.File("demo");
  {
    apptest::CliSandbox sandbox(scratch.File("maker"));
    const auto made = sandbox.Run({"--create-demo", demo_root});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  const std::string data = demo_root + "/DATADEMO";
  GrowCompany(data, 301, 201);
  if (HasFatalFailure()) return;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunRound(scratch, data, round);
    if (HasFatalFailure()) return;
  }
}

// A demo company grown to kProducts products and kCustomers customers.
std::string GrownCompany(const apptest::ScratchDir& scratch) {
  const std::string demo_root = scratch.File("demo");
  {
    apptest::CliSandbox sandbox(scratch.File("maker"));
    const auto made = sandbox.Run({"--create-demo", demo_root});
    EXPECT_EQ(made.exit_code, 0) << made.err;
  }
  const std::string data = demo_root + "/DATADEMO";
  GrowCompany(data, 301, 201);
  return data;
}

// Two workstations change different fields of the same products and
// customers at the same moment: every record ends with the fields of both
// lines, and every index equals the keys built from the records. (A run
// that applied its line to a record read before its locks wrote that stale
// copy back over the other's change.)
TEST(ConcurrentRuns, DifferentFieldsOfTheSameRecordsAtOnceLoseNothing) {
  apptest::ScratchDir scratch("chgmst_same");
  const std::string data = GrownCompany(scratch);
  if (::testing::Test::HasFailure()) return;
  const auto products_before = Records(data, "ICFILE01", p::kRecordLength, kProductKeys);
  const auto customers_before = Records(data, "ARFILE01", c::kRecordLength, kCustomerKeys);
  ASSERT_EQ(products_before.size(), static_cast<std::size_t>(kProducts));

  // Station 1: vendor (key 2) and price A, customer type. Station 2: vendor's
  // product code (key 4) and price B, salesperson (key 2). Both in the same
  // shuffled order over every record, so that they meet on the same records
  // all the time.
  const auto vendor = [](int n) { return "W" + std::to_string(n * 37 % 101) + "-" + std::to_string(n); };
  const auto vendor_product = [](int n) { return "Z" + std::to_string(n * 13 % 1009) + "-" + std::to_string(n); };
  const auto price_a = [](int n) { return std::to_string(n) + ".25"; };
  const auto price_b = [](int n) { return std::to_string(n % 70) + ".5"; };
  const auto type = [](int n) { return 30 + n % 9; };
  const auto salesperson = [](int n) { return "Q" + std::to_string(n % 97); };
  std::string ic[3], ar[3];
  for (int station = 1; station <= 2; ++station) {
    std::mt19937 rng(4711);
    std::vector<int> order(kProducts);
    for (int i = 0; i < kProducts; ++i) order[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(order.begin(), order.end(), rng);
    for (int n : order) {
      ic[station] += Code('P', n) +
                     (station == 1 ? "," + vendor(n) + ",," + price_a(n) + ",,"
                                   : ",," + vendor_product(n) + ",," + price_b(n) + ",") +
                     "\r\n";
    }
    order.resize(kCustomers);
    for (int i = 0; i < kCustomers; ++i) order[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(order.begin(), order.end(), rng);
    for (int n : order) {
      ar[station] += Code('C', n) +
                     (station == 1 ? "," + std::to_string(type(n)) + "," : ",," + salesperson(n)) +
                     "\r\n";
    }
    WriteFile(scratch.File("ic" + std::to_string(station) + ".txt"), ic[station]);
    WriteFile(scratch.File("ar" + std::to_string(station) + ".txt"), ar[station]);
  }
  std::vector<std::unique_ptr<testing_support::ChildProcess>> runs;
  std::vector<std::string> outs;
  for (int station = 1; station <= 2; ++station) {
    const std::string s = std::to_string(station), ws = scratch.File("ws" + s);
    runs.push_back(Spawn(apptest::CliPath(),
                         {"--company", data, "--ic", scratch.File("ic" + s + ".txt"), "--ar",
                          scratch.File("ar" + s + ".txt"), "--lock-retries", "1000"},
                         apptest::CliSandbox(ws), {}, ws + "/cli"));
    outs.push_back(ws + "/cli");
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]->Wait(), 0) << ReadFile(outs[i] + ".err");
    const std::string out = ReadFile(outs[i] + ".out");
    EXPECT_NE(out.find("changed                 " + std::to_string(kProducts)), std::string::npos) << out;
  }

  const auto products = Records(data, "ICFILE01", p::kRecordLength, kProductKeys);
  const auto customers = Records(data, "ARFILE01", c::kRecordLength, kCustomerKeys);
  ASSERT_EQ(products.size(), products_before.size());
  int lost = 0;
  for (const auto& [code, rec] : products_before) {
    const int n = std::stoi(code.substr(1));
    std::string want = rec.image;
    want.replace(p::kVendor, vendor(n).size() + 1, ShortText(vendor(n)));
    want.replace(p::kVendorProduct, vendor_product(n).size() + 1, ShortText(vendor_product(n)));
    want.replace(p::kPriceA, 10, Real(price_a(n)));
    want.replace(p::kPriceB, 10, Real(price_b(n)));
    if (products.at(code).image != want && ++lost <= 5) ADD_FAILURE() << code << " lost a change";
  }
  for (const auto& [code, rec] : customers_before) {
    const int n = std::stoi(code.substr(1));
    std::string want = rec.image;
    want[c::kType] = static_cast<char>(type(n));
    want.replace(c::kSalesperson, salesperson(n).size() + 1, ShortText(salesperson(n)));
    if (customers.at(code).image != want && ++lost <= 10) ADD_FAILURE() << code << " lost a change";
  }
  EXPECT_EQ(lost, 0);
  ExpectIndexInStep(data, "ICFILE01", p::kRecordLength, kProductKeys,
                    [](const std::string& img, int k) { return datafiles::BuildProductKey(img, k); });
  ExpectIndexInStep(data, "ARFILE01", c::kRecordLength, kCustomerKeys,
                    [](const std::string& img, int k) { return datafiles::BuildCustomerKey(img, k); });
}

// ---- signals -------------------------------------------------------------------
#ifndef _WIN32

// An import file that runs long: every product changed in each of `rounds`
// rounds, with keys 2 and 4 moving.
std::string LongImport(int rounds) {
  std::string text;
  for (int round = 1; round <= rounds; ++round) {
    for (int n = 1; n <= kProducts; ++n) {
      const ProductChange ch = ChangeOf(1 + n % 2, n, round);
      text += Code('P', n) + "," + ch.vendor + "," + ch.vendor_product + "," + ch.price_a + "," +
              ch.price_b + "," + ch.price_c + "\n";
    }
  }
  return text;
}

// Waits until the file's bytes differ from `before` (the run has begun to
// change records) or the child has ended.
void WaitForChange(const std::string& path, const std::string& before,
                   testing_support::ChildProcess& child) {
  for (int i = 0; i < 3000 && child.Running(); ++i) {
    if (ReadFile(path) != before) return;
    isam::CurrentOs().SleepMs(10);
  }
}

// The fileblocks of the company are sound and in step, or marked for the
// rebuild (dirty mark): never silently out of step.
void ExpectSoundOrMarked(const std::string& data, bool allow_marked) {
  const std::string dat = ReadFile(data + "/ICFILE01.DAT");
  ASSERT_GT(dat.size(), 20u);
  if (dat[20] == 1) {
    EXPECT_TRUE(allow_marked) << "ICFILE01 left marked";
    return;
  }
  ExpectIndexInStep(data, "ICFILE01", p::kRecordLength, kProductKeys,
                    [](const std::string& img, int k) { return datafiles::BuildProductKey(img, k); });
}
#endif

// SIGTERM, SIGINT or SIGHUP during a long import: the line in hand is
// finished, the files are closed (no dirty mark, every index in step) and
// the program ends with 23; the next run works on the files. A second
// signal ends the program at once: the files are then in step or marked.
TEST(InterruptedRuns, SignalFinishesTheLineAndClosesTheFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "sends POSIX signals; Windows' stop requests (Ctrl+C, Ctrl+Break, the console "
                  "closing) reach only processes on the sender's console, which a windowless "
                  "test child under Wine has not";
#else
  apptest::ScratchDir scratch("chgmst_sig");
  const std::string company = GrownCompany(scratch);
  if (::testing::Test::HasFailure()) return;
  WriteFile(scratch.File("long.txt"), LongImport(8));
  const long total_lines = 8L * kProducts;
  const struct {
    int signal;
    bool twice;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.twice ? ", twice" : ""));
    const std::string data = scratch.File("run/DATADEMO");
    fs::remove_all(scratch.File("run"));
    apptest::CopyFolder(company, data);
    const std::string before = ReadFile(data + "/ICFILE01.DAT");
    const std::string ws = scratch.File("ws");
    const apptest::CliSandbox sandbox(ws);
    auto run = Spawn(apptest::CliPath(), {"--company", data, "--ic", scratch.File("long.txt")},
                     sandbox, {}, ws + "/cli");
    WaitForChange(data + "/ICFILE01.DAT", before, *run);
    ASSERT_TRUE(run->Running()) << "the import ended before the signal: " << ReadFile(ws + "/cli.out");
    run->Signal(c.signal);
    if (c.twice) run->Signal(c.signal);
    const int code = run->Wait();
    const std::string out = ReadFile(ws + "/cli.out"), err = ReadFile(ws + "/cli.err");
    if (c.twice) {
      // Ended at once, or (when the second came after the first was done
      // with) like a single signal.
      EXPECT_TRUE(code == 128 + c.signal || code == 23) << code << "\n" << err;
      ExpectSoundOrMarked(data, true);
      continue;
    }
    EXPECT_EQ(code, 23) << err;
    EXPECT_NE(err.find("interrupted by a signal"), std::string::npos) << err;
    EXPECT_EQ(err.find("การทำงานเสร็จเรียบร้อยแล้ว"), std::string::npos) << err;
    EXPECT_NE(out.find("stopped before the end of the file"), std::string::npos) << out;
    EXPECT_EQ(out.find("lines read              " + std::to_string(total_lines)), std::string::npos) << out;
    ExpectSoundOrMarked(data, false);
    for (const auto* spec : datafiles::CompanyFileblocks()) {
      const auto check = testing_support::RunChild(IsamTool(), {"check", spec->name}, sandbox.Options(data));
      EXPECT_EQ(check.exit_code, 0) << spec->name << "\n" << check.out << check.err;
    }
    // The next run opens the files and changes them.
    WriteFile(scratch.File("one.txt"), "P0001,AFTERWARDS,,,,\n");
    const auto next = sandbox.Run({"--company", data, "--ic", scratch.File("one.txt")});
    EXPECT_EQ(next.exit_code, 0) << next.err;
  }
#endif
}

// A signal while the program waits for a lock at the open of the files ends
// start-up at once, like a failed check: exit 23, no run and no close
// sequence (nothing written back).
TEST(InterruptedRuns, SignalDuringStartUpEndsItWithoutTheCloseSequence) {
#ifdef _WIN32
  GTEST_SKIP() << "sends a POSIX signal; see SignalFinishesTheLineAndClosesTheFiles";
#else
  apptest::ScratchDir scratch("chgmst_sigopen");
  const std::string demo_root = scratch.File("demo");
  {
    apptest::CliSandbox sandbox(scratch.File("maker"));
    ASSERT_EQ(sandbox.Run({"--create-demo", demo_root}).exit_code, 0);
  }
  const std::string data = demo_root + "/DATADEMO";
  // Another workstation holds ICFILE01's fileblock lock, which covers the
  // open mutex: the run's open of ICFILE01 waits.
  const apptest::CliSandbox holder_ws(scratch.File("holder"));
  testing_support::ChildProcess holder(IsamTool(), {"exec", "--net", "ICFILE01"},
                                       holder_ws.Options(data));
  ASSERT_TRUE(holder.WriteLine("lock"));
  ASSERT_EQ(holder.ReadLine(), "ok") << holder.Errors();

  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(data)) before[e.path().filename().string()] = ReadFile(e.path().string());
  WriteFile(scratch.File("one.txt"), "P0001,NEVER,,,,\n");
  const std::string ws = scratch.File("ws");
  auto run = Spawn(apptest::CliPath(),
                   {"--company", data, "--ic", scratch.File("one.txt"), "--lock-retries", "1000"},
                   apptest::CliSandbox(ws), {}, ws + "/cli");
  isam::CurrentOs().SleepMs(2000);
  ASSERT_TRUE(run->Running()) << ReadFile(ws + "/cli.err");
  run->Signal(SIGTERM);
  EXPECT_EQ(run->Wait(), 23) << ReadFile(ws + "/cli.err");
  EXPECT_EQ(ReadFile(ws + "/cli.out").find("IC:"), std::string::npos) << "a run after the signal";
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
  for (const char* f : {"ICINFO.DAT", "ARINFO.DAT", "GLINFO.DAT", "BIINFO.DAT", "ICFILE01.DAT", "ARFILE01.DAT"})
    EXPECT_TRUE(ReadFile(data + "/" + f) == before.at(f)) << f << " written";
#endif
}

}  // namespace

// ---- kills at random moments -------------------------------------------------

// What a company holds after a run: the bytes of every file but the indexes
// and dialog files (whose names are kept, so that a leftover file shows),
// and the entries of every key of the product and customer files.
struct CompanyState {
  std::map<std::string, std::string> files;
  std::vector<std::vector<apptest::IndexEntry>> product_keys, customer_keys;
};

CompanyState StateOf(const std::string& data) {
  CompanyState state;
  for (const auto& e : fs::directory_iterator(data)) {
    // The runs' undo files (CHGMSTUNDO) name their own times.
    if (e.is_directory()) continue;
    const std::string ext = e.path().extension().string();
    state.files[e.path().filename().string()] =
        ext == ".IX" || ext == ".DIA" ? std::string() : ReadFile(e.path().string());
  }
  for (auto [name, keys, out] : {std::tuple{"ICFILE01", &kProductKeys, &state.product_keys},
                                 std::tuple{"ARFILE01", &kCustomerKeys, &state.customer_keys}}) {
    for (auto& tree : apptest::ReadIndex(ReadFile(data + "/" + name + ".IX"), *keys)) {
      EXPECT_EQ(tree.problem, "") << name << " key " << out->size() + 1;
      out->push_back(std::move(tree.entries));
    }
  }
  return state;
}

void ExpectSameState(const CompanyState& want, const CompanyState& got) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : want.files) names.insert(name);
  for (const auto& [name, bytes] : got.files) names.insert(name);
  for (const std::string& name : names) {
    const auto w = want.files.find(name), g = got.files.find(name);
    if (w == want.files.end() || g == got.files.end()) {
      ADD_FAILURE() << name << (w == want.files.end() ? " left over" : " missing");
    } else if (w->second != g->second) {
      std::size_t at = 0;
      while (at < w->second.size() && at < g->second.size() && w->second[at] == g->second[at]) ++at;
      ADD_FAILURE() << name << " differs from the uninterrupted run's, first at byte " << at;
    }
  }
  for (auto [name, w, g] : {std::tuple{"ICFILE01", &want.product_keys, &got.product_keys},
                            std::tuple{"ARFILE01", &want.customer_keys, &got.customer_keys}}) {
    ASSERT_EQ(w->size(), g->size()) << name;
    for (std::size_t k = 0; k < w->size(); ++k) {
      const auto& a = (*w)[k];
      const auto& b = (*g)[k];
      std::size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      EXPECT_TRUE(at == a.size() && at == b.size())
          << name << " key " << k + 1 << ": " << b.size() << " entries where the uninterrupted run has "
          << a.size() << ", first difference at entry " << at;
    }
  }
}

// Every file in a folder and its folders, by its path within.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).generic_string()] = e.is_directory() ? "folder" : ReadFile(e.path().string());
  return files;
}

// The dirty mark of a data file (byte 20 of its header).
bool Marked(const std::string& data, const std::string& name) {
  const std::string head = ReadFile(data + "/" + name + ".DAT").substr(0, 21);
  return head.size() == 21 && head[20] != 0;
}

// An IC import whose lines move keys 2 and 4 all over their trees and change
// prices (every fifth line prices alone, which replaces no key), and an AR
// import changing customer type and salesperson; every product and customer
// once, in a shuffled order. Each line sets fields to values, so running the
// file again over a part-done run ends as one run.
void WriteKillImports(const std::string& ic_path, const std::string& ar_path) {
  std::mt19937 rng(8128);
  std::vector<int> order(kProducts);
  for (int i = 0; i < kProducts; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), rng);
  std::string ic;
  for (int n : order) {
    const std::string prices = std::to_string(n % 900) + ".75," + std::to_string(n % 31) + ",1" +
                               std::to_string(n % 7) + ".5";
    if (n % 5 == 0)
      ic += Code('P', n) + ",,," + prices + "\r\n";
    else
      ic += Code('P', n) + ",K" + std::to_string(n * 53 % 211) + "," + "M" + std::to_string(n * 29 % 997) +
            "-" + std::to_string(n) + "," + prices + "\r\n";
  }
  order.resize(kCustomers);
  for (int i = 0; i < kCustomers; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), rng);
  std::string ar;
  for (int n : order) ar += Code('C', n) + "," + std::to_string(60 + n % 13) + ",R" + std::to_string(n % 41) + "\r\n";
  WriteFile(ic_path, ic);
  WriteFile(ar_path, ar);
}

struct Ran {
  int code = -1;
  std::string out, err;
};

// chgmst-cli --company DATA ARGS..., waited for.
Ran RunCli(const std::string& ws, const std::string& data, std::vector<std::string> args) {
  args.insert(args.begin(), {"--company", data});
  auto child = Spawn(apptest::CliPath(), args, apptest::CliSandbox(ws), {}, ws + "/cli");
  Ran ran;
  ran.code = child->Wait();
  ran.out = ReadFile(ws + "/cli.out");
  ran.err = ReadFile(ws + "/cli.err");
  return ran;
}

// The product and customer files are in step, read straight from the files:
// no dirty mark, every record in key 1 and every key exactly the keys built
// from the records.
void ExpectInStep(const std::string& data) {
  EXPECT_FALSE(Marked(data, "ICFILE01"));
  EXPECT_FALSE(Marked(data, "ARFILE01"));
  ExpectIndexInStep(data, "ICFILE01", p::kRecordLength, kProductKeys,
                    [](const std::string& img, int k) { return datafiles::BuildProductKey(img, k); });
  ExpectIndexInStep(data, "ARFILE01", c::kRecordLength, kCustomerKeys,
                    [](const std::string& img, int k) { return datafiles::BuildCustomerKey(img, k); });
  EXPECT_EQ(Records(data, "ICFILE01", p::kRecordLength, kProductKeys).size(), static_cast<std::size_t>(kProducts));
  EXPECT_EQ(Records(data, "ARFILE01", c::kRecordLength, kCustomerKeys).size(), static_cast<std::size_t>(kCustomers));
}

// A run killed (SIGKILL: "End Process" on a frozen window, a power cut) at a
// random moment of a long IC and AR import, then --check, --rebuild where
// the check finds problems, and the same import again: the company ends
// exactly as after one uninterrupted run, records and index entries. Where
// the check passes after the kill, the files are already in step (the kill
// left nothing silently wrong), a file whose dirty mark the kill left set
// fails the check, and the check writes no byte. Every other rebuild is
// itself killed at a random moment first. SIGTERM at a random moment ends
// the run with 23 and leaves the company in step without a rebuild.
// CHGMST_SOAK runs many more rounds; CHGMST_KILL_SEED picks other moments.
TEST(InterruptedRuns, KilledAtRandomMomentsEndsAsOneUninterruptedRun) {
  apptest::ScratchDir scratch("chgmst_kill");
  const std::string company = GrownCompany(scratch);
  if (::testing::Test::HasFailure()) return;
  const std::string ic = scratch.File("ic.txt"), ar = scratch.File("ar.txt");
  WriteKillImports(ic, ar);
  const std::vector<std::string> import{"--ic", ic, "--ar", ar};
  const std::string ws = scratch.File("ws");
  const auto company_files = Files(company);

  // The reference: one uninterrupted run on a copy, timed for the moments.
  const std::string ref = scratch.File("ref/DATADEMO");
  apptest::CopyFolder(company, ref);
  const auto started = std::chrono::steady_clock::now();
  const Ran once = RunCli(ws, ref, import);
  auto run_length = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(once.code, 0) << once.err;
  ASSERT_NE(once.out.find("changed                 " + std::to_string(kProducts)), std::string::npos) << once.out;
  ASSERT_NE(once.out.find("changed                 " + std::to_string(kCustomers)), std::string::npos) << once.out;
  const CompanyState reference = StateOf(ref);
  ExpectInStep(ref);
  if (::testing::Test::HasFailure()) return;
  fs::remove_all(scratch.File("ref"));

  const char* seed_text = std::getenv("CHGMST_KILL_SEED");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 20240607u;
  std::mt19937 rng(seed);
  const int kill_rounds = std::getenv("CHGMST_SOAK") ? 60 : 8;
#ifdef _WIN32
  // Windows' stop requests reach only the processes of the sender's console,
  // which a windowless test child has not: kills only (the stop request
  // itself is tested in the OS layer's tests).
  const int term_rounds = 0;
#else
  const int term_rounds = std::getenv("CHGMST_SOAK") ? 10 : 2;
#endif
  int ended_before = 0, left_marked = 0, rebuilt = 0, rebuilds_through = 0;
  std::chrono::steady_clock::duration rebuild_length{};
  const std::string data = scratch.File("run/DATADEMO");
  int kills = 0, terms = 0, round = 0;
  while (true) {
    // Kills go on (a few rounds at most) until one has left a dirty mark,
    // so that the rebuild is part of every run of the test.
    const bool term = kills >= kill_rounds && (left_marked > 0 || kills >= 3 * kill_rounds);
    if (term && terms == term_rounds) break;
    ++(term ? terms : kills);
    ++round;
    // SIGKILL over the whole run (start-up and close included); SIGTERM
    // within its first part, so that it meets the import.
    const double fraction = std::uniform_real_distribution<double>(0.0, term ? 0.7 : 1.0)(rng);
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(run_length * fraction);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                 (term ? "SIGTERM" : "killed") + " after " + std::to_string(delay.count() / 1000) + " ms");
    fs::remove_all(scratch.File("run"));
    apptest::CopyFolder(company, data);

    std::vector<std::string> args{"--company", data};
    args.insert(args.end(), import.begin(), import.end());
    const auto round_start = std::chrono::steady_clock::now();
    auto run = Spawn(apptest::CliPath(), args, apptest::CliSandbox(ws), {}, ws + "/cli");
    std::this_thread::sleep_for(delay);
    const bool ended = !run->Running();
    if (!ended) {
#ifndef _WIN32
      if (term) run->Signal(SIGTERM);
#endif
      if (!term) run->Kill();
    }
    const int code = run->Wait();
    const std::string err = ReadFile(ws + "/cli.err");
    if (ended) {
      // The run was shorter than the reference: aim the next rounds at it.
      ++ended_before;
      run_length = std::chrono::steady_clock::now() - round_start;
      EXPECT_EQ(code, 0) << err;
    } else if (term) {
      // A signal before the program has set up its handling (while it is
      // loaded) ends it the default way; it has not touched a file then.
      if (code == 128 + SIGTERM)
        EXPECT_TRUE(Files(data) == company_files) << "ended by SIGTERM after it changed files";
      else
        EXPECT_EQ(code, 23) << err;
    } else {
      // Killed, or it ended between the look and the kill.
      EXPECT_TRUE(code == testing_support::kKilledExitCode || code == 0) << code << "\n" << err;
    }

    // How far the run came: records already as the uninterrupted run left
    // them (the company's own records equal none of them).
    int products_done = 0, customers_done = 0;
    for (auto [name, length, done] : {std::tuple{"ICFILE01.DAT", p::kRecordLength, &products_done},
                                      std::tuple{"ARFILE01.DAT", c::kRecordLength, &customers_done}}) {
      const std::string now = ReadFile(data + "/" + name), want = reference.files.at(name);
      for (std::size_t at = length; at + length <= now.size() && at + length <= want.size(); at += length)
        *done += now.compare(at, length, want, at, length) == 0;
    }
    // What the kill left: a data file marked for the rebuild, or product
    // and customer files in step.
    const bool marked = Marked(data, "ICFILE01") || Marked(data, "ARFILE01");
    std::printf("round %2d: %s after %5lld ms (exit %d): %4d products and %4d customers done%s\n", round,
                term ? "SIGTERM" : "SIGKILL", static_cast<long long>(delay.count() / 1000), code, products_done,
                customers_done, marked ? ", dirty mark set" : "");
    if (marked) {
      ++left_marked;
      EXPECT_FALSE(term) << "SIGTERM left a dirty mark";
    } else {
      ExpectInStep(data);
    }
    const auto before_check = Files(data);
    const auto check_start = std::chrono::steady_clock::now();
    const Ran check = RunCli(ws, data, {"--check"});
    const auto check_length = std::chrono::steady_clock::now() - check_start;
    EXPECT_EQ(check.code, marked ? 24 : 0) << check.out << check.err;
    EXPECT_TRUE(Files(data) == before_check) << "the check wrote into the company";
    if (check.code == 24) {
      if (++rebuilt % 2 == 1) {
        // Every other time the rebuild itself is killed first: it leaves
        // the old index (still marked) or the new one, never a mixture.
        // Until one has been timed, a rebuild takes about two checks (it
        // checks before and after).
        if (rebuild_length == rebuild_length.zero()) rebuild_length = 2 * check_length;
        const auto rebuild_delay = std::chrono::duration_cast<std::chrono::microseconds>(
            rebuild_length * std::uniform_real_distribution<double>(0.0, 1.0)(rng));
        SCOPED_TRACE("rebuild killed after " + std::to_string(rebuild_delay.count() / 1000) + " ms");
        auto killed = Spawn(apptest::CliPath(), {"--company", data, "--rebuild"}, apptest::CliSandbox(ws),
                            {}, ws + "/cli");
        std::this_thread::sleep_for(rebuild_delay);
        if (killed->Running()) killed->Kill();
        const int killed_code = killed->Wait();
        EXPECT_TRUE(killed_code == testing_support::kKilledExitCode || killed_code == 0) << killed_code;
        std::printf("          rebuild killed after %5lld ms (exit %d)\n",
                    static_cast<long long>(rebuild_delay.count() / 1000), killed_code);
        const Ran between = RunCli(ws, data, {"--check"});
        if (Marked(data, "ICFILE01") || Marked(data, "ARFILE01")) {
          EXPECT_EQ(between.code, 24) << between.out << between.err;
        } else {
          ++rebuilds_through;
          ExpectInStep(data);
        }
      }
      const auto rebuild_start = std::chrono::steady_clock::now();
      const Ran rebuild = RunCli(ws, data, {"--rebuild"});
      rebuild_length = std::chrono::steady_clock::now() - rebuild_start;
      ASSERT_EQ(rebuild.code, 0) << check.out << rebuild.out << rebuild.err;
      const Ran again = RunCli(ws, data, {"--check"});
      ASSERT_EQ(again.code, 0) << again.out << again.err;
      ExpectInStep(data);
    } else {
      ASSERT_EQ(check.code, 0) << check.out << check.err;
    }

    const Ran rerun = RunCli(ws, data, import);
    ASSERT_EQ(rerun.code, 0) << rerun.out << rerun.err;
    ExpectSameState(reference, StateOf(data));
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%d rounds: %d ended before the signal, %d left a dirty mark, %d rebuilt, "
              "%d of %d killed rebuilds had put the new index in place\n",
              round, ended_before, left_marked, rebuilt, rebuilds_through, (rebuilt + 1) / 2);
}
