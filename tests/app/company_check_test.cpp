// chgmst-cli --check and --rebuild on the independent fixture company and
// on damaged copies of it; the report and the demo never written over other
// files; and the window's offer to rebuild a damaged index at start-up.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "access/myfiler.h"
#include "app/company_check.h"
#include "app/program.h"
#include "app_test_util.h"
#include "cli_runner.h"
#include "config/myconfig.h"
#include "datafiles/arfile.h"
#include "datafiles/invfile.h"
#include "index_reader.h"
#include "isam/engine.h"
#include "isam/net_area.h"
#include "base/os.h"
#include "base/os_fault.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"
#include "tests/support/scripted_ui.h"
#include "ui/program_end.h"

namespace {

namespace fs = std::filesystem;
using apptest::ReadFile;
using apptest::WriteFile;

// Record lengths used to cut a data file into records: record r is the `length` bytes starting at
// r * length.
constexpr std::size_t kProduct = datafiles::product::kRecordLength;
constexpr std::size_t kCustomer = datafiles::customer::kRecordLength;
const std::vector<int> kProductKeys = apptest::KeyLengths(datafiles::kICFile01);
const std::vector<int> kCustomerKeys = apptest::KeyLengths(datafiles::kARFile01);

// Maps each entry of `dir` (not recursing) to its bytes, or to "link to <target>" for a symbolic
// link. Comparing two snapshots therefore shows a file added, removed, changed or pointed
// elsewhere. is_directory follows links, so a link to a folder is kept as a link and only real
// subfolders are skipped.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_directory() && !e.is_symlink()) continue;
    const std::string name = e.path().filename().string();
    if (name == "cli.out" || name == "cli.err") continue;  // the runner's own
    files[e.path().filename().string()] =
        e.is_symlink() ? "link to " + fs::read_symlink(e.path()).string() : ReadFile(e.path().string());
  }
  return files;
}

// Reads the whole file, replaces one byte and writes it back. at() throws std::out_of_range for an
// offset past the end, so the file is never lengthened.
void PutByte(const std::string& path, std::size_t at, char value) {
  std::string bytes = ReadFile(path);
  bytes.at(at) = value;
  WriteFile(path, bytes);
}

void Put32(const std::string& path, std::size_t at, std::int32_t v) {
  std::string bytes = ReadFile(path);
  // Writes v little-endian: byte i gets bits 8i..8i+7, so 9999 (0x270F) becomes 0F 27 00 00.
  for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
  WriteFile(path, bytes);
}

// The index entries the expectation files list (uint32 key count; per key
// a uint32 count and entries of length byte, key bytes, int32 record).
std::vector<std::vector<apptest::IndexEntry>> ExpectedEntries(const std::string& path) {
  const std::string want = ReadFile(path);
  // The first int32 is the number of keys; one entry list is made per key and filled in order.
  std::vector<std::vector<apptest::IndexEntry>> keys(static_cast<std::size_t>(apptest::I32(want, 0)));
  std::size_t at = 4;
  for (auto& entries : keys) {
    const std::uint32_t count = static_cast<std::uint32_t>(apptest::I32(want, at));
    at += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      apptest::IndexEntry e;
      // The length byte is read unsigned, so a key can be 0..255 bytes. An entry takes 1 + len + 4
      // bytes; a 7-byte key moves `at` on by 12.
      const std::size_t len = static_cast<unsigned char>(want[at]);
      e.key = want.substr(at + 1, len);
      e.record = apptest::I32(want, at + 1 + len);
      at += 1 + len + 4;
      entries.push_back(e);
    }
  }
  return keys;
}

