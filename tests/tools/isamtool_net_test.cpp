// isamtool beside other workstations: the reading commands as lock-free
// net participants, check's report of the dialog file, and exec --net and
// --save with their fileblock and record locks.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Result = testing_support::ChildResult;

const std::string kTool = ISAMTOOL_PATH;
const std::string kCompany = std::string(CHGMST_FIXTURES_DIR) + "/company/DATA";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) m[testing_support::PathText(e.path().filename())] = ReadFile(e.path());
  return m;
}
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

class IsamtoolNetTest : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch_{"chgmst-tool"};
  fs::path dir;

  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir = testing_support::TextPath(scratch_.path());
  }
  testing_support::ChildOptions Cwd() const {
    testing_support::ChildOptions options;
    options.cwd = scratch_.path();
    return options;
  }
  Result Tool(const std::vector<std::string>& args, const std::string& input = "") {
    testing_support::ChildOptions options;
    options.cwd = testing_support::PathText(dir);
    return testing_support::RunChild(kTool, args, options, input);
  }
  // Copies NAME.DAT/.IX/.DIA of the company fixture (those that exist).
  bool CopyCompany(const std::string& name) {
    if (!fs::exists(kCompany + "/" + name + ".DAT")) return false;
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      fs::path from = kCompany + "/" + name + ext;
      if (!fs::exists(from)) continue;
      testing_support::CopyFile(from, dir / (name + ext));
    }
    return true;
  }
  // F: record length 22, key 1 of 8 characters, key 2 of 4 with duplicates.
  void MakeF() {
    ASSERT_EQ(Tool({"create", "F", "--reclen", "22", "--key", "8", "--key", "4:dup"}).exit_code, 0);
    Result r = Tool({"exec", "F"}, "new\nnew\nadd 1 1 4142\nadd 2 2 78\n");
    ASSERT_EQ(r.out, "ok 1\nok 2\nok\nok\n") << r.err;
  }
};

TEST_F(IsamtoolNetTest, CheckReportsTheDialogFileAndNeverRollsBack) {
  if (!CopyCompany("ICFILE02")) GTEST_FAIL() << "fixtures not found";
  for (const char* n : {"ICFILE01", "ICFILE03", "ARFILE02", "ICFILE04", "BIFILE01"}) CopyCompany(n);
  const auto before = Snapshot(dir);
  struct Case {
    const char* name;
    int exit_code;
    std::string first_line;
  };
  const Case cases[] = {
      {"BIFILE01", 0, "dialog: none"},
      {"ICFILE01", 0, "dialog: clean"},
      {"ARFILE02", 0, "dialog: area of 1000 slots, 1 with news"},
      {"ICFILE04", 0, "dialog: area of 5 slots, 0 with news"},
      {"ICFILE03", 0, "dialog: single-user area (made anew at the next net open)"},
      {"ICFILE02", 1,
       "dialog: journal to roll back: 3 page and 1 header entries, last entry cut short at 6199"},
  };
  for (const Case& c : cases) {
    Result r = Tool({"check", c.name});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.out << r.err;
    EXPECT_EQ(FirstLine(r.out), c.first_line) << c.name;
  }
  EXPECT_EQ(Snapshot(dir), before) << "check changed a file";
  // A journal that cannot be replayed is told apart.
  WriteFile(dir / "ICFILE01.DIA", std::string("\0\x39\x05\0\0", 5));
  Result r = Tool({"check", "ICFILE01"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FirstLine(r.out), "dialog: journal that cannot be rolled back: 0 page and 0 header "
                              "entries, unknown tag at 1");
  // An open for writing rolls the fixture's journal back; then it is sound.
  r = Tool({"exec", "--net", "ICFILE02"}, "find 1 00\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = Tool({"check", "ICFILE02"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "dialog: area of 1000 slots, 999 with news\n");
}

TEST_F(IsamtoolNetTest, ReadingCommandsTakeNoLockBesideAWriter) {
  MakeF();
  // A writer holds the fileblock lock; readers neither wait nor fail.
  testing_support::ChildProcess writer(kTool, {"exec", "--net", "F"}, Cwd());
  writer.WriteLine("lock");
  ASSERT_EQ(writer.ReadLine(), "ok");
  const auto before = Snapshot(dir);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "F"}, {"stat", "F"}, {"keys", "F", "1"}, {"dump", "F"}}) {
    Result r = Tool(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
  }
  EXPECT_EQ(Snapshot(dir), before);
  EXPECT_EQ(Tool({"keys", "F", "1"}).out, "1\t4142\n");
  writer.WriteLine("unlock");
  EXPECT_EQ(writer.ReadLine(), "ok");
  EXPECT_EQ(writer.Wait(), 0);
}

