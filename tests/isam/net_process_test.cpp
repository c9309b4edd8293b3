// Several workstations on one fileblock in net mode, each a process: locked
// changes under contention, read locks against the fileblock lock, and
// save-mode operations killed at every write and rolled back at the next
// open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "isam/engine.h"
#include "base/os_fault.h"
#include "isam/verify.h"
#include "tests/isam/proc_support.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"

namespace isam {
namespace {

using testing_support::ChildProcess;
using proc_support::Key;
using testing_support::ScratchDir;

const std::string kChild = NET_CHILD;

using Entries = std::vector<std::pair<std::int32_t, std::string>>;

Entries Walk(FileblockRef fb, std::uint16_t key) {
  Entries e;
  WalkKey(fb, key, [&](std::int32_t r, const std::string& k) {
    e.emplace_back(r, k);
    return true;
  });
  return e;
}

// Creates NAME in `dir`: record length 32, key 1 (12 characters, unique),
// key 2 (4 characters, duplicates), `records` zero records.
void MakeFileblock(const std::string& path, int records) {
  ASSERT_EQ(StartEngine(kSingleUser, 16), 16);
  KeyTable keys;
  keys.keys[0] = {12, false};
  keys.keys[1] = {4, true};
  CreateFileblock(path, 32, 2, keys);
  ASSERT_TRUE(EngineOk) << EngineError;
  FileblockRef fb = nullptr;
  OpenFileblock(fb, path, {});
  ASSERT_TRUE(EngineOk) << EngineError;
  std::vector<char> zero(32, 0);
  for (int i = 0; i < records; ++i) {
    std::int32_t r = 0;
    NewRecord(fb, r);
    ASSERT_TRUE(EngineOk) << EngineError;
    WriteRecord(fb, r, zero.data());
  }
  if (records > 0) {
    AddKey(fb, 1, 1, "SEED");  // a root page for the finds to read
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  CloseFileblock(fb);
  ASSERT_TRUE(EngineOk) << EngineError;
  StopEngine();
}

class NetProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    name_ = dir_ / "NETFB";
    MakeFileblock(name_, 8);
  }
  void TearDown() override {
    if (fb_ != nullptr) CloseFileblock(fb_);
    StopEngine();
  }
  void OpenNet() {
    ASSERT_EQ(StartEngine(kNetMode, 32), 32);
    OpenFileblock(fb_, name_, {.net = true});
    ASSERT_TRUE(EngineOk) << EngineError;
  }

  ScratchDir dir_;
  std::string name_;
  FileblockRef fb_ = nullptr;
};

TEST_F(NetProcesses, WorkersChangingOneFileblockSeeEachOtherAndLoseNothing) {
  const int workers = 3;
  const int iterations = std::getenv("CHGMST_SOAK") ? 20000 : 1000;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int id = 1; id <= workers; ++id) {
    children.push_back(std::make_unique<ChildProcess>(
        kChild, std::vector<std::string>{"worker", dir_.path(), "NETFB", std::to_string(id),
                                         std::to_string(iterations), std::to_string(workers)}));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& c : children) ASSERT_TRUE(c->WaitForOutput("ready\n")) << c->Output();
  std::ofstream(dir_ / "GO").put('1');
  long seen = 0, conflicts = 0, waits = 0;
  for (auto& c : children) {
    EXPECT_EQ(c->Wait(), 0) << c->Output();
    long n = 0, k = 0, w = 0;
    if (std::sscanf(c->Output().c_str(), "ready\nseen %ld conflicts %ld waits %ld", &n, &k, &w) == 3) {
      seen += n;
      conflicts += k;
      waits += w;
    }
  }
  // Each worker looked at the others after every step.
  EXPECT_GT(seen, 0);
  std::printf("workers: %ld changes of others seen, %ld waits for a lock, %ld lock conflicts retried\n",
              seen, waits, conflicts);

  OpenNet();
  EXPECT_EQ(CheckFileblock(fb_), std::vector<std::string>{});
  std::vector<char> rec(32);
  ReadRecord(fb_, 1, rec.data());
  ASSERT_TRUE(EngineOk);
  std::int32_t counter;
  std::memcpy(&counter, rec.data() + 8, 4);
  EXPECT_EQ(counter, workers * iterations) << "a counter update was lost";

