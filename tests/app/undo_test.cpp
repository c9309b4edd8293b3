// chgmst-cli --dry-run, --changes and --undo on copies of the independent
// fixture company: a dry run writes not a byte and gives the real run's
// counts and changes; an undo gives back the records and index entries of
// before the run, leaves a record changed since alone, uses a cut-short
// undo file up to its last whole entry and refuses a damaged or foreign
// one without changing anything.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "cli_runner.h"
#include "datafiles/arfile.h"
#include "datafiles/invfile.h"
#include "index_reader.h"

namespace {

namespace fs = std::filesystem;
using apptest::ReadFile;
using apptest::WriteFile;

// Record r of a data file starts at byte r times its record length; the tests below slice DAT
// files this way.
constexpr std::size_t kProductLength = datafiles::product::kRecordLength;
constexpr std::size_t kCustomerLength = datafiles::customer::kRecordLength;
// These key lengths go with the index bytes into ReadIndex, one per key of the file, and are
// chosen by file name in BuiltEntries.
const std::vector<int> kProductKeys = apptest::KeyLengths(datafiles::kICFile01);
const std::vector<int> kCustomerKeys = apptest::KeyLengths(datafiles::kARFile01);

// Every file below `dir` (sub-folders too), by relative path.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Keys are paths relative to dir, so snapshots of two folders with the same layout compare
  // equal. A folder maps to "<folder>", so a new empty folder such as CHGMSTUNDO shows up as
  // created. Every file's bytes are read into memory.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    files[rel] = e.is_directory() ? "<folder>" : ReadFile(e.path().string());
  }
  return files;
}

// A name only in a is "removed", a name in both with other bytes is "changed", and a name only in
// b is "created". Removed and changed come first in name order, then created. An empty result
// means the two snapshots are identical, and the tests compare it with an empty vector so a
// failure names the files.
std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end()) out.push_back("removed " + name);
    else if (it->second != bytes) out.push_back("changed " + name);
  }
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back("created " + name);
  return out;
}

// bytes.at throws std::out_of_range when at is past the end, so a file shorter than expected fails
// the test instead of growing.
void PutByte(const std::string& path, std::size_t at, char value) {
  std::string bytes = ReadFile(path);
  bytes.at(at) = value;
  WriteFile(path, bytes);
}

// The counts block of chgmst-cli's output: from the "IC:" line on.
std::string Counts(const std::string& out) {
  // The leading newline makes only an "IC: " at the start of a line match, and at + 1 skips it. No
  // block gives an empty string, so two outputs that both lack it compare equal.
  const std::size_t at = out.find("\nIC: ");
  return at == std::string::npos ? std::string() : out.substr(at + 1);
}

// The line of chgmst-cli's output naming the undo file.
std::string UndoFileOf(const std::string& out) {
  const std::string tag = "undo file: ";
  const std::size_t at = out.find(tag);
  if (at == std::string::npos) return std::string();
  // If the tag sits on a last line with no newline, find gives npos and the length wraps to a huge
  // value, which substr cuts at the end of the output.
  return out.substr(at + tag.size(), out.find('\n', at) - at - tag.size());
}

using EntrySet = std::set<std::pair<std::string, std::int32_t>>;

