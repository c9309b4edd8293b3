// End to end on the company written by an independent implementation: one
// run of chgmst-cli with its two import files, then every data file, every
// index, every dialog file and every whole-record file compared with the
// state that implementation expects. The same import files written in the
// other encodings and with every field quoted must leave the same state.
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "cli_runner.h"
#include "index_reader.h"
#include "mini_json.h"
#include "text_variants.h"

namespace {

namespace fs = std::filesystem;
using apptest::ReadFile;

std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return apptest::Hex(std::string(reinterpret_cast<char*>(digest), n));
}

// Zeroes the byte ranges [offset, length] of `ranges` in record `record`
// (record r at r x length), in both images, so the rest can be compared.
void Blank(std::string& a, std::string& b, std::size_t base, const minijson::Value& ranges) {
  for (const auto& r : ranges.array) {
    const std::size_t at = base + static_cast<std::size_t>(r[0].integer());
    const std::size_t len = static_cast<std::size_t>(r[1].integer());
    for (std::size_t i = at; i < at + len; ++i) {
      if (i < a.size()) a[i] = 0;
      if (i < b.size()) b[i] = 0;
    }
  }
}

// First differing offset, described for a message.
std::string FirstDifference(const std::string& got, const std::string& want, std::size_t unit) {
  if (got.size() != want.size())
    return "length " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "first difference at byte " + std::to_string(i) +
             (unit ? " (record " + std::to_string(i / unit) + ", offset " +
                         std::to_string(i % unit) + ")"
                   : std::string());
  return "equal";
}

class FixtureCompany : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = std::string(CHGMST_FIXTURES_DIR) + "/company";
    if (!fs::exists(fixture_ + "/expect/EXPECT.json")) GTEST_FAIL() << "no fixtures at " << fixture_;
    if (!fs::exists(apptest::CliPath())) GTEST_FAIL() << "chgmst-cli not built";
    expect_ = minijson::Parse(ReadFile(fixture_ + "/expect/EXPECT.json"));
    ic_file_ = fixture_ + "/expect/" + expect_["ic_file"].string;
    ar_file_ = fixture_ + "/expect/" + expect_["ar_file"].string;
  }

  // One run on a fresh copy of the company with these import files, then
  // every file compared with the expected state. `encoding` is what the
  // summary must say of both files.
  void RunAndCompare(const std::string& tag, const std::string& ic, const std::string& ar,
                     const std::vector<std::string>& extra, const std::string& encoding);

  std::string fixture_;
  std::string ic_file_;
  std::string ar_file_;
  minijson::Value expect_;
  apptest::ScratchDir scratch_;
  std::string data_;
};

