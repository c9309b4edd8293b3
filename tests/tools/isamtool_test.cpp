// isamtool as a child process: create, check, stat, keys, dump and exec on
// files made in temporary folders and on copies of the shared fixtures.
#include <cstdlib>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Result = testing_support::ChildResult;

// kTool is the binary every test runs as a child; kFixtures is the root under which CopyFixture
// and the tree tests look for shared fixture files.
const std::string kTool = ISAMTOOL_PATH;
const std::string kFixtures = CHGMST_FIXTURES_DIR;

// Reads the whole file in binary mode, so NUL and 0xFF bytes survive. A file that cannot be opened
// gives an empty string rather than an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates before writing. Streaming a std::string writes all size() bytes, embedded NULs
// included, which the dialog-file tests rely on.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Splits on '\n' with getline. A trailing newline adds no empty last element, so "ok\nok\n" gives
// two lines, while an empty line inside the text is kept as "".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Lowercase hex, high nibble first, two digits per byte: the byte 0x4A becomes "4a". This is the
// form dump prints record bytes in.
std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Every file of a folder with its bytes, to prove a command changed nothing.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  // Keys are bare file names, one level deep. Comparing two snapshots catches an added, removed or
  // rewritten file alike.
  for (const auto& e : fs::directory_iterator(dir)) m[testing_support::PathText(e.path().filename())] = ReadFile(e.path());
  return m;
}

// Each test gets its own fresh scratch folder. Tool runs the binary with that folder as working
// folder, so bare names such as "F" or "TREE" resolve inside it.
class IsamtoolTest : public ::testing::Test {
 protected:
  // Built before SetUp runs. An empty path means the folder could not be made, and SetUp stops the
  // test there.
  testing_support::ScratchDir scratch_{"chgmst-tool"};
  fs::path dir;

  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir = testing_support::TextPath(scratch_.path());
  }
  // Options for long-lived ChildProcess sessions, which need the same working folder as the
  // one-shot Tool calls.
  testing_support::ChildOptions Cwd() const {
    testing_support::ChildOptions options;
    options.cwd = scratch_.path();
    return options;
  }

  // Blocks until the child exits. `input` becomes its whole stdin, and the result carries the exit
  // code, stdout and stderr.
  Result Tool(const std::vector<std::string>& args, const std::string& input = "") {
    testing_support::ChildOptions options;
    options.cwd = testing_support::PathText(dir);
    return testing_support::RunChild(kTool, args, options, input);
  }

  // Copies fixture files (writable) into the scratch folder.
  void CopyFixture(const std::string& sub, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      fs::path from = fs::path(kFixtures) / sub / n;
      // GTEST_FAIL returns from this function, so the remaining names are not copied. The calling
      // test keeps running but is already marked failed.
      if (!fs::exists(from)) GTEST_FAIL() << "fixture missing: " << from;
      testing_support::CopyFile(from, dir / n);
    }
  }
};

// create must reproduce the fixture files byte for byte when given the same record length and
// keys. A file with no keys gets only a .DAT.
TEST_F(IsamtoolTest, CreateWritesTheSuitesBytes) {
  CopyFixture("created", {"ICFILE01.DAT", "ICFILE01.IX", "NOKEYS.DAT"});
  // The new files go into a subfolder so they do not overwrite the fixture copies of the same
  // names they are compared against.
  fs::create_directory(dir / "new");
  Result r = Tool({"create", "new/ICFILE01", "--reclen", "3411", "--key", "30", "--key", "60",
                   "--key", "32", "--key", "80", "--key", "80:dup"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "new/ICFILE01.DAT"), ReadFile(dir / "ICFILE01.DAT"));
  EXPECT_EQ(ReadFile(dir / "new/ICFILE01.IX"), ReadFile(dir / "ICFILE01.IX"));
  // No --key at all is valid. The checks below require that neither a .IX nor a .DIA is made for
  // it.
  r = Tool({"create", "new/NOKEYS", "--reclen", "22"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "new/NOKEYS.DAT"), ReadFile(dir / "NOKEYS.DAT"));
  EXPECT_FALSE(fs::exists(dir / "new/NOKEYS.IX"));
  EXPECT_FALSE(fs::exists(dir / "new/NOKEYS.DIA"));
}

