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
// change different fields of the same records, and runs that a signal
// interrupts.
#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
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
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (!in) return bytes;
  in.seekg(0, std::ios::end);
  bytes.resize(static_cast<std::size_t>(in.tellg()));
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
      if (line == "err 10399") {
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
    if (ext == ".IX" || ext == ".DIA") continue;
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
