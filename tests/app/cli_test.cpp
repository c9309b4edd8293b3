// chgmst-cli end to end on a company it created itself: the import's edge
// cases as one table of lines and expected record fields, the indexes sound
// and in step with the records afterwards, the start-up checks each ending
// the program with its own message and code, and the flags.
#include <chrono>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/import_text.h"
#include "app_test_util.h"
#include "tests/access/child_process.h"
#include "cli_runner.h"
#include "datafiles/arfile.h"
#include "datafiles/invfile.h"
#include "datafiles/real10.h"
#include "datafiles/text.h"
#include "index_reader.h"
#include "tests/access/child_process.h"
#include "text_variants.h"
#include "base/os.h"
#include "base/cp874.h"

namespace {

namespace fs = std::filesystem;
using apptest::ReadFile;
using apptest::WriteFile;

// Record sizes used to slice images out of the .DAT files: record number r starts at byte r *
// length.
constexpr std::size_t kProductLength = datafiles::product::kRecordLength;
constexpr std::size_t kCustomerLength = datafiles::customer::kRecordLength;

// One demo company made once; every test works on a copy of it.
class CliTest : public ::testing::Test {
 protected:
  // Builds the demo company once per suite by running chgmst-cli --create-demo into a scratch
  // folder that lives until TearDownTestSuite; a failed creation stops the setup and shows the
  // program's stderr.
  static void SetUpTestSuite() {
    // Held through a raw pointer because this static state must outlive every test fixture; it is
    // deleted in TearDownTestSuite.
    demo_root_ = new apptest::ScratchDir();
    apptest::CliSandbox sandbox(demo_root_->path());
    const auto made = sandbox.Run({"--create-demo", demo_root_->File("demo")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete demo_root_;
    demo_root_ = nullptr;
  }
  // Each test gets a fresh writable copy of the demo's DATADEMO folder as data_, so no test sees
  // another's changes; the ASSERT stops the test when the suite setup never made the demo.
  void SetUp() override {
    ASSERT_NE(demo_root_, nullptr);
    data_ = scratch_.File("DATA");
    apptest::CopyFolder(demo_root_->File("demo/DATADEMO"), data_);
  }

  // Runs chgmst-cli in the sandbox's start directory with the sandbox's environment only.
  apptest::CliResult Cli(const std::vector<std::string>& args) { return sandbox_.Run(args); }
  // Writes both import files, even an empty one, and always passes --ic, --ar and --report;
  // `extra` flags go after them, so a test adds options such as --delimiter or --encoding without
  // repeating the file arguments.
  apptest::CliResult Import(const std::string& ic, const std::string& ar,
                            std::vector<std::string> extra = {}) {
    WriteFile(scratch_.File("ic.txt"), ic);
    WriteFile(scratch_.File("ar.txt"), ar);
    std::vector<std::string> args{"--company", data_, "--ic", scratch_.File("ic.txt"), "--ar",
                                  scratch_.File("ar.txt"), "--report", scratch_.File("report.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }
  // Records by code, through key 1 of the index.
  std::map<std::string, std::string> Records(const std::string& name, std::size_t length,
                                             int key1_length, const std::vector<int>& keys) {
    // Maps each key-1 text to the image at record number * length; an entry whose record lies past
    // the end of the data file is left out of the map, not reported.
    const std::string dat = ReadFile(data_ + "/" + name + ".DAT");
    // The list gives the length of every key, which ReadIndex needs to walk each key's section of
    // a row.
    const auto trees = apptest::ReadIndex(ReadFile(data_ + "/" + name + ".IX"), keys);
    std::map<std::string, std::string> out;
    (void)key1_length;
    for (const auto& e : trees[0].entries) {
      const std::size_t at = static_cast<std::size_t>(e.record) * length;
      if (at + length <= dat.size()) out[e.key] = dat.substr(at, length);
    }
    return out;
  }
  std::map<std::string, std::string> Products() {
    // The five key lengths of ICFILE01 in key order; the tests below that read or patch this index
    // use the same list.
    return Records("ICFILE01", kProductLength, 30, {30, 60, 32, 80, 80});
  }
  std::map<std::string, std::string> Customers() {
    // ARFILE01 has two keys, of lengths 10 and 30.
    return Records("ARFILE01", kCustomerLength, 10, {10, 30});
  }
  // Every index entry is exactly the key built from its record, for every
  // record and key: changed records are findable by their new keys and no
  // longer by the old ones.
  template <typename Builder>
  void ExpectIndexInStep(const std::string& name, std::size_t length,
                         const std::vector<int>& keys, Builder build) {
    // The set of record numbers comes from key 1 only; every other key must then list exactly
    // those records, each under the key the builder makes from its image. Multisets keep
    // duplicates, so two records with equal key text must both be present.
    SCOPED_TRACE(name);
    const std::string dat = ReadFile(data_ + "/" + name + ".DAT");
    const auto trees = apptest::ReadIndex(ReadFile(data_ + "/" + name + ".IX"), keys);
    std::set<std::int32_t> records;
    for (const auto& e : trees[0].entries) records.insert(e.record);
    for (std::size_t k = 0; k < trees.size(); ++k) {
      // A non-empty problem means ReadIndex could not walk that tree cleanly; comparing its
      // entries after that would mean nothing, so the test stops.
      ASSERT_EQ(trees[k].problem, "") << "key " << k + 1;
      std::multiset<std::pair<std::string, std::int32_t>> want, got;
      for (std::int32_t r : records) {
        const std::string image = dat.substr(static_cast<std::size_t>(r) * length, length);
        want.insert({build(image, static_cast<int>(k + 1)), r});
      }
      for (const auto& e : trees[k].entries) got.insert({e.key, e.record});
      EXPECT_TRUE(got == want) << "key " << k + 1 << " out of step with the records";
    }
    // The structural check runs only when isamtool has been built; it runs inside the company
    // folder so the bare file name resolves there, its output is discarded and only the exit
    // status counts.
    const std::string isamtool = std::string(CHGMST_BINARY_DIR) + "/tools/isamtool";
    if (fs::exists(isamtool)) {
      const std::string cmd = "cd '" + data_ + "' && '" + isamtool + "' check " + name +
                              " >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << "isamtool check " << name;
    }
  }

  static apptest::ScratchDir* demo_root_;
  apptest::ScratchDir scratch_;
  // Declared after scratch_, so it is built from a scratch folder that already exists: members are
  // initialized in declaration order.
  apptest::CliSandbox sandbox_{scratch_.path()};
  std::string data_;
};

apptest::ScratchDir* CliTest::demo_root_ = nullptr;

// Converts a decimal text to the 10-byte real the records store, with the routine the import uses,
// so expected price bytes match exactly; a text it cannot parse fails the test.
std::string Real(const std::string& text) {
  app::Real10 r{};
  EXPECT_TRUE(app::TextToReal(text, r)) << text;
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

// The records hold Thai in code page 874, so expected Thai written here in UTF-8 goes through this
// conversion.
std::string Cp(const char* utf8) { return ui::Utf8ToCp874(utf8); }

TEST_F(CliTest, ImportEdgeCasesChangeExactlyTheExpectedFields) {
  struct Field {
    std::size_t offset;
    std::string bytes;  // the new bytes at that offset
  };
  struct Expect {
    std::string code;
    std::vector<Field> fields;
  };
  // A record's text field is one length byte followed by the text, so expected field bytes are
  // built the same way; for example text("V1") is "\x02V1".
  auto text = [](const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; };
  namespace p = datafiles::product;
  namespace c = datafiles::customer;
  const std::string ic =
      Cp("รหัสสินค้า,รหัสผู้ขาย,รหัสสินค้าของผู้ขาย,ราคาขาย A,ราคาขาย B,ราคาขาย C") + "\r\n"
      "\n"
      "P0001\n"
      "P0002,V1,VP1,10,20\n"
      "P0003,,,,,99\n"
      "p0004,VCASE,,1\n"
      "P0004" + std::string(30, 'X') + ",VLONG,,1\n"
      "  P0006  ,  V6 , VP6  , 5 ,6  , 7 \n"
      "P0007,,,,,1,234.50\n"
      "P0008,,,,,,,\n"
      "P0009," + std::string(35, 'W') + "," + std::string(55, 'Q') + ",\n"
      "P0010,,,abc,1.2.3,--5\n"
      "P0011,V11,VP11,1,2,3\r\n"
      "P0012,V\rCR,\n"
      "P0014," + Cp("ผู้ขาย ไทย") + ",,,,\r\n"
      ",V99,VP99,1,2,3\n"
      "P0015,VA,,1,\n"
      "P0015,VB,,2,\n"
      "\x1A" "P0013,AFTER-EOF,,1\n";
  // Each entry lists only the bytes expected to differ from the record before the run; an empty
  // list means the record must come out unchanged. P0009 shows vendor texts cut to 30 and
  // vendor-product texts cut to 50 characters.
  const std::vector<Expect> ic_expect = {
      {"P0001", {}},
      {"P0002", {{p::kVendor, text("V1")}, {p::kVendorProduct, text("VP1")}, {p::kPriceA, Real("10")}}},
      {"P0003", {{p::kPriceC, Real("99")}}},
      {"P0004", {}},
      {"P0006", {{p::kVendor, text("V6")}, {p::kVendorProduct, text("VP6")}, {p::kPriceA, Real("5")},
                 {p::kPriceB, Real("6")}}},
      {"P0007", {{p::kPriceC, Real("1234.50")}}},
      {"P0008", {{p::kPriceC, Real("0")}}},
      {"P0009", {{p::kVendor, text(std::string(30, 'W'))},
                 {p::kVendorProduct, text(std::string(50, 'Q'))}}},
      {"P0010", {}},
      {"P0011", {{p::kVendor, text("V11")}, {p::kVendorProduct, text("VP11")}, {p::kPriceA, Real("1")},
                 {p::kPriceB, Real("2")}, {p::kPriceC, Real("3")}}},
      {"P0012", {{p::kVendor, text("VCR")}}},
      {"P0013", {}},
      {"P0014", {{p::kVendor, text(Cp("ผู้ขาย ไทย"))}}},
      {"P0015", {{p::kVendor, text("VB")}, {p::kPriceA, Real("2")}}},
  };
  // Customer type is one byte: 300 becomes 0x2C (300 - 256 = 44), -1 becomes 0xFF, "$1F" and
  // "0x10" are read as hexadecimal. Spaces in the salesperson are kept, a type that is no number
  // still lets the salesperson change, C0008's salesperson is cut to 10, and the pipe line has no
  // comma, so no delimiter.
  const std::string ar =
      "C0001,3, S01\n"
      "C0002,3\n"
      "C0003,300,S03\n"
      "C0004,-1,S05  \n"
      "C0005,$1F,\n"
      "C0006,abc,S6\n"
      "c0007,9,X\n"
      "C0008,,SALESPERSON-TOO-LONG\r\n"
      "C0009,0x10,\n"
      "C0010|1|S\n";
  const std::vector<Expect> ar_expect = {
      {"C0001", {{c::kType, "\x03"}, {c::kSalesperson, text(" S01")}}},
      {"C0002", {}},
      {"C0003", {{c::kType, "\x2C"}, {c::kSalesperson, text("S03")}}},
      {"C0004", {{c::kType, "\xFF"}, {c::kSalesperson, text("S05  ")}}},
      {"C0005", {{c::kType, "\x1F"}}},
      {"C0006", {{c::kSalesperson, text("S6")}}},
      {"C0007", {}},
      {"C0008", {{c::kSalesperson, text("SALESPERSO")}}},
      {"C0009", {{c::kType, "\x10"}}},
      {"C0010", {}},
  };

  // Snapshots read through key 1 before and after the run, so whole images are compared by code.
  const auto products_before = Products();
  const auto customers_before = Customers();
  const auto run = Import(ic, ar);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto products = Products();
  const auto customers = Customers();

  // For each expected code, applies the listed byte changes to the old image and compares with the
  // new one, reporting only the first differing byte; then every code not in the table must keep
  // its exact image, which catches a change written into the wrong record.
  auto check = [](const std::map<std::string, std::string>& before,
                  const std::map<std::string, std::string>& after, const std::vector<Expect>& cases) {
    std::set<std::string> named;
    for (const auto& e : cases) {
      SCOPED_TRACE(e.code);
      named.insert(e.code);
      // Both maps must hold the code, so a record that the import dropped from key 1 fails here.
      ASSERT_TRUE(before.count(e.code) && after.count(e.code));
      std::string want = before.at(e.code);
      for (const auto& f : e.fields) want.replace(f.offset, f.bytes.size(), f.bytes);
      const std::string& got = after.at(e.code);
      for (std::size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i]) {
          ADD_FAILURE() << "byte " << i << " differs";
          break;
        }
    }
    // No other record changed.
    for (const auto& [code, image] : before)
      if (!named.count(code)) {
        EXPECT_TRUE(after.count(code) && after.at(code) == image) << code << " changed";
      }
  };
  check(products_before, products, ic_expect);
  check(customers_before, customers, ar_expect);

  // After the import every key of both files must still match its records, so changed fields that
  // belong to a key were indexed anew.
  ExpectIndexInStep("ICFILE01", kProductLength, {30, 60, 32, 80, 80},
                    [](const std::string& img, int k) { return datafiles::BuildProductKey(img, k); });
  ExpectIndexInStep("ARFILE01", kCustomerLength, {10, 30},
                    [](const std::string& img, int k) { return datafiles::BuildCustomerKey(img, k); });

  // The summary counts the lines; the report names every line not changed.
  EXPECT_NE(run.out.find("lines read              18"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("lines read              10"), std::string::npos) << run.out;
  const std::string report = ReadFile(scratch_.File("report.txt"));
  // Report lines are tab-separated: which file, the line number within that file, then the reason.
  for (const char* line : {"ic\t1\tcode not found", "ic\t2\tno delimiter", "ic\t3\tno delimiter",
                           "ic\t6\tcode not found", "ic\t7\tcode not found",
                           "ic\t8\tprice C is not a number", "ic\t12\tfound, nothing to change",
                           "ic\t16\tno code", "ar\t2\tfound, nothing to change",
                           "ar\t6\tcustomer type is not a number", "ar\t7\tcode not found",
                           "ar\t10\tno delimiter"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
}

TEST_F(CliTest, EachDelimiterOfTheChoice) {
  struct Case {
    const char* name;
    char delimiter;
    const char* code;
  } cases[] = {{"comma", ',', "P0021"}, {"pipe", '|', "P0022"}, {"semicolon", ';', "P0023"},
               {"tab", '\t', "P0024"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d(1, c.delimiter);
    // Vendor VD, an empty vendor product and two empty fields at the end, so only the vendor and
    // price A are checked.
    const std::string line = std::string(c.code) + d + "VD" + d + d + "1,5" + d + d + "\n";
    // An empty AR file is passed; --delimiter takes the name of the character, not the character
    // itself.
    const auto run = Import(line, "", {"--delimiter", c.name});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string image = Products().at(c.code);
    EXPECT_EQ(datafiles::GetText(image, datafiles::product::kVendor, 30), "VD");
    // With the comma as delimiter "1,5" is two fields; otherwise 15.
    EXPECT_EQ(image.substr(datafiles::product::kPriceA, 10), Real(c.delimiter == ',' ? "1" : "15"));
  }
}

// A UTF-8 file with a byte-order mark and a UTF-16 file with CR line ends,
// quoted fields, lines that change nothing because of their text, and
// values stored otherwise than written: records, report and summary.
TEST_F(CliTest, TextInOtherEncodingsQuotesAndWarnings) {
  namespace p = datafiles::product;
  namespace c = datafiles::customer;
  // Ten bytes past the reader's line limit, so the P0040 line is skipped whole and its record
  // stays as it was.
  const std::string big(app::TextFileReader::kMaxLineBytes + 10, '9');
  // The first line follows the byte-order mark directly.
  const std::string ic = "\xEF\xBB\xBF"
      "P0031,\"V,31\",VP31,1,2,3\r\n"
      "P0032,\"V\"\"32\",,,,\r\n"
      "P0033,ผู้ขาย,\"\",,,\r\n"
      "P0034,é,X,,,\r\n"
      "P0035,\"V35,,,,\r\n"
      "P0036,\"V36\"x,,,,\r\n"
      "P0037,V\"37,,,,\r\n"
      "P0038,,,,,\"1,5\"\r\n"
      "P0039," + std::string(40, 'V') + ",,,,\r\n"
      "P0040,V40,,,," + big + "\r\n"
      "\"P0041\",V41,,,,\r\n";
  // The customer file is given as UTF-16 with CR line ends; the summary must report it as UTF-16LE
  // with a byte-order mark.
  const std::string ar = apptest::Utf16(
      "C0011,300,S11\r"
      "C0012,2,\"S,12\"\r"
      "C0013,,\"SALESPERSON13\"\r"
      "C0014,7,ลูกค้า\r",
      false, true);

  const auto products_before = Products();
  const auto customers_before = Customers();
  const auto run = Import(ic, ar);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto products = Products();
  const auto customers = Customers();
  auto vendor = [&](const char* code) { return datafiles::GetText(products.at(code), p::kVendor, 30); };
  // Quoted fields keep their commas, a doubled quote becomes one, a quote inside an unquoted field
  // stays as written, and a quoted code (P0041) is still found.
  EXPECT_EQ(vendor("P0031"), "V,31");
  EXPECT_EQ(vendor("P0032"), "V\"32");
  EXPECT_EQ(vendor("P0033"), Cp("ผู้ขาย"));
  EXPECT_EQ(vendor("P0037"), "V\"37");
  EXPECT_EQ(vendor("P0039"), std::string(30, 'V'));
  EXPECT_EQ(vendor("P0041"), "V41");
  // Inside quotes "1,5" stays one field and is read as 15.
  EXPECT_EQ(products.at("P0038").substr(p::kPriceC, 10), Real("15"));
  // Each of these lines is refused whole: a character outside code page 874, an unclosed quote,
  // text after a closing quote, and the over-long line.
  for (const char* untouched : {"P0034", "P0035", "P0036", "P0040"})
    EXPECT_TRUE(products.at(untouched) == products_before.at(untouched)) << untouched;
  auto sales = [&](const char* code) {
    return datafiles::GetText(customers.at(code), c::kSalesperson, 10);
  };
  // 300 is stored as 44 (0x2C), and the report below says so.
  EXPECT_EQ(customers.at("C0011")[c::kType], '\x2C');
  EXPECT_EQ(sales("C0011"), "S11");
  EXPECT_EQ(sales("C0012"), "S,12");
  EXPECT_EQ(sales("C0013"), "SALESPERSO");
  EXPECT_EQ(sales("C0014"), Cp("ลูกค้า"));

  EXPECT_NE(run.out.find("encoding                UTF-8 (byte-order mark)\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("encoding                UTF-16LE (byte-order mark), lines end at CR\n"),
            std::string::npos) << run.out;
  // One line of bad text (P0034), one over the limit (P0040), two with bad quotes (P0035 and
  // P0036).
  EXPECT_NE(run.out.find("skipped, bad text       1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("skipped, over 1 MiB     1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("skipped, bad quotes     2"), std::string::npos) << run.out;
  const std::string report = ReadFile(scratch_.File("report.txt"));
  // Each report line ends with the line's code after the reason.
  for (const std::string line :
       {"ic\t4\tcharacter not in code page 874: U+00E9 \"é\"\tP0034\n",
        "ic\t5\tquote not closed\tP0035\n", "ic\t6\ttext after a closing quote\tP0036\n",
        "ic\t9\tvendor code cut to 30 characters\tP0039\n",
        "ic\t10\tline longer than 1 MiB\tP0040\n",
        "ar\t1\tcustomer type 300 stored as 44\tC0011\n",
        "ar\t3\tsalesperson code cut to 10 characters\tC0013\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  // Lines changed without a warning must not appear in the report; lines changed with a warning
  // (ic 9, ar 1, ar 3) do.
  for (const char* changed : {"ic\t1\t", "ic\t2\t", "ic\t3\t", "ic\t11\t", "ar\t2\t", "ar\t4\t"})
    EXPECT_EQ(report.find(changed), std::string::npos) << changed << "\n" << report;
}

// --no-quotes keeps the plain split; --encoding overrides the detection.
TEST_F(CliTest, NoQuotesAndAChosenEncoding) {
  // With --no-quotes the quote is ordinary text, so the vendor field is "\"V"; the AR text is
  // already in code page 874, as --encoding says.
  const auto run = Import("P0051,\"V,51\",,,,\n", "C0051,3," + Cp("ลูกค้า") + "\n",
                          {"--no-quotes", "--encoding", "cp874"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(datafiles::GetText(Products().at("P0051"), datafiles::product::kVendor, 30), "\"V");
  EXPECT_EQ(datafiles::GetText(Customers().at("C0051"), datafiles::customer::kSalesperson, 10),
            Cp("ลูกค้า"));
  EXPECT_NE(run.out.find("encoding                code page 874 (chosen)\n"), std::string::npos)
      << run.out;
  // The same Thai in UTF-8, taken as code page 874 because the user said
  // so: stored as its UTF-8 bytes, cut to the field.
  const auto utf8 = Import("", "C0052,3,ลูกค้า\n", {"--encoding", "cp874"});
  ASSERT_EQ(utf8.exit_code, 0) << utf8.err;
  EXPECT_EQ(datafiles::GetText(Customers().at("C0052"), datafiles::customer::kSalesperson, 10),
            std::string("ลูกค้า").substr(0, 10));
}

// Exit 2 marks an argument error, exit 3 a missing or wrong secure code; the cases with a leading
// space or a missing digit show the code is compared whole.
TEST_F(CliTest, UsageAndSecureCode) {
  struct Case {
    std::vector<std::string> args;
    const char* code;  // CHGMST_CODE, nullptr: unset
    int exit_code;
    const char* message;
  } cases[] = {
      {{}, "79460", 2, "--company DIR is required"},
      {{"--frobnicate"}, "79460", 2, "unknown argument"},
      {{"--company", "D", "--delimiter", "colon"}, "79460", 2, "unknown delimiter"},
      {{"--company", "D", "--encoding", "latin1"}, "79460", 2, "unknown encoding"},
      {{"--company", "D", "--code", "79460"}, "79460", 2, "never taken from the command line"},
      {{"--company", "D", "--lock-retries", "x"}, "79460", 2, "needs a number"},
      {{"--company", "DATA"}, nullptr, 3, "no secure code"},
      {{"--company", "DATA"}, "79461", 3, "wrong secure code"},
      {{"--company", "DATA"}, " 79460", 3, "wrong secure code"},
      {{"--company", "DATA"}, "7946", 3, "wrong secure code"},
  };
  for (const auto& c : cases) {
    if (c.code)
      sandbox_.SetEnv("CHGMST_CODE", c.code);
    else
      sandbox_.UnsetEnv("CHGMST_CODE");
    // "DATA" stands for the test's company folder; the "D" cases fail on their arguments before
    // any folder is used.
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "DATA") a = data_;
    // ICINFO.DAT is compared around each failing run to show none of these errors writes to the
    // company.
    const std::string before = ReadFile(data_ + "/ICINFO.DAT");
    const auto run = Cli(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(data_ + "/ICINFO.DAT"), before);
  }
  // Sets the sandbox's default code back; --help and --version must then succeed, and --help must
  // list the exit codes.
  sandbox_.SetEnv("CHGMST_CODE", "79460");
  const auto help = Cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
  EXPECT_NE(help.out.find("  30  an import file given cannot be read"), std::string::npos);
  EXPECT_NE(help.out.find("  31  completed, but some lines failed to change"), std::string::npos);
  EXPECT_NE(help.out.find("--hash-code"), std::string::npos);
  EXPECT_NE(help.out.find("CHGMST_CODE"), std::string::npos);
  for (const char* code : {"  23  interrupted by a signal", "  26  the disk is full",
                           "  27  the file system is read-only", "  28  access to a file is denied",
                           "  29  a folder stands where a file is expected"})
    EXPECT_NE(help.out.find(code), std::string::npos) << code;
  EXPECT_EQ(Cli({"--version"}).exit_code, 0);
}

// Files in the folder with their bytes, to see that nothing was created or
// written.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Only the top level of the folder; every entry is read as a file.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = ReadFile(e.path().string());
  return out;
}

// Reads the whole file as one record image, rewrites one length-prefixed text field at `offset`,
// and writes the file back; used on the one-record info files.
void SetText(const std::string& path, std::size_t offset, const std::string& text) {
  std::string record = ReadFile(path);
  datafiles::SetText(record, offset, 100, text);
  WriteFile(path, record);
}

TEST_F(CliTest, StartUpChecksEndTheProgramWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(const std::string& data)> prepare;
    int exit_code;
    const char* message;
    bool before_open;  // nothing may be created or written in the folder
  } cases[] = {
      {"no ARINFO", [](const std::string& d) { fs::remove(d + "/ARINFO.DAT"); }, 12,
       "ไม่พบแฟ้มข้อมูลของโปรแกรมสินค้าคงคลังและโปรแกรมลูกหนี้ฯ", true},
      {"no ICINFO", [](const std::string& d) { fs::remove(d + "/ICINFO.DAT"); }, 12,
       "ไม่พบแฟ้มข้อมูลของโปรแกรมสินค้าคงคลังและโปรแกรมลูกหนี้ฯ", true},
      {"PCK of another version", [](const std::string& d) { WriteFile(d + "/ICPCK.DAT", std::string(210, 'x')); },
       13, "ไม่สามารถเปิดแฟ้มข้อมูลนี้ได้ เนื่องจากเป็นคนละเวอร์ชั่นกัน", true},
      {"names differ",
       [](const std::string& d) { SetText(d + "/ARINFO.DAT", datafiles::arinfo::kCompanyName, "OTHER"); },
       17, "ชื่อกิจการใน IC กับ AR ไม่ตรงกัน. ต้องการเข้าสู่การทำงาน?", false},
      {"period dates differ",
       [](const std::string& d) { SetText(d + "/ARINFO.DAT", datafiles::arinfo::kPeriodStart, "02/01/2567"); },
       18, "วันที่เริ่มต้นงวดในโปรแกรม IC กับ AR ไม่ตรงกันหรือยังไม่ได้กำหนด", false},
      {"period dates empty",
       [](const std::string& d) {
         SetText(d + "/ARINFO.DAT", datafiles::arinfo::kPeriodStart, "");
         SetText(d + "/ICINFO.DAT", datafiles::icinfo::kPeriodStart, "");
       },
       18, "วันที่เริ่มต้นงวดในโปรแกรม IC กับ AR ไม่ตรงกันหรือยังไม่ได้กำหนด", false},
      {"missing directory", [](const std::string& d) { fs::remove_all(d); }, 10,
       "ไม่สามารถเข้าสู่ไดเร็คทอรี่ข้อมูลได้", true},
  };
  // Each case starts from a fresh copy, because earlier cases removed or damaged files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    apptest::CopyFolder(demo_root_->File("demo/DATADEMO"), data_);
    c.prepare(data_);
    // The missing-directory case leaves no folder, so its snapshot is empty and the comparison
    // after the run is skipped.
    const auto before = fs::exists(data_) ? Snapshot(data_) : std::map<std::string, std::string>{};
    // A real change line is given, so a run that wrongly passed a check would alter P0001.
    const auto run = Import("P0001,CHANGED,,,,\n", "");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // That message is the one a completed run prints; it must never appear on these failures.
    EXPECT_EQ(run.err.find("การทำงานเสร็จเรียบร้อยแล้ว"), std::string::npos);
    if (!fs::exists(data_)) continue;
    const auto after = Snapshot(data_);
    // Cases marked before_open must leave every file byte-identical and add none; the others get
    // past opening, so only the listed files are compared.
    if (c.before_open) {
      EXPECT_TRUE(before == after) << "files created or written before the files were opened";
    } else {
      // Opened, but the close sequence did not run: nothing written back,
      // no record changed.
      for (const char* f : {"ICINFO.DAT", "ARINFO.DAT", "GLINFO.DAT", "BIINFO.DAT", "GLBOOK.DAT",
                            "ARTYPE.DAT", "ICFILE01.DAT"})
        EXPECT_TRUE(before.at(f) == after.at(f)) << f << " written";
    }
  }
}

TEST_F(CliTest, NameMismatchAcceptedByItsFlagOnly) {
  SetText(data_ + "/ARINFO.DAT", datafiles::arinfo::kCompanyName, "OTHER");
  const auto run = Import("P0001,ACCEPTED,,,,\n", "", {"--accept-name-mismatch"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The mismatch question is answered on stderr as "-> Yes", and the import then goes ahead.
  EXPECT_NE(run.err.find("-> Yes"), std::string::npos) << run.err;
  EXPECT_EQ(datafiles::GetText(Products().at("P0001"), datafiles::product::kVendor, 30), "ACCEPTED");
}

TEST_F(CliTest, HeldLockFileEndsTheProgramBeforeAnything) {
  // The lock file lives in the start directory; holding it open without sharing must end
  // chgmst-cli with exit 11 and leave the company as it was.
  const std::string lock = sandbox_.start_dir() + "/scpbat32.dat";
  WriteFile(lock, "");
  isam::Handle h = isam::kInvalidHandle;
  isam::OpenOptions opt;
  opt.shared = false;
  ASSERT_EQ(isam::PlatformOs().Open(lock, opt, &h), isam::kOsOk);
  const auto before = Snapshot(data_);
  const auto run = Import("P0001,CHANGED,,,,\n", "");
  // Closed right after the run, so the second run below finds the lock free.
  isam::PlatformOs().Close(h);
  EXPECT_EQ(run.exit_code, 11) << run.err;
  EXPECT_TRUE(before == Snapshot(data_));
  // Free again: the program starts.
  EXPECT_EQ(Import("P0001,CHANGED,,,,\n", "").exit_code, 0);
}

TEST_F(CliTest, LeftoverRepairFilesAreKeptUnlessTheFlagRestoresThem) {
  const std::string sav = data_ + "/ARFILE03.SAV";
  // A .SAV copy next to ARFILE03.DAT counts as a leftover: without the flag the run ends with exit
  // 16 and keeps it; with --restore-leftovers it completes and the file is gone.
  fs::copy_file(data_ + "/ARFILE03.DAT", sav);
  auto run = Import("", "");
  EXPECT_EQ(run.exit_code, 16) << run.err;
  EXPECT_TRUE(fs::exists(sav));
  run = Import("", "", {"--restore-leftovers"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(fs::exists(sav));
}

TEST_F(CliTest, RelativeFileNamesAreTakenFromTheStartingDirectory) {
  const std::string cwd = scratch_.File("work");
  fs::create_directories(cwd);
  WriteFile(cwd + "/ic.txt", "P0031,RELATIVE,,,,\n");
  fs::copy(data_, cwd + "/DATA", fs::copy_options::recursive);
  // Both DATA and ic.txt are relative and resolved against `cwd`, the folder the program is
  // started in, not the sandbox's start directory.
  const auto run = sandbox_.Run({"--company", "DATA", "--ic", "ic.txt"}, cwd);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // data_ now names the copy, so Products() reads the folder the program changed.
  data_ = cwd + "/DATA";
  EXPECT_EQ(datafiles::GetText(Products().at("P0031"), datafiles::product::kVendor, 30), "RELATIVE");
}

// A file that is named but cannot be read stops the program before the
// company is even opened: nothing is created or written there.
TEST_F(CliTest, ImportFilesThatCannotBeReadStopBeforeAnyChange) {
  // The readable IC file of the second case, where only the AR file is missing.
  WriteFile(scratch_.File("good.txt"), "P0001,CHANGED,,,,\n");
  // In the company folder only: a relative name is not looked for there.
  WriteFile(data_ + "/company.txt", "P0001,CHANGED,,,,\n");
  const std::string start = sandbox_.start_dir();
  const struct Case {
    const char* name;
    std::string ic;
    std::string ar;
    // A relative name appears in the message joined to the start directory, the folder it was
    // looked for in.
    std::string shown;  // the path as the message names it
    const char* reason;
  } cases[] = {
      {"IC file missing", scratch_.File("none.txt"), "", scratch_.File("none.txt"),
       "file not found"},
      {"AR file missing, IC file fine", scratch_.File("good.txt"), scratch_.File("none.txt"),
       scratch_.File("none.txt"), "file not found"},
      {"a folder of the path missing", scratch_.File("nodir/ic.txt"), "",
       scratch_.File("nodir/ic.txt"), "path not found"},
      {"a folder given as the file", scratch_.path(), "", scratch_.path(),
       "a folder, not a file"},
      {"relative name found only in the company folder", "company.txt", "",
       start + "/company.txt", "file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Snapshot(data_);
    std::vector<std::string> args{"--company", data_, "--ic", c.ic};
    // --ar is passed only when the case names an AR file.
    if (!c.ar.empty()) args.insert(args.end(), {"--ar", c.ar});
    const auto run = Cli(args);
    // Every case ends with exit 30, the path and reason in the message, no completion message and
    // the company folder unchanged.
    EXPECT_EQ(run.exit_code, 30) << run.err;
    EXPECT_NE(run.err.find("ไม่สามารถเปิดแฟ้ม " + c.shown + ": " + c.reason), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("การทำงานเสร็จเรียบร้อยแล้ว"), std::string::npos);
    EXPECT_TRUE(before == Snapshot(data_)) << "files created or written";
  }
  // The report scratch folder is made in the temporary folder at start.
  EXPECT_TRUE(fs::is_directory(scratch_.File("temp/zqacc_report_temp")));
}

TEST_F(CliTest, ImportFileWithoutReadPermissionStopsBeforeAnyChange) {
  // Root is not stopped by file permissions, so the check cannot be made.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  const std::string ic = scratch_.File("locked.txt");
  WriteFile(ic, "P0001,CHANGED,,,,\n");
  fs::permissions(ic, fs::perms::none);
  const auto before = Snapshot(data_);
  const auto run = Cli({"--company", data_, "--ic", ic});
  // Permissions are given back at once after the run, before any assertion.
  fs::permissions(ic, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(run.exit_code, 30) << run.err;
  EXPECT_NE(run.err.find("ไม่สามารถเปิดแฟ้ม " + ic + ": access denied"), std::string::npos)
      << run.err;
  EXPECT_TRUE(before == Snapshot(data_));
}

// A line whose record another workstation holds locked fails to change;
// the others are changed, and the exit code says that not all were.
TEST_F(CliTest, LinesThatFailToChangeEndWith31) {
  // Finds P0001's record number through key 1, so the lock holder locks exactly that record of
  // ICFILE01.
  const auto trees = apptest::ReadIndex(ReadFile(data_ + "/ICFILE01.IX"), {30, 60, 32, 80, 80});
  std::int32_t record = 0;
  for (const auto& e : trees[0].entries)
    if (e.key == "P0001") record = e.record;
  ASSERT_GT(record, 0);
  // Started through a shell so it runs inside the company folder and opens ICFILE01 by its bare
  // name; the record number goes as text.
  access_test::ChildProcess holder(
      {"/bin/sh", "-c",
       "cd '" + data_ + "' && exec '" ACCESS_LOCK_HOLDER "' ICFILE01 record " +
           std::to_string(record)});
  // The holder prints "locked" once it holds the lock, so the import starts only after the record
  // is held.
  ASSERT_EQ(holder.ReadLine(), "locked");
  const auto run = Import("P0001,HELD,,,,\nP0002,FREE,,,,\n", "");
  // Released only after the run has ended, so P0001 stayed locked for the whole import.
  holder.Send("release");
  // Exit 31 with one failed line, while P0002 on the next line still changes.
  EXPECT_EQ(run.exit_code, 31) << run.err;
  EXPECT_NE(run.out.find("failed to change        1"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("การทำงานเสร็จเรียบร้อยแล้ว"), std::string::npos) << run.err;
  EXPECT_NE(ReadFile(scratch_.File("report.txt")).find("ic\t1\tchange failed"), std::string::npos);
  EXPECT_NE(datafiles::GetText(Products().at("P0001"), datafiles::product::kVendor, 30), "HELD");
  EXPECT_EQ(datafiles::GetText(Products().at("P0002"), datafiles::product::kVendor, 30), "FREE");
}

// --hash-code prints the line for ZQACC.INI; with it in the start folder the
// new code opens the company and the suite's code no longer does. A code
// the company's own ZQACC.INI names is checked again once it is read.
TEST_F(CliTest, HashCodeLineMakesItsCodeTheOneToType) {
  // The ZQACC.INI in the start folder, where the hashed code line is written below.
  const std::string ini = sandbox_.start_dir() + "/ZQACC.INI";
  struct Made {
    const char* code;
    int exit_code;
    const char* message;
  } made[] = {
      {"", 3, "the code is empty"},
      {"caf\xC3\xA9", 3, "Thai code page cannot hold"},
  };
  // Codes that cannot be hashed end with exit 3 and print nothing on stdout, so no partial line
  // can be copied into an INI file.
  for (const Made& m : made) {
    sandbox_.SetEnv("CHGMST_CODE", m.code);
    const auto run = Cli({"--hash-code"});
    EXPECT_EQ(run.exit_code, m.exit_code) << m.code;
    EXPECT_NE(run.err.find(m.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  sandbox_.UnsetEnv("CHGMST_CODE");
  // Without CHGMST_CODE there is nothing to hash (exit 3); --hash-code together with --company is
  // an argument error (exit 2).
  EXPECT_EQ(Cli({"--hash-code"}).exit_code, 3);
  EXPECT_EQ(Cli({"--hash-code", "--company", data_}).exit_code, 2);

  sandbox_.SetEnv("CHGMST_CODE", "รหัส-2567");
  const auto hashed = Cli({"--hash-code"});
  ASSERT_EQ(hashed.exit_code, 0) << hashed.err;
  // The printed line must begin with this prefix and end with a newline, since it is written as is
  // into the INI.
  ASSERT_EQ(hashed.out.rfind("ACCESSCODEHASH=PBKDF2-SHA256:600000:", 0), 0u) << hashed.out;
  ASSERT_EQ(hashed.out.back(), '\n');
  // A comment line with a CRLF end comes before the hash line, so the reader must skip it and cope
  // with CRLF.
  WriteFile(ini, "; the code of this installation\r\n" + hashed.out);

  // With the INI in place only the new code opens the company; a ZQACC.INI in the company folder
  // is read after opening and checked as well, and a value of no known form is refused with its
  // own message.
  const struct Case {
    const char* name;
    const char* code;
    const char* company_ini;  // ZQACC.INI in the company folder, or nullptr
    int exit_code;
    const char* message;
  } cases[] = {
      {"the new code", "รหัส-2567", nullptr, 0, "การทำงานเสร็จเรียบร้อยแล้ว"},
      {"the suite's code", "79460", nullptr, 3, "wrong secure code"},
      {"a company with a code of its own (SHA-256 of 12345)", "รหัส-2567",
       "ACCESSCODEHASH=5994471abb01112afcc18159f6cc74b4f511b99806da59b3caf5a9c173cacfc5", 3,
       "wrong secure code for this company"},
      {"a company with a value of no known form", "รหัส-2567", "ACCESSCODEHASH=XYZ", 3,
       "ACCESSCODEHASH= in ZQACC.INI is not a valid stored code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.SetEnv("CHGMST_CODE", c.code);
    if (c.company_ini) WriteFile(data_ + "/ZQACC.INI", c.company_ini);
    const auto run = Import("P0001,NEWCODE,,,,\n", "");
    // Removed after each run, so the next case starts with no company ZQACC.INI.
    fs::remove(data_ + "/ZQACC.INI");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Sets the sandbox's default code back.
  sandbox_.SetEnv("CHGMST_CODE", "79460");
}

TEST_F(CliTest, RecordFoundByKeyButUnreadableIsSkipped) {
  // Key 1 of P0299 made to point past the end of the data file.
  const std::string ix_path = data_ + "/ICFILE01.IX";
  std::string ix = ReadFile(ix_path);
  const std::vector<int> keys{30, 60, 32, 80, 80};
  std::size_t row = 0;
  // Each index row holds one section per key: a 6-byte header whose first two bytes are the entry
  // count, then 62 slots of key length + 9 bytes. For 30, 60, 32, 80, 80 that is 2424 + 4284 +
  // 2548 + 5524 + 5524 = 20304 bytes per row.
  for (int kl : keys) row += 6 + 62 * static_cast<std::size_t>(kl + 9);
  int patched = 0;
  // Row 0 is skipped, and a row is searched only when its key-1 count fits the 62 slots; key 1's
  // section comes first, so its items start 6 bytes into the row.
  for (std::size_t r = 1; r < ix.size() / row; ++r) {
    const std::size_t base = r * row;  // key 1's section starts each row
    const unsigned count = apptest::U16(ix, base);
    for (unsigned i = 0; i < count && count <= 62; ++i) {
      // A key-1 item is 39 bytes (30 + 9): the record number in its first 4 bytes, the key text, a
      // length byte then the text, from byte 8.
      const std::size_t item = base + 6 + i * (30 + 9);
      if (ix.compare(item + 8, 6, std::string("\x05P0299", 6)) == 0) {
        const std::uint32_t far_away = 99999;
        // 99999 is written in native byte order as the record number, so the entry points past the
        // end of the data file.
        std::memcpy(&ix[item], &far_away, 4);
        ++patched;
      }
    }
  }
  // Exactly one entry must match; zero or two would mean the patch missed or hit the wrong place.
  ASSERT_EQ(patched, 1);
  WriteFile(ix_path, ix);
  const auto dat_size = fs::file_size(data_ + "/ICFILE01.DAT");
  // The second line shows the run goes on after the unreadable record; the exit code stays 0 here.
  const auto run = Import("P0299,NEVER,,,,\nP0298,AFTER,,,,\n", "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(ReadFile(scratch_.File("report.txt")).find("ic\t1\trecord could not be read"),
            std::string::npos);
  EXPECT_EQ(fs::file_size(data_ + "/ICFILE01.DAT"), dat_size);  // nothing written there
  EXPECT_EQ(datafiles::GetText(Products().at("P0298"), datafiles::product::kVendor, 30), "AFTER");
}

// Key 1 of P0299 made to lead to P0298's record: the line changes nothing
// (before, it wrote P0299's values into P0298), is reported, and the run
// goes on.
TEST_F(CliTest, IndexEntryLeadingToAnotherRecordChangesNothing) {
  const std::string ix_path = data_ + "/ICFILE01.IX";
  std::string ix = ReadFile(ix_path);
  const std::vector<int> keys{30, 60, 32, 80, 80};
  std::int32_t record_98 = 0, record_99 = 0;
  const auto trees = apptest::ReadIndex(ix, keys);
  for (const auto& e : trees[0].entries) {
    if (e.key == "P0298") record_98 = e.record;
    if (e.key == "P0299") record_99 = e.record;
  }
  ASSERT_NE(record_98, 0);
  std::size_t row = 0;
  for (int kl : keys) row += 6 + 62 * static_cast<std::size_t>(kl + 9);
  int patched = 0;
  for (std::size_t r = 1; r < ix.size() / row; ++r) {
    const std::size_t base = r * row;
    const unsigned count = apptest::U16(ix, base);
    for (unsigned i = 0; i < count && count <= 62; ++i) {
      const std::size_t item = base + 6 + i * (30 + 9);
      if (ix.compare(item + 8, 6, std::string("\x05P0299", 6)) == 0) {
        // The same patch as above, but the entry now names P0298's record, so following key 1 for
        // P0299 reaches a record whose own code is P0298.
        std::memcpy(&ix[item], &record_98, 4);
        ++patched;
      }
    }
  }
  ASSERT_EQ(patched, 1);
  WriteFile(ix_path, ix);
  const std::string dat_path = data_ + "/ICFILE01.DAT";
  const auto record_of = [&](std::int32_t r) {
    return ReadFile(dat_path).substr(static_cast<std::size_t>(r) * kProductLength, kProductLength);
  };
  // Both images are kept to show that neither record was overwritten.
  const std::string before_98 = record_of(record_98), before_99 = record_of(record_99);
  // P0297 after the bad line must still change, showing the run goes on.
  const auto run = Import("P0299,WRONG,,,,\nP0297,AFTER,,,,\n", "");
  EXPECT_EQ(run.exit_code, 31) << run.err;  // completed, a line not changed
  EXPECT_EQ(record_of(record_98), before_98);
  EXPECT_EQ(record_of(record_99), before_99);
  EXPECT_NE(ReadFile(scratch_.File("report.txt"))
                .find("ic\t1\tindex points to another record: rebuild the index\tP0299"),
            std::string::npos)
      << ReadFile(scratch_.File("report.txt"));
  EXPECT_NE(run.err.find("index points to another record: rebuild the index"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("index points to another record (rebuild the index)  1"), std::string::npos)
      << run.out;
  EXPECT_EQ(datafiles::GetText(Products().at("P0297"), datafiles::product::kVendor, 30), "AFTER");
}

// A data file that is gone while its index is there, or a folder in its
// place: the program ends naming the file, and nothing is made anew.
TEST_F(CliTest, DataFileGoneOrAFolderInItsPlaceIsNeverReplaced) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> prepare;
    int exit_code;
    const char* message;
  } cases[] = {
      {"ICFILE01.DAT gone", [](const std::string& d) { fs::remove(d + "/ICFILE01.DAT"); }, 15,
       "ICFILE01.DAT: file not found, but ICFILE01.IX is there"},
      {"a folder named ICFILE01.DAT",
       [](const std::string& d) {
         fs::remove(d + "/ICFILE01.DAT");
         fs::create_directory(d + "/ICFILE01.DAT");
       },
       29, "ICFILE01.DAT: a folder where a file is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    apptest::CopyFolder(demo_root_->File("demo/DATADEMO"), data_);
    // Each case starts from a fresh copy, because the first case removed the data file.
    c.prepare(data_);
    const std::string ix = ReadFile(data_ + "/ICFILE01.IX");
    const auto run = Import("P0001,CHANGED,,,,\n", "");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The index must be untouched after the run, and no regular file may appear under the data
    // file's name.
    EXPECT_EQ(ReadFile(data_ + "/ICFILE01.IX"), ix);
    EXPECT_FALSE(fs::is_regular_file(data_ + "/ICFILE01.DAT"));
  }
}

TEST_F(CliTest, ReadErrorInAnImportFileStopsTheRunAndStillCloses) {
  // Reading /proc/self/mem from its start fails with an input/output error.
  WriteFile(scratch_.File("ar.txt"), "C0001,2,SREAD\n");
  const auto before = Customers().at("C0001");
  // Only the IC file fails to read; the AR file is fine, but after the stop it must not be
  // imported (exit 21).
  auto run = Cli({"--company", data_, "--ic", "/proc/self/mem", "--ar", scratch_.File("ar.txt")});
  EXPECT_EQ(run.exit_code, 21) << run.err;
  EXPECT_NE(run.err.find("เกิดข้อผิดพลาดในการอ่านแฟ้ม /proc/self/mem"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("การทำงานเสร็จเรียบร้อยแล้ว"), std::string::npos);
  EXPECT_NE(run.out.find("not imported, the run had stopped"), std::string::npos) << run.out;
  // C0001 keeps its old image because the AR import never ran.
  EXPECT_EQ(Customers().at("C0001"), before);
  // The files were closed properly: the next run works on them.
  run = Cli({"--company", data_, "--ar", scratch_.File("ar.txt")});
  // The second run, with only the AR file, completes and changes C0001, which shows the first run
  // closed the company's files despite stopping.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(datafiles::GetText(Customers().at("C0001"), datafiles::customer::kSalesperson, 10), "SREAD");
}

// A progress line on stderr: by default only on a terminal (not here), on
// with --progress, and --no-progress wins.
TEST_F(CliTest, ProgressLineOnRequest) {
  const struct {
    std::vector<std::string> flags;
    bool shown;
  } cases[] = {{{}, false}, {{"--progress"}, true}, {{"--progress", "--no-progress"}, false}};
  for (const auto& c : cases) {
    // The trace shows the number of flags, which tells the three cases apart.
    SCOPED_TRACE(c.flags.size());
    const auto run = Import("P0001,PROGRESS,,,,\nP0002,PROGRESS,,,,\n", "", c.flags);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The last progress line for a two-line file reads 2 of 2 (100%); only whether it is on stderr
    // is checked.
    const std::string done = "IC " + scratch_.File("ic.txt") + ": 2 of 2 lines (100%), ";
    EXPECT_EQ(run.err.find(done) != std::string::npos, c.shown) << run.err;
  }
}

// Another process takes the customer file's lock while the IC import runs:
// chgmst-cli says at once on what and since when it waits, and when the
// lock has gone. (The lock is taken once the files are open, as another
// workstation's change would; an open needs the fileblock lock too.)
TEST_F(CliTest, LockWaitIsToldOnStderrAtOnce) {
  std::string ic;
  // 30000 lines cycling over P0001 to P0300 with vendors LONG0 to LONG6, so the IC import lasts
  // long enough for the lock to be taken before the AR import begins.
  for (int i = 0; i < 30000; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "P%04d,LONG%d,,,,\n", i % 300 + 1, i % 7);
    ic += line;
  }
  const std::string err_file = scratch_.File("cli.err");
  // Polls the file cli.err in the scratch folder, which may not exist yet.
  auto err_has = [&](const std::string& text) {
    return fs::exists(err_file) && ReadFile(err_file).find(text) != std::string::npos;
  };
  auto wait_for = [&](const std::string& text) {
    // Up to 1200 polls 50 ms apart, about 60 seconds, before giving up.
    for (int i = 0; i < 1200; ++i) {
      if (err_has(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  apptest::CliResult run;
  // The CLI runs on its own thread, so this thread can take and release the lock while it runs.
  std::thread cli([&] { run = Import(ic, "C0001,2,WAITED\n", {"--progress"}); });
  // The IC import has begun: every file is open.
  const bool started = wait_for("IC " + scratch_.File("ic.txt") + ": ");
  // Locks ARFILE01's fileblock from a child process, as another workstation would.
  access_test::ChildProcess holder({ACCESS_LOCK_HOLDER, data_ + "/ARFILE01", "fileblock"});
  const std::string held = holder.ReadLine();
  // Taken before the AR import began (the IC file is long), so it must wait.
  const bool in_time = !err_has("AR " + scratch_.File("ar.txt") + ": ");
  const bool told = wait_for("waiting for ARFILE01.DAT");
  holder.Send("release");
  const std::string released = holder.ReadLine();
  // Every ASSERT comes after join: leaving the test with a joinable std::thread would call
  // std::terminate.
  cli.join();
  ASSERT_TRUE(started) << run.err;
  ASSERT_EQ(held, "locked");
  ASSERT_TRUE(in_time) << "the IC import ended before the lock was taken";
  EXPECT_EQ(released, "released");
  EXPECT_TRUE(told) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The wait message must name the file and the time the wait began as HH:MM:SS.
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("waiting for ARFILE01\\.DAT, locked by another workstation since "
                          "[0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << run.err;
  EXPECT_NE(run.err.find("ARFILE01.DAT is free again"), std::string::npos) << run.err;
  EXPECT_EQ(datafiles::GetText(Customers().at("C0001"), datafiles::customer::kSalesperson, 10),
            "WAITED");
}

}  // namespace