// Each case is malformed on the command line alone: exit 2 and a usage text on stderr, as opposed
// to engine refusals, which exit 1.
TEST_F(IsamtoolTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "X"},
      {"create", "X"},
      {"create", "X", "--reclen"},
      {"create", "X", "--reclen", "abc"},
      {"create", "X", "--reclen", "64", "--key", "10:dupe"},
      {"create", "X", "--reclen", "64", "--key", "0"},
      {"create", "X", "--reclen", "64", "--bogus", "1"},
      {"check"},
      {"check", "A", "B"},
      {"keys", "X"},
      {"exec"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    Result r = Tool(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  }
  // All cases must be rejected before anything touches the disk; an empty folder shows that not
  // even a partial .DAT was left behind.
  EXPECT_TRUE(fs::is_empty(dir)) << "no usage error creates a file";
}

TEST_F(IsamtoolTest, EngineRefusalsOfCreate) {
  // Refused by the engine, not by the argument parser: a status, exit 1.
  Result r = Tool({"create", "X", "--reclen", "21"});
  // Record length 21 is refused (status 10020), while 22 is accepted elsewhere in these tests.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("10020"), std::string::npos) << r.err;
  // A key length of 101 is refused with 10055, while 80 is accepted in CreateWritesTheSuitesBytes.
  r = Tool({"create", "X", "--reclen", "64", "--key", "101"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("10055"), std::string::npos) << r.err;
}

// keys prints "record<TAB>hex key" per entry. Each line is prefixed with the key number to match
// the .entries file, which lists key 1's entries before key 2's.
TEST_F(IsamtoolTest, KeysOfTheFixtureTreeEqualItsEntries) {
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  std::string expected = ReadFile(fs::path(kFixtures) / "tree/TREE.entries");
  std::string got;
  for (const char* k : {"1", "2"}) {
    Result r = Tool({"keys", "TREE", k});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& line : Lines(r.out)) got += std::string(k) + "\t" + line + "\n";
  }
  EXPECT_EQ(got, expected);
  // A key number outside 1..2 is treated as a usage error (exit 2), not an engine status.
  Result r = Tool({"keys", "TREE", "3"});
  EXPECT_EQ(r.exit_code, 2) << "no key 3";
  r = Tool({"keys", "TREE", "0"});
  EXPECT_EQ(r.exit_code, 2);
}

// With no .DIA present, check prints only "dialog: none". Any problem it found would add further
// lines and change the exit code.
TEST_F(IsamtoolTest, CheckFindsTheFixturesSound) {
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  CopyFixture("created", {"ICFILE01.DAT", "ICFILE01.IX", "NOKEYS.DAT"});
  for (const char* name : {"TREE", "ICFILE01", "NOKEYS"}) {
    SCOPED_TRACE(name);
    Result r = Tool({"check", name});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "dialog: none\n");  // and no problem line
  }
}