  // Exactly the keys each worker left, in key order.
  std::set<std::pair<std::string, std::int32_t>> want1;
  std::set<std::pair<std::string, std::int32_t>> want2;
  want1.insert({"SEED", 1});
  for (int id = 1; id <= workers; ++id) {
    for (int i = 1; i <= iterations; ++i) {
      const bool deleted = i % 4 == 2 && i + 2 <= iterations;
      if (deleted) continue;
      char b[16];
      std::snprintf(b, sizeof b, "W%d-%05d", id, i);
      want1.insert({b, 1 + id});
      want2.insert({std::string(1, static_cast<char>('a' + i % 7)), id * 100000 + i});
    }
  }
  Entries got1 = Walk(fb_, 1);
  Entries got2 = Walk(fb_, 2);
  std::set<std::pair<std::string, std::int32_t>> have1, have2;
  for (auto& [r, k] : got1) have1.insert({k, r});
  for (auto& [r, k] : got2) have2.insert({k, r});
  EXPECT_EQ(got1.size(), want1.size());
  EXPECT_TRUE(have1 == want1);
  EXPECT_TRUE(have2 == want2);
  EXPECT_TRUE(std::is_sorted(got1.begin(), got1.end(),
                             [](auto& a, auto& b) { return a.second < b.second; }));
}

TEST_F(NetProcesses, ReaderHoldingItsReadLockMakesTheFileblockLockFail) {
  ChildProcess reader(kChild, {"slowread", dir_.path(), "NETFB", "NOKEY", "3000"});
  ASSERT_TRUE(reader.WaitForOutput("R\n")) << reader.Output();
  // The wait is virtual: every try fails while the reader sits in its find.
  FaultOs os;
  os.UseVirtualClock();
  ScopedOs scoped(&os);
  OpenNet();
  LockFileblock(fb_);
  EXPECT_EQ(EngineError, 10330);
  EXPECT_FALSE(IsFileblockLocked(fb_));
  EXPECT_GE(os.SleptMs(), 3000u);
  // Readers do not block each other.
  std::int32_t r = 0;
  FindKey(fb_, 1, r, "SEED");
  EXPECT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(r, 1);
  EXPECT_EQ(reader.Wait(), 0);
  EXPECT_NE(reader.Output().find("find 10200"), std::string::npos) << reader.Output();
  LockFileblock(fb_);
  EXPECT_TRUE(EngineOk) << EngineError;
  UnlockFileblock(fb_);
}

TEST_F(NetProcesses, WriterHoldingTheFileblockLockMakesAReaderWait) {
  // Real time: the writer adds its key 100 ms after it took the lock; the
  // reader's find waits for the unlock and then finds the key.
  OpenNet();
  ChildProcess writer(kChild, {"holdlock", dir_.path(), "NETFB", "100", "LATE"});
  ASSERT_TRUE(writer.WaitForOutput("L\n")) << writer.Output();
  std::int32_t r = 0;
  FindKey(fb_, 1, r, "LATE");
  EXPECT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(r, 1);
  EXPECT_EQ(writer.Wait(), 0);
}

TEST_F(NetProcesses, ReaderGivesUpOnAWriterThatKeepsTheLock) {
  OpenNet();  // before the writer: its lock also holds off opens
  ChildProcess writer(kChild, {"holdlock", dir_.path(), "NETFB", "3000", "LATE"});
  ASSERT_TRUE(writer.WaitForOutput("L\n")) << writer.Output();
  FaultOs os;
  os.UseVirtualClock();
  ScopedOs scoped(&os);
  std::int32_t r = 0;
  FindKey(fb_, 1, r, "LATE");
  EXPECT_EQ(EngineError, 10399);
  EXPECT_EQ(ErrorClass(), 2);
  std::vector<char> rec(32);
  ReadRecord(fb_, 1, rec.data());
  EXPECT_EQ(EngineError, 10399);
  LockFileblock(fb_);
  EXPECT_EQ(EngineError, 10330);
  // Opening waits for the open mutex, which lies inside the writer's lock.
  FileblockRef other = nullptr;
  OpenFileblock(other, name_, {.net = true});
  EXPECT_EQ(EngineError, 10355);
  EXPECT_EQ(other, nullptr);
}

// ---- save mode: killed at every write --------------------------------------