// Each test works on its own scratch copy of the fixture company's DATA folder. Fresh restores it
// between cases, and Cli runs chgmst-cli through the sandbox.
class CompanyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = std::string(CHGMST_FIXTURES_DIR) + "/company";
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without fixtures or
    // a built CLI.
    if (!fs::exists(fixture_ + "/DATA/ICFILE01.DAT")) GTEST_FAIL() << "no fixtures at " << fixture_;
    if (!fs::exists(apptest::CliPath())) GTEST_FAIL() << "chgmst-cli not built";
    data_ = scratch_.File("DATA");
    Fresh();
  }
  void Fresh() {
    // The folder is removed first, so files that an earlier case created or damaged do not survive
    // the copy.
    fs::remove_all(data_);
    apptest::CopyFolder(fixture_ + "/DATA", data_);
  }
  apptest::CliResult Cli(std::vector<std::string> args) { return sandbox_.Run(args); }
  // The tests expect exit code 0 when every file agrees and 24 when any problem is listed.
  apptest::CliResult Check() { return Cli({"--company", data_, "--check"}); }
  std::string File(const std::string& name) const { return data_ + "/" + name; }

  // Record `r` of a data file, and the entries of one key.
  std::string Record(const std::string& name, std::size_t length, std::int32_t r) {
    // A record is cut from the .DAT bytes at r * length.
    return ReadFile(File(name + ".DAT")).substr(static_cast<std::size_t>(r) * length, length);
  }
  std::vector<apptest::IndexEntry> Entries(const std::string& name, const std::vector<int>& keys,
                                           std::size_t key) {
    // ReadIndex returns one tree per key, and keys are numbered from 1. An empty `problem` means
    // the tree parsed. EXPECT rather than ASSERT lets the entries be returned anyway.
    const auto trees = apptest::ReadIndex(ReadFile(File(name + ".IX")), keys);
    EXPECT_EQ(trees[key - 1].problem, "") << name;
    return trees[key - 1].entries;
  }

  // Changes one index through the engine, as another workstation would.
  template <typename Edit>
  void EditIndex(const std::string& name, Edit edit) {
    // The engine opens files by name in the current directory, so the test switches to data_ and
    // switches back afterwards.
    const std::string back = isam::CurrentOs().CurrentDirectory();
    ASSERT_EQ(isam::CurrentOs().SetCurrentDirectory(data_), 0);
    ASSERT_GT(isam::StartEngine(isam::kNetMode, 64), 0);
    isam::FileblockRef fb = nullptr;
    isam::OpenFileblock(fb, name, {.net = true});
    ASSERT_TRUE(isam::EngineOk) << isam::EngineError;
    // The edit is done under the fileblock lock, the path a real workstation's change takes.
    isam::LockFileblock(fb);
    edit(fb);
    isam::UnlockFileblock(fb);
    isam::CloseFileblock(fb);
    isam::StopEngine();
    isam::CurrentOs().SetCurrentDirectory(back);
  }

  std::string fixture_;
  apptest::ScratchDir scratch_;
  // Declared after scratch_, so scratch_ already exists when the sandbox is built from its path.
  apptest::CliSandbox sandbox_{scratch_.path()};
  std::string data_;
};