void FixtureCompany::RunAndCompare(const std::string& tag, const std::string& ic,
                                   const std::string& ar, const std::vector<std::string>& extra,
                                   const std::string& encoding) {
  data_ = scratch_.File("DATA-" + tag);
  apptest::CopyFolder(fixture_ + "/DATA", data_);
  apptest::CliSandbox sandbox(scratch_.path());
  const std::string report = scratch_.File("report-" + tag + ".txt");
  std::vector<std::string> args{"--company", data_,       "--ic",     ic,    "--ar",
                                ar,          "--delimiter", "comma", "--report", report};
  args.insert(args.end(), extra.begin(), extra.end());
  const apptest::CliResult run = sandbox.Run(args);
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  EXPECT_NE(run.err.find("การทำงานเสร็จเรียบร้อยแล้ว"), std::string::npos) << run.err;
  const std::string said = "  encoding                " + encoding + "\n";
  const std::size_t first = run.out.find(said);
  EXPECT_TRUE(first != std::string::npos && run.out.find(said, first + 1) != std::string::npos)
      << run.out;

  for (const auto& [name, fb] : expect_["fileblocks"].object) {
    SCOPED_TRACE(name);
    const std::size_t record_length = static_cast<std::size_t>(fb["record_length"].integer());
    // Data file.
    const std::string dat = ReadFile(data_ + "/" + name + ".DAT");
    const minijson::Value& data = fb["data"];
    if (data.has("sha256")) {
      EXPECT_EQ(dat.size(), static_cast<std::size_t>(data["length"].integer()));
      EXPECT_EQ(Sha256(dat), data["sha256"].string) << "data file changed";
    } else {
      std::string got = dat;
      std::string want = ReadFile(fixture_ + "/expect/" + data["file"].string);
      for (const auto& [record, ranges] : data["unspecified"].object)
        Blank(got, want, std::stoul(record) * record_length, ranges);
      EXPECT_TRUE(got == want) << FirstDifference(got, want, record_length);
    }
    // Indexes.
    std::vector<int> key_lengths;
    for (const auto& k : fb["keys"].array) key_lengths.push_back(static_cast<int>(k[0].integer()));
    const std::string ix = ReadFile(data_ + "/" + name + ".IX");
    const std::string ix_before = ReadFile(fixture_ + "/DATA/" + name + ".IX");
    const auto trees = apptest::ReadIndex(ix, key_lengths);
    const auto trees_before = apptest::ReadIndex(ix_before, key_lengths);
    const bool replayed = fb.has("journal_replay");
    for (std::size_t k = 0; k < trees.size(); ++k) {
      SCOPED_TRACE("key " + std::to_string(k + 1));
      const minijson::Value& want = fb["index"][std::to_string(k + 1)];
      EXPECT_EQ(trees[k].problem, "");
      EXPECT_EQ(static_cast<long long>(trees[k].entries.size()), want["entries"].integer());
      EXPECT_EQ(Sha256(apptest::EncodeEntries(trees[k].entries)), want["entries_sha256"].string);
      // A key the run must not touch keeps every byte of its pages, unless
      // a journal left by another program was rolled back at open.
      if (!want["image_sha256"].is_null() && !replayed) {
        EXPECT_TRUE(trees[k].section_bytes == trees_before[k].section_bytes)
            << "untouched key changed: "
            << FirstDifference(trees[k].section_bytes, trees_before[k].section_bytes, 0);
      }
    }
    // The whole entry lists of the changed files, for a readable failure.
    if (fb.has("entries_file")) {
      const std::string want = ReadFile(fixture_ + "/expect/" + fb["entries_file"].string);
      std::size_t at = 4;
      for (std::size_t k = 0; k < trees.size(); ++k) {
        const std::uint32_t count = static_cast<std::uint32_t>(apptest::I32(want, at));
        at += 4;
        std::vector<apptest::IndexEntry> entries;
        for (std::uint32_t i = 0; i < count; ++i) {
          apptest::IndexEntry e;
          const std::size_t len = static_cast<unsigned char>(want[at]);
          e.key = want.substr(at + 1, len);
          e.record = apptest::I32(want, at + 1 + len);
          at += 1 + len + 4;
          entries.push_back(e);
        }
        ASSERT_EQ(trees[k].entries.size(), entries.size()) << "key " << k + 1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (trees[k].entries[i] == entries[i]) continue;
          ADD_FAILURE() << "key " << k + 1 << " entry " << i << ": got '" << trees[k].entries[i].key
                        << "' -> " << trees[k].entries[i].record << ", expected '" << entries[i].key
                        << "' -> " << entries[i].record;
          break;
        }
      }
    }
    // Dialog file: a valid coordination area of the expected slot count.
    const minijson::Value& dialog = fb["dialog"];
    const std::string dia = ReadFile(data_ + "/" + name + ".DIA");
    if (dialog["state"].string == "area") {
      const std::size_t m = (key_lengths.size() + 1) / 8 + 1;
      const std::size_t slots = static_cast<std::size_t>(dialog["slots"].integer());
      EXPECT_EQ(dia.size(), 3 + (slots + 1) * m) << "dialog file length";
      ASSERT_GE(dia.size(), 3u);
      EXPECT_EQ(apptest::U16(dia, 1), 2000u) << "area tag";
    }
  }

  for (const auto& [file, spec] : expect_["whole_files"].object) {
    SCOPED_TRACE(file);
    std::string got = ReadFile(data_ + "/" + file);
    std::string want = ReadFile(fixture_ + "/expect/" + spec["file"].string);
    Blank(got, want, 0, spec["unspecified"]);
    EXPECT_TRUE(got == want) << FirstDifference(got, want, 0);
  }

  // The report names the lines that were not found and those without a code.
  std::map<std::string, std::set<long>> not_found, no_code;
  std::istringstream lines(ReadFile(report));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string which, number, reason;
    std::getline(fields, which, '\t');
    std::getline(fields, number, '\t');
    std::getline(fields, reason, '\t');
    if (reason == "code not found") not_found[which].insert(std::stol(number));
    if (reason == "no code" || reason == "no delimiter") no_code[which].insert(std::stol(number));
  }
  for (const char* which : {"ic", "ar"}) {
    std::set<long> want_not_found, want_no_code;
    for (const auto& l : expect_["lines"][which].array) {
      if (l[3].string == "not found") want_not_found.insert(l[0].integer());
      if (l[3].string == "empty code") want_no_code.insert(l[0].integer());
    }
    EXPECT_EQ(not_found[which], want_not_found) << which;
    EXPECT_EQ(no_code[which], want_no_code) << which;
  }
}