// A tree of key 1 (unique) of the even keys K(0), K(2), ..., K(2n - 2),
// without the first `prune` of them, so that the next operation splits or
// merges pages.
void FillTree(const std::string& path, int n, int prune) {
  ASSERT_EQ(StartEngine(kSingleUser, 16), 16);
  FileblockRef fb = nullptr;
  OpenFileblock(fb, path, {});
  ASSERT_TRUE(EngineOk) << EngineError;
  for (int i = 0; i < n; ++i) {
    AddKey(fb, 1, i + 1, Key(i * 2));
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  for (int i = 0; i < prune; ++i) {
    DeleteKey(fb, 1, 0, Key(i * 2));
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  CloseFileblock(fb);
  StopEngine();
}

struct KillCase {
  const char* what;
  const char* mode;  // single | net
  bool add;
  int tree;                 // keys added to the tree before
  int prune;                // of which the first ones deleted again
  std::vector<int> keys;    // the operation's keys (Key(i))
  int height_change;        // of key 1's tree, by the operation
  int pages_change;         // pages in use, by the operation
};

Entries Snapshot(const std::string& path, bool net, std::vector<std::string>* problems) {
  StartEngine(net ? kNetMode : kSingleUser, 16);
  FileblockRef fb = nullptr;
  OpenFileblock(fb, path, {.net = net});
  EXPECT_TRUE(EngineOk) << EngineError;
  if (!EngineOk) {
    StopEngine();
    return {};
  }
  Entries e = Walk(fb, 1);
  if (problems) *problems = CheckFileblock(fb);
  CloseFileblock(fb);
  StopEngine();
  return e;
}

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.what; }

class SaveModeKill : public ::testing::TestWithParam<KillCase> {};

TEST_P(SaveModeKill, ReopenRollsBackToTheStateBeforeTheOperation) {
  const KillCase& c = GetParam();
  ScratchDir dir;
  const std::string base = dir / "BASE";
  MakeFileblock(base, 0);
  FillTree(base, c.tree, c.prune);
  std::string keys;
  for (int k : c.keys) keys += (keys.empty() ? "" : ";") + Key(k);

  const Entries before = Snapshot(base, false, nullptr);
  ASSERT_EQ(before.size(), static_cast<std::size_t>(c.tree - c.prune));
  // The operation does what the case says: split up to a new root, or merge
  // away the root.
  {
    ScratchDir probe;
    for (const char* ext : {".DAT", ".IX"}) std::filesystem::copy_file(base + ext, probe / (std::string("FB") + ext));
    StartEngine(kSingleUser, 16);
    FileblockRef fb = nullptr;
    OpenFileblock(fb, probe / "FB", {});
    ASSERT_TRUE(EngineOk);
    FileStat st0, st1;
    GetFileStat(fb, st0);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      if (c.add) {
        AddKey(fb, 1, static_cast<std::int32_t>(i + 1), Key(c.keys[i]));
      } else {
        DeleteKey(fb, 1, 0, Key(c.keys[i]));
      }
      ASSERT_TRUE(EngineOk) << EngineError;
    }
    GetFileStat(fb, st1);
    EXPECT_EQ(st1.keys[0].height - st0.keys[0].height, c.height_change) << c.what;
    EXPECT_EQ(st1.keys[0].pages_in_use - st0.keys[0].pages_in_use, c.pages_change) << c.what;
    CloseFileblock(fb);
    StopEngine();
  }
  int killed = 0;
  for (int torn = 0; torn <= 1; ++torn) {
    for (int n = 1;; ++n) {
      ScratchDir run;
      for (const char* ext : {".DAT", ".IX"})
        std::filesystem::copy_file(base + ext, run / (std::string("FB") + ext));
      ChildProcess child(kChild, {"kill", run.path(), "FB", c.mode, c.add ? "add" : "del", keys,
                           std::to_string(n), std::to_string(torn)});
      const int code = child.Wait();
      if (code == 0) break;  // the operations ended before write n
      ASSERT_EQ(code, testing_support::kKilledExitCode) << c.what << " write " << n << ": " << child.Output();
      ++killed;
      std::vector<std::string> problems;
      const Entries after = Snapshot(run / "FB", std::string(c.mode) == "net", &problems);
      // A single operation: killed inside it, the index is as before.
      EXPECT_TRUE(after == before) << c.what << ": killed at write " << n << (torn ? " (torn)" : "")
                                   << ", " << after.size() << " entries";
      EXPECT_EQ(problems, std::vector<std::string>{}) << c.what << " write " << n;
      ASSERT_LT(n, 400) << "the operation never ends";
    }
  }
  EXPECT_GT(killed, 4) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    SplitsAndMerges, SaveModeKill,
    ::testing::Values(
        KillCase{"add splitting the root leaf", "single", true, 62, 0, {63}, 1, 2},
        KillCase{"add splitting a full leaf", "single", true, 1953, 0, {3}, 0, 1},
        KillCase{"add splitting up to a new root", "single", true, 3968, 0, {7937}, 1, 3},
        KillCase{"delete borrowing from a neighbour", "single", false, 124, 30, {60}, 0, 0},
        KillCase{"delete merging the last two leaves", "single", false, 124, 61, {122}, -1, -2},
        KillCase{"net: add splitting a full leaf", "net", true, 1953, 0, {3}, 0, 1},
        KillCase{"net: delete merging the last two leaves", "net", false, 124, 61, {122}, -1, -2}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
      std::string s = info.param.what;
      std::string out;
      for (char ch : s) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return out;
    });

}  // namespace
}  // namespace isam