// Each case starts from a fresh copy, applies its damage and checks three things: the exit code,
// that every listed line appears, and that no file changed.
TEST_F(CompanyCheckTest, ChecksEveryFileWithoutWritingAByte) {
  // ICFILE01 record 9 is product P791375; ARFILE01's first two customers.
  const auto customers = Entries("ARFILE01", kCustomerKeys, 1);
  // The swapped-entry case needs two distinct customers.
  ASSERT_GE(customers.size(), 2u);
  const apptest::IndexEntry c1 = customers[0], c2 = customers[1];
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<std::string> lines;  // each a prefix of one output line
  } cases[] = {
      {"sound, with a journal and areas of every kind", [] {}, {}},
      {"a missing entry",
       [&] {
         // Key 2 is built from record 9's own bytes, and only that entry is removed. The record
         // stays in the file but has no entry, so the check reports key 2 of record 9.
         const std::string key2 = datafiles::BuildProductKey(Record("ICFILE01", kProduct, 9), 2);
         EditIndex("ICFILE01", [&](isam::FileblockRef fb) { isam::DeleteKey(fb, 2, 9, key2); });
       },
       {"ICFILE01\t2\t9\tP791375\tno index entry for the record's key"}},
      {"an entry that points at another record",
       [&] {
         // c1's entry is removed and its key is added again pointing at c2's record. Two lines
         // follow: c1's record has no entry, and c2's record carries an entry whose key it does
         // not build.
         EditIndex("ARFILE01", [&](isam::FileblockRef fb) {
           isam::DeleteKey(fb, 1, c1.record, c1.key);
           isam::AddKey(fb, 1, c2.record, c1.key);
         });
       },
       {"ARFILE01\t1\t" + std::to_string(c1.record) + "\t" + c1.key +
            "\tno index entry for the record's key",
        "ARFILE01\t1\t" + std::to_string(c2.record) + "\t" + c2.key + "\tindex entry '" + c1.key +
            "' does not match the record"}},
      {"a dirty mark", [&] { PutByte(File("ICFILE04.DAT"), 20, 1); },
       {"ICFILE04\t-\t-\t-\tdirty mark set"}},
      {"a journal that cannot be rolled back",
       [&] {
         // Two bytes near the start of the journal are overwritten, which the expected line shows
         // as ICFILE02 failing to open.
         PutByte(File("ICFILE02.DIA"), 1, 0x55);
         PutByte(File("ICFILE02.DIA"), 2, 0x55);
       },
       {"ICFILE02\t-\t-\t-\tcannot be opened: 10180"}},
      {"a broken free chain", [&] { Put32(File("ICFILE01.DAT"), 45 * kProduct, 9999); },
       {"ICFILE01\t-\t-\t-\tdata file: free chain: link to record 9999 outside 1..155",
        "ICFILE01\t-\t-\t-\trecords not compared with the index: 10170"}},
  };
  // The free-chain case writes 9999 into the first four bytes of record 45. The expected lines
  // show the check reports the bad link and then stops comparing ICFILE01 with its index.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.damage();
    const auto before = Snapshot(data_);
    const apptest::CliResult r = Check();
    // Any case with expected lines must end with 24.
    EXPECT_EQ(r.exit_code, c.lines.empty() ? 0 : 24) << r.out << r.err;
    for (const std::string& line : c.lines) {
      // Putting "\n" before both the output and the line makes each expected line match only at
      // the start of an output line, the first line included.
      EXPECT_NE(("\n" + r.out).find("\n" + line), std::string::npos) << line << "\n" << r.out;
    }
    if (c.lines.empty()) {
      // A sound company gives exactly one summary line.
      EXPECT_EQ(r.out, "checked 13 data files: all agree\n");
    }
    // The check must leave every byte as it was, even when it finds damage.
    EXPECT_EQ(Snapshot(data_), before) << "the check changed a file";
  }
}

// While this process holds ICFILE04's lock, a set mark looks like a change in progress and is not
// reported. Once the lock is released, with the file still open, the same mark is reported.
TEST_F(CompanyCheckTest, AMarkSetWhileAWorkstationHoldsTheLockIsNotReported) {
  // A workstation in the middle of a change: its lock held, its mark set.
  const std::string back = isam::CurrentOs().CurrentDirectory();
  ASSERT_EQ(isam::CurrentOs().SetCurrentDirectory(data_), 0);
  ASSERT_GT(isam::StartEngine(isam::kNetMode, 64), 0);
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "ICFILE04", {.net = true});
  ASSERT_TRUE(isam::EngineOk);
  isam::LockFileblock(fb);
  ASSERT_TRUE(isam::EngineOk);
  // The mark is set only after the lock is taken, as a workstation part way through a change would
  // leave it.
  PutByte(File("ICFILE04.DAT"), 20, 1);
  const apptest::CliResult busy = Check();
  // Released but not closed: the mark now stands with no lock behind it.
  isam::UnlockFileblock(fb);
  // It never finished: now the mark stands while nobody changes the file.
  const apptest::CliResult rest = Check();
  isam::CloseFileblock(fb);
  isam::StopEngine();
  isam::CurrentOs().SetCurrentDirectory(back);
  EXPECT_EQ(busy.exit_code, 0) << busy.out;
  EXPECT_EQ(rest.exit_code, 24) << rest.out;
  EXPECT_NE(rest.out.find("ICFILE04\t-\t-\t-\tdirty mark set"), std::string::npos) << rest.out;
}