TEST_F(IsamtoolNetTest, ExecNetLocksAroundEachChangeAndPublishesIt) {
  MakeF();
  // The area exists before the two sessions start, as in a company in use.
  ASSERT_EQ(Tool({"exec", "--net", "F"}).exit_code, 0);
  testing_support::ChildProcess a(kTool, {"exec", "--net", "F"}, Cwd());
  testing_support::ChildProcess b(kTool, {"exec", "--net", "F"}, Cwd());
  // Each change of A is locked, published and unlocked: B sees it at once.
  a.WriteLine("add 1 2 43");
  ASSERT_EQ(a.ReadLine(), "ok");
  b.WriteLine("find 1 43");
  EXPECT_EQ(b.ReadLine(), "ok 2");
  const std::string rec(44, 'a');
  a.WriteLine("write 2 " + rec);
  EXPECT_EQ(a.ReadLine(), "ok");
  b.WriteLine("read 2");
  EXPECT_EQ(b.ReadLine(), "ok " + rec);
  // A holds the lock across operations: B's read waits 768 ms and gives up,
  // B's change waits 3072 ms and gives up.
  a.WriteLine("lock");
  ASSERT_EQ(a.ReadLine(), "ok");
  a.WriteLine("add 1 1 44");
  a.WriteLine("del 1 1 4142");
  EXPECT_EQ(a.ReadLine(), "ok");
  EXPECT_EQ(a.ReadLine(), "ok");
  b.WriteLine("find 1 44");
  EXPECT_EQ(b.ReadLine(), "err 10399");
  b.WriteLine("add 1 1 45");
  EXPECT_EQ(b.ReadLine(), "err 10330");
  a.WriteLine("unlock");
  ASSERT_EQ(a.ReadLine(), "ok");
  b.WriteLine("find 1 44");
  EXPECT_EQ(b.ReadLine(), "ok 1");
  b.WriteLine("find 1 4142");
  EXPECT_EQ(b.ReadLine(), "err 10200");
  b.WriteLine("unlock");  // not held: nothing to do
  EXPECT_EQ(b.ReadLine(), "ok");
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  Result r = Tool({"check", "F"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Tool({"keys", "F", "1"}).out, "2\t43\n1\t44\n");
}

TEST_F(IsamtoolNetTest, ExecSaveJournalsAndCommits) {
  MakeF();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"exec", "--save", "F"}, {"exec", "--net", "--save", "F"}}) {
    std::string input;
    for (int i = 0; i < 100; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "add 1 1 %08x\n", i);
      input += line;
    }
    Result r = Tool(args, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("err"), std::string::npos) << r.out;
    r = Tool({"check", "F"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Committed: a clean journal, or the area a net unlock wrote back.
    const std::string dia = ReadFile(dir / "F.DIA");
    EXPECT_TRUE(dia.size() == 1 || dia.size() == 1004) << dia.size();
    Tool({"exec", "--net", "F"}, [] {
      std::string del;
      for (int i = 0; i < 100; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "del 1 1 %08x\n", i);
        del += line;
      }
      return del;
    }());
  }
  EXPECT_EQ(Tool({"keys", "F", "1"}).out, "1\t4142\n");
}

}  // namespace