TEST_F(IsamtoolTest, StatOfTheFixtureTree) {
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  Result r = Tool({"stat", "TREE"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The numbers agree with one another: 3000 in use + 60 free = 3060 allocated, and each key's 96
  // pages + 3 free pages = 99 index rows.
  EXPECT_EQ(r.out,
            "record length: 64\n"
            "keys: 2\n"
            "records allocated: 3060\n"
            "records in use: 3000\n"
            "free records: 60\n"
            "free head: 1\n"
            "dirty mark: 0\n"
            "row length: 1996\n"
            "index rows: 99\n"
            "key 1: length 10, duplicates no, entries 3000, height 3, pages 96, free pages 3, fill 50.4%\n"
            "key 2: length 4, duplicates yes, entries 3000, height 3, pages 96, free pages 3, fill 50.4%\n");
}

// TREE's index: rows of 1996 bytes; key 1's section at 0 (pages of 1184
// bytes, items of 19), key 2's at 1184 (items of 13). Page p of a key is at
// p * 1996 + section; items start at 6 within a page.
struct TreeIndex {
  // A whole copy of one file (.IX or .DAT). Tests change it in place and write it back.
  std::string bytes;
  static constexpr std::size_t kRow = 1996;
  // Little-endian: bytes 01 02 00 00 give 0x0201 = 513. The loop takes the highest byte first and
  // shifts the others in below it.
  std::int32_t I32(std::size_t at) const {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<std::int32_t>(v);
  }
  // The inverse of I32: the low byte is stored first.
  void Put32(std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
  }
  // Example: page 2 of key 2 starts at 2 * 1996 + 1184 = 5176.
  std::size_t Page(std::size_t section, std::int32_t p) const { return p * kRow + section; }
  // The leftmost leaf of the tree whose header is at `section`.
  std::size_t LeftmostLeaf(std::size_t section) const {
    // The root's page number is at offset 16 of the key header. Each page holds a child page
    // number at offset 2, and zero there marks a leaf, so the walk stops at the leftmost leaf.
    std::size_t at = Page(section, I32(section + 16));
    while (I32(at + 2) != 0) at = Page(section, I32(at + 2));
    return at;
  }
};

// Each case damages one field of one file. check must exit 1 with a report, and the other reading
// commands must return 0 or 1; a crash or any other code fails.
TEST_F(IsamtoolTest, CheckReportsDamageWithoutCrashing) {
  struct Case {
    const char* what;
    const char* file;  // "IX" or "DAT"
    std::function<void(TreeIndex&)> damage;
  } cases[] = {
      {"stored key count", "IX", [](TreeIndex& t) { t.Put32(22, t.I32(22) + 1); }},
      {"free record count", "DAT", [](TreeIndex& t) { t.Put32(4, t.I32(4) + 1); }},
      {"free record chain loops", "DAT",
       [](TreeIndex& t) { t.Put32(64 * t.I32(0), t.I32(0)); }},
      {"keys out of order", "IX",
       [](TreeIndex& t) {
         // Items are 19 bytes from offset 6 of the page. Byte 8 of an item is the key's length and
         // the next 10 bytes are the key, so swapping these 11 bytes exchanges the first two keys.
         std::size_t leaf = t.LeftmostLeaf(0);
         std::string a = t.bytes.substr(leaf + 6 + 8, 11), b = t.bytes.substr(leaf + 6 + 19 + 8, 11);
         t.bytes.replace(leaf + 6 + 8, 11, b);
         t.bytes.replace(leaf + 6 + 19 + 8, 11, a);
       }},
      {"child beyond the allocated pages", "IX",
       [](TreeIndex& t) { t.Put32(t.Page(0, t.I32(16)) + 2, 9999); }},
      {"child pointing back at the root", "IX",
       [](TreeIndex& t) {
         // Points key 2's leftmost leaf back at key 2's root, forming a cycle that check has to
         // detect rather than follow forever.
         std::size_t leaf = t.LeftmostLeaf(1184);
         t.Put32(leaf + 2, t.I32(1184 + 16));
       }},
      {"root page with no items", "IX",
       [](TreeIndex& t) { t.bytes[t.Page(1184, t.I32(1184 + 16))] = 0, t.bytes[t.Page(1184, t.I32(1184 + 16)) + 1] = 0; }},
      {"page count above max items", "IX",
       [](TreeIndex& t) { t.bytes[t.LeftmostLeaf(0)] = 63; }},
      {"key longer than the key length", "IX",
       [](TreeIndex& t) { t.bytes[t.LeftmostLeaf(0) + 6 + 8] = 11; }},
      {"free page chain beyond allocated", "IX", [](TreeIndex& t) {
         // Offset 0 of the .IX holds the head of the free page chain. Its first page's link is set
         // to 5000, beyond the 99 rows that exist.
         std::int32_t head = t.I32(0);
         t.Put32(t.Page(0, head), 5000);
       }},
  };
  // Copied once. Every case starts again from these good bytes, so damage from one case never
  // carries into the next.
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  const std::string good_dat = ReadFile(dir / "TREE.DAT"), good_ix = ReadFile(dir / "TREE.IX");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the file the case names is damaged; the other file is written back unchanged below.
    TreeIndex t{std::string(c.file) == "IX" ? good_ix : good_dat};
    c.damage(t);
    WriteFile(dir / "TREE.DAT", std::string(c.file) == "DAT" ? t.bytes : good_dat);
    WriteFile(dir / "TREE.IX", std::string(c.file) == "IX" ? t.bytes : good_ix);
    Result r = Tool({"check", "TREE"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(r.out.empty());
    // The other reading commands give a status, not a crash.
    for (const char* cmd : {"stat", "dump"}) {
      Result o = Tool({cmd, "TREE"});
      EXPECT_TRUE(o.exit_code == 0 || o.exit_code == 1) << cmd << ": " << o.err;
    }
    for (const char* k : {"1", "2"}) {
      Result o = Tool({"keys", "TREE", k});
      EXPECT_TRUE(o.exit_code == 0 || o.exit_code == 1) << "keys " << k << ": " << o.err;
    }
  }
}

// Byte 20 of the .DAT is the field stat shows as "dirty mark": check reports it, stat still reads
// it, keys refuses it, and nothing is written.
TEST_F(IsamtoolTest, CheckAndStatReadAFileblockWhoseDirtyMarkIsSet) {
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  std::string dat = ReadFile(dir / "TREE.DAT");
  dat[20] = 1;
  WriteFile(dir / "TREE.DAT", dat);
  const auto before = Snapshot(dir);
  Result check = Tool({"check", "TREE"});
  EXPECT_EQ(check.exit_code, 1) << check.err;
  EXPECT_EQ(Lines(check.out), (std::vector<std::string>{"dialog: none",
                                                         "data: dirty mark set on disk"}));
  Result stat = Tool({"stat", "TREE"});
  EXPECT_EQ(stat.exit_code, 0) << stat.err;
  EXPECT_NE(stat.out.find("dirty mark: 1\n"), std::string::npos) << stat.out;
  // The other reading commands still refuse it, as the program does.
  Result keys = Tool({"keys", "TREE", "1"});
  // Unlike check and stat, keys refuses with status 10010 and exit 2.
  EXPECT_EQ(keys.exit_code, 2);
  EXPECT_NE(keys.err.find("10010"), std::string::npos) << keys.err;
  EXPECT_EQ(Snapshot(dir), before);
}

TEST_F(IsamtoolTest, KeyHeadersThatCannotBeOpened) {
  // Page lengths the open must refuse without arithmetic overflow.
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  const std::string good_ix = ReadFile(dir / "TREE.IX");
  // These run from the most negative values up to 1183, one below key 1's real 1184-byte section,
  // and every one must be refused with 10120.
  for (std::int32_t page_length : {INT32_MIN + 3, -1, 0, 6, 1183}) {
    SCOPED_TRACE(page_length);
    TreeIndex t{good_ix};
    // Offset 12 of key 1's header, which starts at 0.
    t.Put32(12, page_length);
    WriteFile(dir / "TREE.IX", t.bytes);
    Result r = Tool({"check", "TREE"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("10120"), std::string::npos) << r.err;
  }
}

// check judges a key header by the engine's own rules, also while the
// dialog file holds a journal that it reads with the keys' shapes: an odd
// item count (31 items of key length 17 fill key 2's 812-byte pages) is
// refused by both, never read as a journal the engine could not replay.
TEST_F(IsamtoolTest, CheckAndTheEngineRefuseAnOddItemCountAlike) {
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  TreeIndex t{ReadFile(dir / "TREE.IX")};
  // Key 2's header starts at 1184; bytes 26 and 27 hold the item count as a little-endian 16-bit
  // value, here set to 31.
  t.bytes[1184 + 26] = 31;
  t.bytes[1184 + 27] = 0;
  WriteFile(dir / "TREE.IX", t.bytes);
  // The journal is one zero byte followed by one entry carrying the first 28 bytes of the already
  // changed .IX, which is key 1's header.
  std::string journal(1, '\0');
  journal += std::string("\xe8\x03\x01\x00", 4) + t.bytes.substr(0, 28) +
             std::string("\xfe\xff\xff\xff", 4);  // key 1's header, restore -2
  // The first pass has no .DIA. The second writes the journal, and it stays for the checks that
  // follow.
  for (const bool with_journal : {false, true}) {
    SCOPED_TRACE(with_journal ? "journal" : "no dialog file");
    if (with_journal) WriteFile(dir / "TREE.DIA", journal);
    Result check = Tool({"check", "TREE"});
    EXPECT_EQ(check.exit_code, 2) << check.out;
    EXPECT_NE(check.err.find("10122"), std::string::npos) << check.err;
    // exec --net opens the file the way the engine does, so it must refuse with the same 10122 as
    // check.
    Result open = Tool({"exec", "--net", "TREE"});
    EXPECT_EQ(open.exit_code, 2) << open.out;
    EXPECT_NE(open.err.find("10122"), std::string::npos) << open.err;
  }
}

// A missing file gives 9903; a missing folder only needs exit 2. For a foreign file, the error
// must name the file.
TEST_F(IsamtoolTest, CheckOfMissingOrForeignFilesCannotOpen) {
  Result r = Tool({"check", "NONE"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("9903"), std::string::npos) << r.err;
  r = Tool({"check", "nofolder/NONE"});
  EXPECT_EQ(r.exit_code, 2);
  WriteFile(dir / "JUNK.DAT", std::string(64, '\xff'));  // 255 keys claimed
  r = Tool({"check", "JUNK"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("JUNK"), std::string::npos) << r.err;
}

TEST_F(IsamtoolTest, ReadingCommandsChangeNothing) {
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  // A one-byte (clean) dialog file would be deleted by an open for writing.
  WriteFile(dir / "TREE.DIA", std::string(1, '\0'));
  // The one-byte .DIA is included in the snapshot, so any command that deleted it would fail the
  // comparison.
  auto before = Snapshot(dir);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "TREE"}, {"stat", "TREE"}, {"keys", "TREE", "2"},
        {"dump", "TREE"}}) {
    SCOPED_TRACE(args[0]);
    Result r = Tool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST_F(IsamtoolTest, DumpShowsRecordsAndTheFreeChain) {
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  Result r = Tool({"dump", "TREE"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string dat = ReadFile(dir / "TREE.DAT");
  const std::size_t reclen = 64;
  std::vector<std::string> lines = Lines(r.out);
  // Record 0 is not listed, so line i describes the slot at byte offset (i + 1) * 64.
  ASSERT_EQ(lines.size(), dat.size() / reclen - 1);
  int free_records = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string rec = std::to_string(i + 1);
    ASSERT_EQ(lines[i].substr(0, rec.size() + 1), rec + "\t");
    std::string rest = lines[i].substr(rec.size() + 1);
    // Free slots print "free"; every other slot prints all 64 bytes in hex. The 60 free slots
    // match stat's "free records".
    if (rest == "free") {
      ++free_records;
    } else {
      EXPECT_EQ(rest, Hex(dat.substr((i + 1) * reclen, reclen))) << "record " << rec;
    }
  }
  EXPECT_EQ(free_records, 60);
}

TEST_F(IsamtoolTest, ExecRunsAScriptAndReportsEachResult) {
  // Record length 24, so a record is 48 hex digits. Key 1 is 4 bytes long and unique; key 2 is 3
  // bytes long and allows duplicates.
  ASSERT_EQ(Tool({"create", "F", "--reclen", "24", "--key", "4", "--key", "3:dup"}).exit_code, 0);
  // rec2 is 47 zeros and a "1": still 48 hex digits, and distinct from rec1 when it is read back.
  std::string rec1 = std::string(48, 'a'), rec2 = std::string(47, '0') + "1";
  std::string script =
      "new\n"
      "new\n"
      "write 1 " + rec1 + "\n"
      "write 2 " + rec2 + "\n"
      "add 1 1 41\n"           // "A"
      "add 1 2 4142\n"         // "AB"
      "add 2 2 78\n"
      "add 2 1 78\n"           // duplicate text, other record: fine
      "add 1 3 41\n"           // duplicate key
      "add 1 3 4142434445\n"   // longer than 4
      "add 0 3 41\n"           // no key 0
      "find 1 4142\n"
      "find 2 78\n"            // the smallest record of the equal keys
      "find 1 4143\n"
      "\n"                     // ignored
      "del 1 9 41\n"           // record number ignored without duplicates
      "del 1 1 41\n"
      "read 2\n"
      "write 0 " + rec1 + "\n"
      "write 1 abc\n"          // odd hex
      "write 1 " + rec1 + "00\n"  // not one record
      "find 1 zz\n"
      "add 1 -5 41\n"
      "bogus\n"
      "flush\n"
      "free 1\n"
      "new\n";
  Result r = Tool({"exec", "F"}, script);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Blank lines produce no output. The last "new" returns 1 again because "free 1" has just
  // released that record.
  std::vector<std::string> expected = {
      "ok 1", "ok 2", "ok", "ok", "ok", "ok", "ok", "ok",
      "err 10230", "err 10125", "err 10164",
      "ok 2", "ok 1", "err 10200",
      "ok", "err 10220",
      "ok " + rec2, "err 10130",
      "err usage", "err usage", "err usage", "err usage", "err usage",
      "ok", "ok", "ok 1",
  };
  EXPECT_EQ(Lines(r.out), expected);
  // The fileblock was closed cleanly: check is sound and the keys are there.
  Result c = Tool({"check", "F"});
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  // "41" was deleted, so key 1 keeps only record 2's "4142". Key 2 lists both "78" entries ordered
  // by record number.
  Result k = Tool({"keys", "F", "1"});
  EXPECT_EQ(k.out, "2\t4142\n");
  k = Tool({"keys", "F", "2"});
  EXPECT_EQ(k.out, "1\t78\n2\t78\n");
}

TEST_F(IsamtoolTest, ExecAnswersEachLineAsSoonAsItIsDone) {
  ASSERT_EQ(Tool({"create", "F", "--reclen", "22", "--key", "8"}).exit_code, 0);
  // Each answer is read before the next line is sent, so exec must write each result out as soon
  // as that line is done, not only at exit.
  testing_support::ChildProcess t(kTool, {"exec", "F"}, Cwd());
  t.WriteLine("add 1 7 6b6579");
  EXPECT_EQ(t.ReadLine(), "ok");
  t.WriteLine("find 1 6b6579");
  EXPECT_EQ(t.ReadLine(), "ok 7");
  t.WriteLine("nonsense");
  EXPECT_EQ(t.ReadLine(), "err usage");
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_EQ(Tool({"keys", "F", "1"}).out, "7\t6b6579\n");
}

TEST_F(IsamtoolTest, ExecRefusesADialogFileInUseByWorkstations) {
  CopyFixture("tree", {"TREE.DAT", "TREE.IX"});
  // TREE has 2 keys: slots of (2 + 1) div 8 + 1 = 1 byte. Tag 2000 at offset 1.
  std::string area = std::string("\0\xd0\x07", 3) + std::string(6, '\0');  // slots 0..5
  WriteFile(dir / "TREE.DIA", area);
  auto before = Snapshot(dir);
  Result r = Tool({"exec", "TREE"}, "add 1 99 41\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("TREE"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(dir), before);
  // A one-slot area is what single-user mode leaves behind: accepted.
  WriteFile(dir / "TREE.DIA", std::string("\0\xd0\x07\0", 4));
  r = Tool({"exec", "TREE"}, "find 1 30\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok 288\n");
}

// The folder is given as an absolute path, as a relative path with a dot in the folder name, and
// as a name with a .DAT extension. Each form must reach the same two files.
TEST_F(IsamtoolTest, NamesWithAFolderOpenTheBareNameThere) {
  fs::create_directory(dir / "tmp.Ab12");
  Result r = Tool({"create", (dir / "tmp.Ab12/ICFILE01").string(), "--reclen", "30", "--key", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "tmp.Ab12/ICFILE01.DAT"));
  EXPECT_TRUE(fs::exists(dir / "tmp.Ab12/ICFILE01.IX"));
  r = Tool({"exec", "tmp.Ab12/ICFILE01"}, "add 1 1 61\n");
  EXPECT_EQ(r.out, "ok\n");
  r = Tool({"keys", (dir / "tmp.Ab12/ICFILE01").string(), "1"});
  EXPECT_EQ(r.out, "1\t61\n");
  r = Tool({"check", "tmp.Ab12/ICFILE01.DAT"});  // an extension is replaced
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