// Each test works on its own copy of the fixture's DATA folder in a scratch folder and runs
// chgmst-cli in a sandbox rooted there.
class UndoTest : public ::testing::Test {
 public:
  void SetUp() override {
    fixture_ = std::string(CHGMST_FIXTURES_DIR) + "/company";
    // A fatal failure in SetUp stops the test before its body runs, so a missing fixture or binary
    // is reported once instead of as many confusing failures.
    if (!fs::exists(fixture_ + "/DATA/ICFILE01.DAT")) GTEST_FAIL() << "no fixtures at " << fixture_;
    if (!fs::exists(apptest::CliPath())) GTEST_FAIL() << "chgmst-cli not built";
    data_ = scratch_.File("DATA");
    ic_ = fixture_ + "/expect/ic_import.txt";
    ar_ = fixture_ + "/expect/ar_import.txt";
    Fresh();
  }
  // The target is removed first, so nothing a previous case wrote survives the copy. Given another
  // folder, this makes a second copy of the company there.
  void Fresh(const std::string& dir = std::string()) {
    const std::string to = dir.empty() ? data_ : dir;
    fs::remove_all(to);
    apptest::CopyFolder(fixture_ + "/DATA", to);
  }
  std::string File(const std::string& name) const { return data_ + "/" + name; }
  apptest::CliResult Cli(std::vector<std::string> args) { return sandbox_.Run(args); }
  apptest::CliResult Import(std::vector<std::string> extra = {}) {
    // The extra arguments go after the company and import files, so flags such as --dry-run or
    // --changes are appended.
    std::vector<std::string> args{"--company", data_, "--ic", ic_, "--ar", ar_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }

  // The entries of every key, read straight from the index file.
  std::vector<EntrySet> Entries(const std::string& name, const std::vector<int>& keys) {
    // The result has one set per key tree, in key order. As a set of (key, record) pairs it
    // ignores entry order and merges duplicate pairs.
    std::vector<EntrySet> out;
    for (const apptest::KeyTree& t : apptest::ReadIndex(ReadFile(File(name + ".IX")), keys)) {
      // A non-empty problem means the index could not be read cleanly; the entries read so far are
      // still collected.
      EXPECT_EQ(t.problem, "") << name;
      out.emplace_back();
      for (const apptest::IndexEntry& e : t.entries) out.back().insert({e.key, e.record});
    }
    return out;
  }
  // The entries every key must hold: built from the records key 1 names.
  template <typename Builder>
  std::vector<EntrySet> BuiltEntries(const std::string& name, std::size_t length, int key_count,
                                     Builder build) {
    // The records checked are the ones key 1's entries point to, not a scan of the DAT file. Each
    // record's image is sliced at record times length and handed to build once for each key number
    // from 1 to key_count.
    const std::string dat = ReadFile(File(name + ".DAT"));
    std::vector<EntrySet> out(static_cast<std::size_t>(key_count));
    // Any name other than ICFILE01 uses the customer key lengths.
    const std::vector<int> lengths = name == "ICFILE01" ? kProductKeys : kCustomerKeys;
    const std::vector<EntrySet> present = Entries(name, lengths);
    for (const auto& [key, record] : present[0]) {
      const std::string image = dat.substr(static_cast<std::size_t>(record) * length, length);
      for (int k = 1; k <= key_count; ++k)
        out[static_cast<std::size_t>(k - 1)].insert({build(image, k), record});
    }
    return out;
  }
  // Checks that each of ICFILE01's 5 keys and ARFILE01's 2 keys holds exactly the entries its
  // records call for. This catches an index left out of step by a run or an undo.
  void ExpectIndexesMatchRecords() {
    EXPECT_EQ(Entries("ICFILE01", kProductKeys),
              BuiltEntries("ICFILE01", kProductLength, 5, datafiles::BuildProductKey));
    EXPECT_EQ(Entries("ARFILE01", kCustomerKeys),
              BuiltEntries("ARFILE01", kCustomerLength, 2, datafiles::BuildCustomerKey));
  }
  std::string Record(const std::string& name, std::size_t length, std::int32_t r) {
    // The whole file is read on each call; a record past the end makes substr throw.
    return ReadFile(File(name + ".DAT")).substr(static_cast<std::size_t>(r) * length, length);
  }

  std::string fixture_;
  apptest::ScratchDir scratch_;
  apptest::CliSandbox sandbox_{scratch_.path()};
  std::string data_;
  std::string ic_;
  std::string ar_;
};

// Each case starts from a fresh copy, sets up one condition the real start-up would act on, then
// dry-runs the import. It expects no file created, changed or removed, no "tried to write"
// complaint, every expected note in the output and the usual count of changed records.
TEST_F(UndoTest, DryRunWritesNothingAndNamesWhatTheRealStartUpWouldDo) {
  struct Case {
    const char* what;
    std::function<void(UndoTest&)> prepare;
    std::vector<std::string> notes;  // each a part of one start-up line
  } cases[] = {
      {"the fixture as it is (a journal in ICFILE02)", [](UndoTest&) {},
       {"ICFILE02: its dialog file holds a journal"}},
      {"a dirty mark in ICFILE01",
       [](UndoTest& t) { PutByte(t.File("ICFILE01.DAT"), 20, 1); },
       {"ICFILE01: dirty mark set", "ICFILE02: its dialog file holds a journal"}},
      {"an IC info record of version 0",
       [](UndoTest& t) { PutByte(t.File("ICINFO.DAT"), datafiles::icinfo::kVersion, 0); },
       {"ICINFO.DAT: the real run rewrites it (record version set to 2)"}},
      {"no customer-type table",
       [](UndoTest& t) { fs::remove(t.File("ARTYPE.DAT")); },
       {"ARTYPE.DAT: missing: the real run creates it empty",
        "ARTYPE.DAT: the real run rewrites it (the two default customer types)"}},
      {"no ICFILE06 at all",
       [](UndoTest& t) {
         // All three of ICFILE06's files go, so the dry run must report the file as missing rather
         // than damaged.
         for (const char* ext : {".DAT", ".IX", ".DIA"}) fs::remove(t.File(std::string("ICFILE06") + ext));
       },
       {"ICFILE06: missing: the real run creates it empty"}},
      {"an index left by an interrupted repair",
       [](UndoTest& t) { fs::copy_file(t.File("ICFILE03.IX"), t.File("ICFILE03.IX~")); },
       {"ICFILE03.IX~: left by an interrupted repair"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.prepare(*this);
    const auto before = Snapshot(data_);
    const apptest::CliResult r = Import({"--dry-run"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Differences(before, Snapshot(data_)), std::vector<std::string>{});
    EXPECT_EQ(r.err.find("tried to write"), std::string::npos) << r.err;
    for (const std::string& note : c.notes) EXPECT_NE(r.out.find(note), std::string::npos) << note << "\n" << r.out;
    // The count stays 56 in every case: none of these start-up conditions changes which records
    // the import would change.
    EXPECT_NE(Counts(r.out).find("changed                 56"), std::string::npos) << r.out;
  }
}

TEST_F(UndoTest, DryRunGivesTheRealRunsCountsAndChanges) {
  const std::string dry_changes = scratch_.File("dry.changes");
  const std::string real_changes = scratch_.File("real.changes");
  // The dry run goes first on the same copy. Since it writes nothing, the real run starts from the
  // same files, so the counts blocks and changes files must match byte for byte.
  const apptest::CliResult dry = Import({"--dry-run", "--changes", dry_changes});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  const apptest::CliResult real = Import({"--changes", real_changes});
  ASSERT_EQ(real.exit_code, 0) << real.err;
  EXPECT_EQ(Counts(dry.out), Counts(real.out));
  EXPECT_EQ(ReadFile(dry_changes), ReadFile(real_changes));
  // One line per field, Thai as text, prices as numbers; a line that
  // changes nothing has none.
  const std::string changes = ReadFile(real_changes);
  // Each expected line has seven tab-separated fields, starting with the import file, a number,
  // the product or customer code and the record number, then the field name and two values.
  for (const char* line : {
           "ic\t4\tP791375\t9\tprice_c\t4151215.87\t99\n",
           "ic\t5\tP511828\t131\tvendor\tV403\tV1\n",
           "ic\t5\tP511828\t131\tprice_a\t822860.66\t10\n",
           "ic\t23\tP351010\t31\tvendor\tV001\tเจื ชญ๋ฌ\n",
           "ar\t36\tC348979\t35\tcustomer_type\t2\t207\n",
       }) {
    EXPECT_NE(changes.find(line), std::string::npos) << line;
  }
  // Product P791375 is changed, but its vendor is not among the changes: a field that ends up
  // equal gets no line.
  EXPECT_EQ(changes.find("\tP791375\t9\tvendor"), std::string::npos);
  EXPECT_EQ(changes.find("ic\t7\t"), std::string::npos);  // found, nothing to change
  for (std::size_t at = 0; at < changes.size();) {
    const std::size_t end = changes.find('\n', at);
    const std::string line = changes.substr(at, end - at);
    // Exactly six tabs on every line means no value holds a tab and no line lacks a field.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 6) << line;
    at = end + 1;
  }
  // The dry run's table shows the same, and why a line changes nothing.
  EXPECT_NE(dry.out.find("ic\t7\tใดีห473\t128\tfound, nothing to change"), std::string::npos);
  // A code that is not found has no record, so its record field is empty between two tabs.
  EXPECT_NE(dry.out.find("ic\t13\tp571506\t\tcode not found"), std::string::npos);
}

TEST_F(UndoTest, UndoGivesBackTheRecordsAndIndexEntriesOfBeforeTheRun) {
  const std::string dat_ic = ReadFile(File("ICFILE01.DAT"));
  const std::string dat_ar = ReadFile(File("ARFILE01.DAT"));
  const auto ic_entries = Entries("ICFILE01", kProductKeys);
  const auto ar_entries = Entries("ARFILE01", kCustomerKeys);
  const apptest::CliResult run = Import();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string undo_file = UndoFileOf(run.out);
  ASSERT_TRUE(fs::exists(undo_file)) << run.out;
  EXPECT_EQ(fs::path(undo_file).parent_path(), fs::path(data_) / "CHGMSTUNDO");
  // This makes sure the run changed the file, so the equality after the undo proves the undo did
  // something.
  ASSERT_NE(ReadFile(File("ICFILE01.DAT")), dat_ic);

  // A preview of the undo first: it changes nothing.
  const auto after_run = Snapshot(data_);
  // The preview gets the same undo file with --dry-run. It must leave every file as the run left
  // it and report how many records would be restored.
  const apptest::CliResult preview = Cli({"--company", data_, "--undo", undo_file, "--dry-run"});
  EXPECT_EQ(preview.exit_code, 0) << preview.err;
  EXPECT_EQ(Differences(after_run, Snapshot(data_)), std::vector<std::string>{});
  EXPECT_NE(preview.out.find("would be restored       86"), std::string::npos) << preview.out;

  const apptest::CliResult undo = Cli({"--company", data_, "--undo", undo_file});
  EXPECT_EQ(undo.exit_code, 0) << undo.out << undo.err;
  EXPECT_NE(undo.out.find("restored                86"), std::string::npos) << undo.out;
  // The data files must be back to their bytes from before the run, and each index must hold its
  // old entries. ExpectIndexesMatchRecords then checks that those entries agree with the records.
  EXPECT_EQ(ReadFile(File("ICFILE01.DAT")), dat_ic);
  EXPECT_EQ(ReadFile(File("ARFILE01.DAT")), dat_ar);
  EXPECT_EQ(Entries("ICFILE01", kProductKeys), ic_entries);
  EXPECT_EQ(Entries("ARFILE01", kCustomerKeys), ar_entries);
  ExpectIndexesMatchRecords();
  // The undo wrote an undo file of its own, which takes it back again.
  const std::string redo_file = UndoFileOf(undo.out);
  ASSERT_TRUE(fs::exists(redo_file)) << undo.out;
  EXPECT_NE(redo_file, undo_file);
  const std::string dat_ic_run = after_run.at("ICFILE01.DAT");
  const apptest::CliResult redo = Cli({"--company", data_, "--undo", redo_file});
  EXPECT_EQ(redo.exit_code, 0) << redo.err;
  EXPECT_EQ(ReadFile(File("ICFILE01.DAT")), dat_ic_run);
  ExpectIndexesMatchRecords();
}

TEST_F(UndoTest, ARecordChangedTwiceInARunGetsItsFirstImageBack) {
  const std::string dat = ReadFile(File("ICFILE01.DAT"));
  ic_ = scratch_.File("twice.txt");
  // Both lines name product P511828, so the undo file holds two entries for one record. The file
  // only matches its bytes from before the run if the first entry's before image is the one that
  // ends up written.
  WriteFile(ic_, "P511828,V7,,,,11\nP511828,V8,VP8,,,22\n");
  ar_.clear();
  const apptest::CliResult run = Cli({"--company", data_, "--ic", ic_});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const apptest::CliResult undo = Cli({"--company", data_, "--undo", UndoFileOf(run.out)});
  EXPECT_EQ(undo.exit_code, 0) << undo.out << undo.err;
  EXPECT_EQ(ReadFile(File("ICFILE01.DAT")), dat);
  ExpectIndexesMatchRecords();
}

TEST_F(UndoTest, ARecordChangedSinceTheRunIsLeftAloneAndListed) {
  const std::string dat = ReadFile(File("ICFILE01.DAT"));
  const apptest::CliResult run = Import();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string undo_file = UndoFileOf(run.out);
  // Another run changes product P791375 (record 9) again.
  const std::string later = scratch_.File("later.txt");
  WriteFile(later, "P791375,VLATER,,,,77\n");
  ASSERT_EQ(Cli({"--company", data_, "--ic", later}).exit_code, 0);
  const std::string changed_since = Record("ICFILE01", kProductLength, 9);

  const apptest::CliResult undo = Cli({"--company", data_, "--undo", undo_file});
  // The tests expect 32 when an undo skips records changed since, 33 when it refuses the file, and
  // 0 when it is fully applied.
  EXPECT_EQ(undo.exit_code, 32) << undo.out << undo.err;
  EXPECT_NE(undo.out.find("ic\t1\tP791375\t9\tchanged since the run: left alone"),
            std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("changed since, left alone  1"), std::string::npos) << undo.out;
  EXPECT_EQ(Record("ICFILE01", kProductLength, 9), changed_since);
  // Every other record has its image of before the run.
  const std::string now = ReadFile(File("ICFILE01.DAT"));
  // Records start at 1, and the loop stops at the last record that starts inside the saved file.
  for (std::size_t r = 1; r * kProductLength < dat.size(); ++r) {
    if (r == 9) continue;
    EXPECT_EQ(now.substr(r * kProductLength, kProductLength), dat.substr(r * kProductLength, kProductLength)) << r;
  }
  ExpectIndexesMatchRecords();
}

TEST_F(UndoTest, ACutShortUndoFileIsUsedUpToItsLastWholeEntry) {
  const std::string dat_ic = ReadFile(File("ICFILE01.DAT"));
  const std::string dat_ar = ReadFile(File("ARFILE01.DAT"));
  const apptest::CliResult run = Import();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string undo_file = UndoFileOf(run.out);
  // What a run killed while writing its last entry leaves: the end mark is
  // gone and the last entry (customer pqkb5ix, record 17) is cut short.
  const std::string bytes = ReadFile(undo_file);
  // The 9 bytes are the end mark (a tag byte and two 4-byte numbers), and the 200 more reach into
  // the last entry, so that entry is no longer whole.
  WriteFile(undo_file, bytes.substr(0, bytes.size() - 9 - 200));
  // Record 17's bytes as the run left them: its entry is cut off, so the undo cannot restore it.
  const std::string last_changed = Record("ARFILE01", kCustomerLength, 17);

  const apptest::CliResult undo = Cli({"--company", data_, "--undo", undo_file});
  EXPECT_EQ(undo.exit_code, 0) << undo.out << undo.err;
  EXPECT_NE(undo.err.find("cut short"), std::string::npos) << undo.err;
  // The count of entries used is one fewer than the 86 records a whole file restores.
  EXPECT_NE(undo.out.find("entries                 85"), std::string::npos) << undo.out;
  EXPECT_EQ(ReadFile(File("ICFILE01.DAT")), dat_ic);
  const std::string ar_now = ReadFile(File("ARFILE01.DAT"));
  for (std::size_t r = 1; r * kCustomerLength < dat_ar.size(); ++r) {
    const std::string want = r == 17 ? last_changed : dat_ar.substr(r * kCustomerLength, kCustomerLength);
    EXPECT_EQ(ar_now.substr(r * kCustomerLength, kCustomerLength), want) << r;
  }
  ExpectIndexesMatchRecords();
}

// Each case returns the undo file to use, and some also point data_ at another copy. Every case is
// run as a dry run and for real: both must exit with 33, give the reason on stderr and change no
// file in the target folder.
TEST_F(UndoTest, ADamagedOrForeignUndoFileIsRefusedAndChangesNothing) {
  const apptest::CliResult run = Import();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string good = ReadFile(UndoFileOf(run.out));
  const std::size_t entries_at = good.find("\n\n") + 2;
  const std::string other = scratch_.File("OTHER");
  struct Case {
    const char* what;
    std::function<std::string(UndoTest&)> make;  // returns the undo file to use
    const char* reason;
  } cases[] = {
      {"not an undo file",
       [](UndoTest& t) {
         WriteFile(t.scratch_.File("x.UND"), "hello\n");
         return t.scratch_.File("x.UND");
       },
       "not an undo file"},
      {"a header changed", [&](UndoTest& t) {
         std::string b = good;
         // "company-folder=" is 15 bytes long, so offset 16 is the second byte of the folder's
         // value. Flipping a bit there no longer matches the header's stored checksum.
         b[b.find("company-folder=") + 16] ^= 1;
         WriteFile(t.scratch_.File("h.UND"), b);
         return t.scratch_.File("h.UND");
       },
       "header is damaged"},
      {"a byte of a record image changed", [&](UndoTest& t) {
         std::string b = good;
         // Offset 500 past the header lies within the first entry, so the reason must name entry
         // 1.
         b[entries_at + 500] ^= 0x20;
         WriteFile(t.scratch_.File("r.UND"), b);
         return t.scratch_.File("r.UND");
       },
       "entry 1"},
      {"a record length changed in the middle", [&](UndoTest& t) {
         std::string b = good;
         // A tag byte, a file byte and a 4-byte record number come first, so offset 6 is the first
         // byte of entry 1's 4-byte record length.
         b[entries_at + 6] ^= 1;  // entry 1's record length
         WriteFile(t.scratch_.File("l.UND"), b);
         return t.scratch_.File("l.UND");
       },
       "record length"},
      {"bytes after the end mark", [&](UndoTest& t) {
         WriteFile(t.scratch_.File("e.UND"), good + "X");
         return t.scratch_.File("e.UND");
       },
       "after the end mark"},
      {"another company's (its name differs)", [&](UndoTest& t) {
         t.Fresh(other);
         // Changing byte 1 of both info files gives this copy a different company name, so the
         // header's name no longer matches.
         PutByte(other + "/ICINFO.DAT", 1, 'Z');
         PutByte(other + "/ARINFO.DAT", 1, 'Z');
         t.data_ = other;
         WriteFile(t.scratch_.File("o.UND"), good);
         return t.scratch_.File("o.UND");
       },
       "not of this one"},
      {"the same company's data in another folder, the file kept elsewhere", [&](UndoTest& t) {
         // This copy keeps the fixture's name, so only the folder recorded in the header differs.
         // The file is put in the scratch folder, outside the copy's CHGMSTUNDO.
         t.Fresh(other);
         t.data_ = other;
         WriteFile(t.scratch_.File("c.UND"), good);
         return t.scratch_.File("c.UND");
       },
       "not of this one"},
  };
  // Some cases point data_ elsewhere, so it is reset before each case; Fresh(other) clears any
  // copy an earlier case made.
  const std::string data = data_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data_ = data;
    const std::string file = c.make(*this);
    // The snapshot is taken after make, of the folder the undo is aimed at, so the check covers
    // the dry run and the real run against that folder.
    const auto before = Snapshot(data_);
    for (bool dry : {true, false}) {
      std::vector<std::string> args{"--company", data_, "--undo", file};
      if (dry) args.push_back("--dry-run");
      const apptest::CliResult r = Cli(args);
      EXPECT_EQ(r.exit_code, 33) << r.out << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_EQ(Differences(before, Snapshot(data_)), std::vector<std::string>{});
    }
  }
}

}  // namespace