TEST_F(FixtureCompany, OneRunLeavesExactlyTheExpectedState) {
  RunAndCompare("cp874", ic_file_, ar_file_, {}, "code page 874 (detected)");
}

// The files as spreadsheets and editors write them: every variant keeps
// the CRs, the Ctrl+Z and what follows it.
TEST_F(FixtureCompany, OtherEncodingsAndQuotedFieldsLeaveTheSameState) {
  using Convert = std::string (*)(const std::string& cp874, int fields);
  struct Variant {
    const char* tag;
    Convert convert;
    std::vector<std::string> extra;
    const char* encoding;
  } variants[] = {
      {"utf8", [](const std::string& f, int) { return ui::Cp874ToUtf8(f); }, {},
       "UTF-8 (detected)"},
      {"utf8-bom", [](const std::string& f, int) { return "\xEF\xBB\xBF" + ui::Cp874ToUtf8(f); },
       {}, "UTF-8 (byte-order mark)"},
      {"utf16le-bom", [](const std::string& f, int) { return apptest::Utf16(ui::Cp874ToUtf8(f), false, true); },
       {}, "UTF-16LE (byte-order mark)"},
      {"utf16be-bom", [](const std::string& f, int) { return apptest::Utf16(ui::Cp874ToUtf8(f), true, true); },
       {}, "UTF-16BE (byte-order mark)"},
      {"utf16le-chosen", [](const std::string& f, int) { return apptest::Utf16(ui::Cp874ToUtf8(f), false, false); },
       {"--encoding", "utf-16le"}, "UTF-16LE (chosen)"},
      {"quoted", [](const std::string& f, int n) { return apptest::QuoteEveryField(f, n, ','); },
       {}, "code page 874 (detected)"},
      {"quoted-utf8-bom",
       [](const std::string& f, int n) {
         return "\xEF\xBB\xBF" + ui::Cp874ToUtf8(apptest::QuoteEveryField(f, n, ','));
       },
       {}, "UTF-8 (byte-order mark)"},
  };
  const std::string ic = ReadFile(ic_file_);
  const std::string ar = ReadFile(ar_file_);
  for (const auto& v : variants) {
    SCOPED_TRACE(v.tag);
    const std::string ic_path = scratch_.File(std::string("ic-") + v.tag + ".txt");
    const std::string ar_path = scratch_.File(std::string("ar-") + v.tag + ".txt");
    apptest::WriteFile(ic_path, v.convert(ic, 6));
    apptest::WriteFile(ar_path, v.convert(ar, 3));
    RunAndCompare(v.tag, ic_path, ar_path, v.extra, v.encoding);
  }
}

}  // namespace