// Windows' locks are mandatory: a record another workstation has locked
// cannot be read (error 33, status 10397). The check reads it again, as a
// lock is waited for; a lock held for longer than the engine waits for a
// fileblock lock is reported as what stopped the comparison. (Mandatory
// locks here and under Wine, which does not enforce them, through the
// layer that refuses such reads as Windows does.)
TEST_F(CompanyCheckTest, ARecordAnotherWorkstationHoldsLockedIsReadOnceItIsFree) {
  // Sleeps without waiting; the holder lets go at a chosen sleep.
  class ReleasingOs : public isam::MandatoryLockOs {
   public:
    using MandatoryLockOs::MandatoryLockOs;
    std::function<void()> on_sleep;
    // The hook runs before each sleep, so the test can make the holder let go during the check's
    // nth wait.
    void SleepMs(unsigned ms) override {
      if (on_sleep) on_sleep();
      MandatoryLockOs::SleepMs(ms);
    }
  };
  const std::string back = isam::CurrentOs().CurrentDirectory();
  ASSERT_EQ(isam::CurrentOs().SetCurrentDirectory(data_), 0);
  // With 3 the holder releases at the third sleep. With -1, ++sleeps starts at 1 and never
  // matches, so the lock is held throughout.
  for (const int release_at : {3, -1}) {
    SCOPED_TRACE(release_at < 0 ? "held throughout" : "let go at the third try");
    testing_support::ChildOptions in_data;
    in_data.cwd = data_;
    // The child locks record 9 of ICFILE01. Waiting for "locked" makes sure the lock is held
    // before the check starts.
    testing_support::ChildProcess holder(ACCESS_LOCK_HOLDER, {"ICFILE01", "record", "9"}, in_data);
    ASSERT_EQ(holder.ReadLine(), "locked") << holder.Errors();
    isam::FaultOs clock;
    clock.UseVirtualClock();
    // Reads of locked ranges are refused through `windows`, while its sleeps pass to the virtual
    // clock.
    ReleasingOs windows(&clock);
    int sleeps = 0;
    windows.on_sleep = [&] {
      if (++sleeps != release_at) return;
      holder.WriteLine("release");
      // Waiting for "released" makes sure the check's next read finds the record free.
      EXPECT_EQ(holder.ReadLine(), "released");
    };
    // From here on, the check's file access goes through `windows`.
    isam::ScopedOs use(&windows);
    const app::FileblockCheck check = app::CheckCompanyFileblock("ICFILE01", 0);
    // At least one refusal proves the check really met the lock.
    EXPECT_GE(windows.Refused(), 1) << "the record was read through the lock";
    if (release_at > 0) {
      EXPECT_TRUE(check.sound()) << check.problems.front().text;
      // The sleep count equal to release_at shows the check stopped retrying once the record was
      // free.
      EXPECT_EQ(sleeps, release_at);
    } else {
      ASSERT_EQ(check.problems.size(), 1u);
      // rfind(prefix, 0) == 0 is a starts-with test.
      EXPECT_EQ(check.problems[0].text.rfind("records not compared with the index: 10397 ", 0), 0u)
          << check.problems[0].text;
      // Both reads waited as long as for a fileblock lock.
      EXPECT_GE(clock.SleptMs(), 2u * isam::kLockLongMs);
    }
  }
  // Returns to the directory in use before the loop.
  isam::CurrentOs().SetCurrentDirectory(back);
}

TEST_F(CompanyCheckTest, RebuildGivesTheIndexesOfTheRecordsAfterAnImportRun) {
  // The import changes records first, so the rebuild has to index the records as they stand after
  // the run.
  const apptest::CliResult run = Cli({"--company", data_, "--ic", fixture_ + "/expect/ic_import.txt",
                                      "--ar", fixture_ + "/expect/ar_import.txt"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Damage of every kind the check finds: an index that cannot be read, a
  // dirty mark, a lost entry.
  WriteFile(File("ICFILE01.IX"), std::string(500, '\xEE'));
  // Dirty mark on ICFILE01, on top of its unreadable index.
  PutByte(File("ICFILE01.DAT"), 20, 1);
  // customers[3] assumes key 2 lists at least four entries.
  const auto customers = Entries("ARFILE01", kCustomerKeys, 2);
  EditIndex("ARFILE01", [&](isam::FileblockRef fb) {
    isam::DeleteKey(fb, 2, customers[3].record, customers[3].key);
  });
  // Copies start at record 1. The first record-length block holds byte 20, which the rebuild is
  // expected to clear, so it is checked on its own.
  const std::string products = ReadFile(File("ICFILE01.DAT")).substr(kProduct);
  const std::string customer_records = ReadFile(File("ARFILE01.DAT")).substr(kCustomer);
  // Confirms the check sees the damage before the rebuild.
  EXPECT_EQ(Check().exit_code, 24);

  const apptest::CliResult r = Cli({"--company", data_, "--rebuild"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The counts of records in use the rebuild reports for each file.
  EXPECT_NE(r.out.find("ICFILE01\trebuilt: 150 records in use"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ARFILE01\trebuilt: 50 records in use"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(File("ICFILE01.DAT")).substr(kProduct), products);
  EXPECT_EQ(ReadFile(File("ARFILE01.DAT")).substr(kCustomer), customer_records);
  EXPECT_EQ(ReadFile(File("ICFILE01.DAT"))[20], 0);
  const std::string expected = fixture_ + "/expect/expected/";
  const auto want_products = ExpectedEntries(expected + "ICFILE01.entries");
  const auto want_customers = ExpectedEntries(expected + "ARFILE01.entries");
  for (std::size_t k = 0; k < want_products.size(); ++k) {
    // Each key's entries are compared in full, in order, with the expectation file.
    EXPECT_TRUE(Entries("ICFILE01", kProductKeys, k + 1) == want_products[k]) << "ICFILE01 key " << k + 1;
  }
  for (std::size_t k = 0; k < want_customers.size(); ++k) {
    EXPECT_TRUE(Entries("ARFILE01", kCustomerKeys, k + 1) == want_customers[k]) << "ARFILE01 key " << k + 1;
  }
  const apptest::CliResult after = Check();
  EXPECT_EQ(after.exit_code, 0) << after.out;
  // And the company works again.
  WriteFile(scratch_.File("ic.txt"), "P791375,NEWVENDOR,,,,\n");
  EXPECT_EQ(Cli({"--company", data_, "--ic", scratch_.File("ic.txt")}).exit_code, 0);
  EXPECT_EQ(Check().exit_code, 0);
}

// A refused rebuild must give its exit code and message and leave every file as it was. The tests
// expect 25 for damage the rebuild will not mend and 2 for bad arguments.
TEST_F(CompanyCheckTest, RebuildRefusesWhatItCannotMend) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  } cases[] = {
      {"a broken free chain", [&] { Put32(File("ICFILE01.DAT"), 45 * kProduct, 9999); },
       {"--rebuild"}, 25, "ICFILE01\tnot rebuilt: the free chain of ICFILE01.DAT is broken"},
      {"a file without key builders", [&] { PutByte(File("ICFILE04.DAT"), 20, 1); },
       {"--rebuild"}, 25, "ICFILE04\tnot rebuilt: the program has no key builders for it"},
      {"a name that is no data file", [] {}, {"--rebuild=ICFILE99"}, 2, ""},
      {"with import files", [] {}, {"--rebuild", "--ic", "x.txt"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.damage();
    const auto before = Snapshot(data_);
    std::vector<std::string> args{"--company", data_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const apptest::CliResult r = Cli(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(Snapshot(data_), before);
  }

  // In use by a workstation: refused, nothing changed.
  Fresh();
  const auto before = Snapshot(data_);
  const std::string back = isam::CurrentOs().CurrentDirectory();
  ASSERT_EQ(isam::CurrentOs().SetCurrentDirectory(data_), 0);
  ASSERT_GT(isam::StartEngine(isam::kNetMode, 64), 0);
  isam::FileblockRef fb = nullptr;
  // A read-only, lock-free open by another user is enough for the rebuild to report ARFILE01 as in
  // use.
  isam::OpenFileblock(fb, "ARFILE01",
                      {.read_only = true, .lock_free_read_only = true, .net = true});
  ASSERT_TRUE(isam::EngineOk);
  // The name is given in lower case; the expected line shows it in capitals.
  const apptest::CliResult r = Cli({"--company", data_, "--rebuild=arfile01"});
  isam::CloseFileblock(fb);
  isam::StopEngine();
  isam::CurrentOs().SetCurrentDirectory(back);
  EXPECT_EQ(r.exit_code, 25);
  EXPECT_NE(r.out.find("ARFILE01\tnot rebuilt: ARFILE01 is in use"), std::string::npos) << r.out;
  EXPECT_EQ(Snapshot(data_), before);
}

// Two records that build the same value of key 1: the rebuild gives the entry to the lower record
// number and reports the other record.
TEST_F(CompanyCheckTest, AUniqueKeyThatTwoRecordsBuildStaysWithTheFirst) {
  const auto customers = Entries("ARFILE01", kCustomerKeys, 1);
  const apptest::IndexEntry first = customers[0], second = customers[1];
  const std::size_t holder = std::min(first.record, second.record);
  const std::size_t other = std::max(first.record, second.record);
  const std::string holder_code = holder == static_cast<std::size_t>(first.record) ? first.key : second.key;
  std::string dat = ReadFile(File("ARFILE01.DAT"));
  // Writes a length byte at offset 4 of record `other` and the holder's code from offset 5. With a
  // code of "C100", for example, byte 4 becomes 4 and bytes 5..8 become "C100", so `other` builds
  // the holder's key 1.
  dat[other * kCustomer + 4] = static_cast<char>(holder_code.size());
  dat.replace(other * kCustomer + 5, holder_code.size(), holder_code);
  WriteFile(File("ARFILE01.DAT"), dat);

  const apptest::CliResult r = Cli({"--company", data_, "--rebuild=ARFILE01"});
  // The clash is reported while the rebuild still succeeds.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string line = "ARFILE01\t1\t" + std::to_string(other) + "\t" + holder_code +
                           "\tthe record builds the key '" + holder_code + "' of record " +
                           std::to_string(holder) + ", which keeps it";
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  // The rebuild leaves the records from record 1 on untouched.
  EXPECT_EQ(ReadFile(File("ARFILE01.DAT")).substr(kCustomer), dat.substr(kCustomer));
  bool found = false;
  for (const auto& e : Entries("ARFILE01", kCustomerKeys, 1)) {
    if (e.key == holder_code) {
      EXPECT_EQ(static_cast<std::size_t>(e.record), holder);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  const apptest::CliResult check = Check();
  // Afterwards the check still reports `other` as lacking its key 1 entry.
  EXPECT_EQ(check.exit_code, 24);
  EXPECT_NE(check.out.find("ARFILE01\t1\t" + std::to_string(other)), std::string::npos) << check.out;
}

// A dirty mark on ARFILE01 stops an import start with 15. The error names 10010 and the --rebuild
// option, and the CLI asks no question.
TEST_F(CompanyCheckTest, AStartOnADamagedIndexNamesHowToRebuildIt) {
  PutByte(File("ARFILE01.DAT"), 20, 1);
  WriteFile(scratch_.File("ic.txt"), "P791375,V,,,,\n");
  const apptest::CliResult r = Cli({"--company", data_, "--ic", scratch_.File("ic.txt")});
  EXPECT_EQ(r.exit_code, 15) << r.err;
  EXPECT_NE(r.err.find("10010"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--rebuild=ARFILE01"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Question"), std::string::npos) << "chgmst-cli asks nothing: " << r.err;
}

// Each info file in turn is emptied. The start must stop with 19 and name the file, leaving it
// empty.
TEST_F(CompanyCheckTest, AnEmptyInfoFileStopsTheStartAndIsKept) {
  for (const char* name : {"BIINFO.DAT", "GLINFO.DAT", "ICINFO.DAT"}) {
    SCOPED_TRACE(name);
    Fresh();
    WriteFile(File(name), "");
    const auto before = Snapshot(data_);
    const apptest::CliResult r = Cli({"--company", data_});
    EXPECT_EQ(r.exit_code, 19) << r.err;
    EXPECT_NE(r.err.find(std::string(name) + " is damaged"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(File(name)), "");
    // at() throws if the file is gone, so this also checks it still exists.
    EXPECT_EQ(Snapshot(data_).at(name), before.at(name));
  }
}

TEST_F(CompanyCheckTest, OutputFilesNeverReplaceOtherFiles) {
  const std::string ic = scratch_.File("ic.txt");
  WriteFile(ic, "P791375,REPORTED,,,,\nNOSUCH,X,,,,\n");
  const std::string elsewhere = scratch_.File("precious.txt");
  WriteFile(elsewhere, "keep me");
  const std::string link = scratch_.File("link.txt");
  // Windows makes symbolic links only for administrators or in developer
  // mode (and Wine not at all): the case is left out there.
  std::error_code no_link;
  // The error_code overload returns the failure instead of throwing.
  fs::create_symlink(testing_support::TextPath(elsewhere), testing_support::TextPath(link), no_link);
  struct Case {
    const char* what;
    std::string target;
    const char* says;
  };
  std::vector<Case> cases = {
      {"the import file", ic, "is an import file"},
      {"the import file by another name", scratch_.path() + "/./ic.txt", "is an import file"},
      {"a data file of the company", File("ICFILE01.DAT"), "lies in the company folder"},
      {"a new file in the company folder", File("report.txt"), "lies in the company folder"},
      {"a folder that does not exist", scratch_.File("none/report.txt"), "does not exist"},
  };
#ifdef _WIN32
  // A name is the same file in any case.
  cases.push_back({"the import file in capitals", scratch_.File("IC.TXT"), "is an import file"});
#endif
  if (no_link) {
    std::printf("no symbolic link here (%s): that case is left out\n", no_link.message().c_str());
  } else {
    cases.push_back({"a symbolic link", link, "is a symbolic link"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto company = Snapshot(data_);
    const auto around = Snapshot(scratch_.path());
    // Every target is refused with 2, and neither the company nor the scratch folder gains or
    // changes a file, not even a partial report.
    const apptest::CliResult r = Cli({"--company", data_, "--ic", ic, "--report", c.target});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(data_), company);
    EXPECT_EQ(Snapshot(scratch_.path()), around);
  }
  // A report that is allowed replaces the file, and only when complete.
  const std::string report = scratch_.File("report.txt");
  // The old report is longer than the new one, so a write over it would leave trailing bytes
  // behind; the exact content check rules that out.
  WriteFile(report, "an old report that is longer than the new one ........................");
  const apptest::CliResult r = Cli({"--company", data_, "--ic", ic, "--report", report});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Fields: the import kind, the line number, the reason and the code.
  EXPECT_EQ(ReadFile(report), "ic\t2\tcode not found\tNOSUCH\n");
  EXPECT_FALSE(fs::exists(report + ".part"));
  EXPECT_EQ(ReadFile(elsewhere), "keep me");

  // The demo goes only into a new or empty folder.
  const auto around = Snapshot(scratch_.path());
  // The scratch folder already holds files, so the demo is refused there and nothing in it
  // changes.
  const apptest::CliResult demo = Cli({"--create-demo", scratch_.path()});
  EXPECT_EQ(demo.exit_code, 2);
  EXPECT_NE(demo.err.find("already holds files"), std::string::npos) << demo.err;
  EXPECT_EQ(Snapshot(scratch_.path()), around);
  fs::create_directory(scratch_.File("empty"));
  EXPECT_EQ(Cli({"--create-demo", scratch_.File("empty")}).exit_code, 0);
}

// The window: at start-up the damaged index is named and, answered Yes,
// rebuilt there and then; answered No, the start ends as before.
class RebuildOfferTest : public ::testing::Test {
 protected:
  // APPDATA and TEMP point into one scratch folder kept for the whole suite, so settings and
  // temporary files stay out of the user's folders.
  static void SetUpTestSuite() {
    env_ = new apptest::ScratchDir();
    testing_support::SetEnv("APPDATA", env_->path());
    testing_support::SetEnv("TEMP", env_->path());
    config::SettleFolders();
    config::ResetSettings();
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override { start_ = isam::CurrentOs().CurrentDirectory(); }
  void TearDown() override {
    // Closes what the start opened, removes the handler so later tests get no offer, and restores
    // the directory.
    app::CloseSequence();
    filer::SetDamagedIndexHandler(nullptr);
    isam::CurrentOs().SetCurrentDirectory(start_);
  }
  static apptest::ScratchDir* env_;
  apptest::ScratchDir scratch_;
  std::string start_;
};
apptest::ScratchDir* RebuildOfferTest::env_ = nullptr;

TEST_F(RebuildOfferTest, YesRebuildsAndTheStartGoesOn) {
  const std::string data = scratch_.File("DATA");
  apptest::CopyFolder(std::string(CHGMST_FIXTURES_DIR) + "/company/DATA", data);
  PutByte(data + "/ICFILE01.DAT", 20, 1);
  // No comes first: it leaves the mark, so Yes then meets the same damage.
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    testing_support::ScriptedUi ui;
    ui.QueueAnswer(ui::QuestionId::kRebuildIndex, yes);
    app::InstallDamagedIndexHandling(/*offer=*/true);
    config::chosen().directory = data;
    bool started = true;
    try {
      // A start that ends throws ProgramEnd. Answered No, it must end with kExitDataFile.
      app::StartCompany(data);
    } catch (const ui::ProgramEnd& end) {
      started = false;
      EXPECT_EQ(end.exit_code, app::kExitDataFile);
      isam::StopEngine();  // the program would have ended here
    }
    EXPECT_EQ(started, yes);
    ASSERT_EQ(ui.Questions().size(), 1u);
    EXPECT_NE(ui.Questions()[0].find("ICFILE01"), std::string::npos);
    const auto messages = ui.Messages();
    ASSERT_FALSE(messages.empty());
    // The first message names the rebuild option whatever the answer.
    EXPECT_NE(messages[0].find("--rebuild=ICFILE01"), std::string::npos) << messages[0];
    if (yes) {
      EXPECT_NE(messages.back().find("150 records"), std::string::npos) << messages.back();
      std::int32_t record = 0;
      // After the rebuild, key 1 must find P791375 at record 9.
      filer::FindRecord(datafiles::ICFile01, 1, record, "P791375");
      EXPECT_TRUE(filer::FilerSuccess);
      EXPECT_EQ(record, 9);
    }
    app::CloseSequence();
    isam::CurrentOs().SetCurrentDirectory(start_);
  }
  // Only the Yes run cleared the mark.
  EXPECT_EQ(ReadFile(data + "/ICFILE01.DAT")[20], 0);
}

}  // namespace
