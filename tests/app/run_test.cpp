// The run in-process: the lock question provoked (data that stays locked by
// another workstation makes the access layer ask; No stops the import before
// the next line, the AR import does not start, no completion is reported,
// and the close sequence still runs, once); a stop request between lines;
// the progress a watch is told; the look at a file before a run; and the
// texts progress is shown with.
#include <filesystem>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "access/myfiler.h"
#include "access/run_control.h"
#include "app/demo.h"
#include "app/import_text.h"
#include "app/program.h"
#include "app/run_report.h"
#include "app/run_watch.h"
#include "app_test_util.h"
#include "config/myconfig.h"
#include "datafiles/invfile.h"
#include "datafiles/text.h"
#include "index_reader.h"
#include "base/os.h"
#include "base/os_fault.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"
#include "tests/support/scripted_ui.h"
#include "ui/program_end.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class RunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new apptest::ScratchDir();
    testing_support::SetEnv("APPDATA", env_->path().c_str());
    testing_support::SetEnv("TEMP", env_->path().c_str());
    config::SettleFolders();
    config::ResetSettings();
    ASSERT_EQ(CreateDemoCommand(env_->File("demo")), 0);
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    start_ = isam::CurrentOs().CurrentDirectory();
    data_ = scratch_.File("DATA");
    fs::copy(env_->File("demo/DATADEMO"), data_, fs::copy_options::recursive);
  }
  void TearDown() override { isam::CurrentOs().SetCurrentDirectory(start_); }

  std::string Vendor(const std::string& code) { return apptest::ProductVendor(data_, code); }

  static apptest::ScratchDir* env_;
  apptest::ScratchDir scratch_;
  std::string data_;
  std::string start_;
};
apptest::ScratchDir* RunTest::env_ = nullptr;

TEST_F(RunTest, LockQuestionAnsweredNoStopsTheRunAndClosesOnce) {
  struct Case {
    std::vector<bool> answers;  // to the lock question, in order
  } cases[] = {{{false}}, {{true, false}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.size());
    fs::remove_all(data_);
    fs::copy(env_->File("demo/DATADEMO"), data_, fs::copy_options::recursive);
    apptest::WriteFile(scratch_.File("ic.txt"), "P0051,LOCKED,,,,\nP0052,NEVER,,,,\n");
    apptest::WriteFile(scratch_.File("ar.txt"), "C0001,2,NEVER\n");
    testing_support::ScriptedUi ui;
    for (bool a : c.answers) ui.QueueAnswer(a);
    filer::ResetProgramClosing();
    StartCompany(data_);
    RunResult result;
    {
      // Every byte-range lock is refused, on a clock that does not wait.
      isam::FaultOs fault;
      fault.UseVirtualClock();
      isam::ScopedOs scoped(&fault);
      fault.FailFrom(isam::OsCall::kLock, 1, isam::kOsLockViolation);
      result = RunImports(',', scratch_.File("ic.txt"), scratch_.File("ar.txt"));
    }
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.completed());
    EXPECT_EQ(ui.Questions().size(), c.answers.size());
    for (const auto& q : ui.Questions())
      EXPECT_NE(q.find(") มีการล็อคข้อมูลซ้อนกัน. โปรดลองใหม่อีกครั้ง?"), std::string::npos) << q;
    EXPECT_EQ(result.ic.read, 1);  // stopped before the next line
    EXPECT_EQ(result.ar.read, 0);  // the AR import never started
    EXPECT_TRUE(filer::ProgramClosing());
    EXPECT_TRUE(CompanyOpen());
    EXPECT_TRUE(CloseSequence());
    EXPECT_FALSE(CompanyOpen());
    EXPECT_TRUE(CloseSequence());  // once only
    EXPECT_NE(Vendor("P0051"), "LOCKED");
    EXPECT_NE(Vendor("P0052"), "NEVER");
    isam::CurrentOs().SetCurrentDirectory(start_);
  }
}

// A watch that keeps what it is told.
struct RecordingWatch : RunWatch {
  std::vector<RunProgress> progress;
  void Progress(const RunProgress& p) override { progress.push_back(p); }
};

// A stop request (Cancel) is honoured between lines: the line in progress
// is finished, no further line is read, the AR import does not start, and
// the result says why the run stopped. The watch hears of the start and the
// end of the file, with its length.
TEST_F(RunTest, StopRequestEndsTheRunAfterTheLineInProgress) {
  std::string ic;
  for (int i = 1; i <= 20; ++i) ic += "P00" + std::to_string(10 + i) + ",STOP" + std::to_string(i) + ",,,,\n";
  apptest::WriteFile(scratch_.File("ic.txt"), ic);
  apptest::WriteFile(scratch_.File("ar.txt"), "C0001,2,NEVER\n");
  testing_support::ScriptedUi ui;
  filer::ResetProgramClosing();
  StartCompany(data_);
  RecordingWatch watch;
  RunOptions options;
  options.watch = &watch;
  options.ic_lines = 20;
  std::vector<long> lines;
  const LineSink sink = [&lines](const LineResult& r) {
    lines.push_back(r.line);
    if (r.line == 7) filer::RequestStop(filer::StopReason::kCancel);
  };
  const RunResult result =
      RunImports(',', scratch_.File("ic.txt"), scratch_.File("ar.txt"), sink, nullptr, {}, options);
  EXPECT_EQ(filer::StopRequested(), filer::StopReason::kCancel);
  filer::ClearCancelRequest();
  EXPECT_EQ(lines.size(), 7u);
  EXPECT_EQ(result.ic.read, 7);
  EXPECT_EQ(result.ic.changed, 7);
  EXPECT_TRUE(result.ic.stopped);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.stop_reason, filer::StopReason::kCancel);
  EXPECT_FALSE(result.ar_ran);
  EXPECT_FALSE(result.closing);
  EXPECT_FALSE(result.DeservesCompletionMessage());
  EXPECT_TRUE(ui.events().empty());  // the watch takes the wait window's place
  ASSERT_GE(watch.progress.size(), 2u);
  const RunProgress& first = watch.progress.front();
  EXPECT_EQ(first.which, "IC");
  EXPECT_EQ(first.lines_done, 0);
  EXPECT_EQ(first.lines_total, 20);
  EXPECT_EQ(first.file_count, 2);
  EXPECT_EQ(first.bytes_total, ic.size());
  const RunProgress& last = watch.progress.back();
  EXPECT_EQ(last.lines_done, 7);
  EXPECT_EQ(last.changed, 7);
  EXPECT_FALSE(last.finished);  // stopped, not done
  EXPECT_TRUE(CloseSequence());
  EXPECT_EQ(Vendor("P0017"), "STOP7");
  EXPECT_NE(Vendor("P0018"), "STOP8");
}

// A completed run is reported finished, file by file, and deserves the
// completion message only when every file named was read.
TEST_F(RunTest, CompletionOnlyWhenEveryFileNamedWasRead) {
  apptest::WriteFile(scratch_.File("ic.txt"), "P0011,DONE,,,,\nNOPE,X,,,,\n");
  testing_support::ScriptedUi ui;
  filer::ResetProgramClosing();
  StartCompany(data_);
  const struct {
    const char* title;
    std::string ic, ar;
    bool deserves;
  } cases[] = {
      {"read", scratch_.File("ic.txt"), "", true},
      {"nothing named", "", "", false},
      {"AR missing", scratch_.File("ic.txt"), scratch_.File("none.txt"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RecordingWatch watch;
    RunOptions options;
    options.watch = &watch;
    const RunResult r = RunImports(',', c.ic, c.ar, nullptr, nullptr, {}, options);
    EXPECT_TRUE(r.completed());
    EXPECT_EQ(r.DeservesCompletionMessage(), c.deserves);
    if (!c.ic.empty()) {
      ASSERT_FALSE(watch.progress.empty());
      EXPECT_TRUE(watch.progress.back().finished);
      EXPECT_EQ(watch.progress.back().lines_done, 2);
      EXPECT_EQ(watch.progress.back().bytes_read, watch.progress.back().bytes_total);
    }
  }
  EXPECT_TRUE(CloseSequence());
}

// Lines are counted before a run as the import reads them.
TEST(CountImportLinesTest, LinesAsTheImportCountsThem) {
  apptest::ScratchDir dir;
  const struct {
    const char* title;
    std::string content;
    long lines;
  } cases[] = {
      {"empty", "", 0},
      {"one line without an end", "A,B", 1},
      {"CRLF", "A\r\nB\r\n", 2},
      {"empty lines count", "\n\n\n", 3},
      {"Ctrl+Z ends the file", "A\nB\n\x1a" "C\nD\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    apptest::WriteFile(dir.File("f.txt"), c.content);
    const ImportFileLines count = CountImportLines(dir.File("f.txt"));
    EXPECT_EQ(count.error, 0);
    EXPECT_EQ(count.lines, c.lines);
  }
  EXPECT_NE(CountImportLines(dir.File("none.txt")).error, 0);
}

// The figures of a progress line: lines of a counted file, or estimated from
// the bytes; the time left once it can be told.
TEST(RunWatchText, LinesPercentAndTimeLeft) {
  RunProgress p;
  p.which = "IC";
  p.file = "ic.txt";
  p.lines_done = 12345;
  p.lines_total = 60000;
  p.changed = 12000;
  p.elapsed_ms = 10000;
  EXPECT_EQ(LinesDoneText(p), "12,345 of 60,000");
  EXPECT_EQ(PercentDone(p), 20);
  EXPECT_EQ(ProgressLine(p), "IC ic.txt: 12,345 of 60,000 lines (20%), 12,000 changed, 0:39 left");
  // Not counted: the total is estimated from the bytes read.
  p.lines_total = -1;
  p.bytes_read = 250000;
  p.bytes_total = 1000000;
  EXPECT_EQ(EstimatedTotalLines(p), 49380);
  EXPECT_EQ(LinesDoneText(p), "12,345 of about 49,380");
  EXPECT_EQ(PercentDone(p), 25);
  EXPECT_EQ(TimeLeftMs(p), 30000);
  // Too early to tell.
  p.elapsed_ms = 500;
  EXPECT_EQ(TimeLeftMs(p), -1);
  p.finished = true;
  EXPECT_EQ(LinesDoneText(p), "12,345 of 12,345");
  EXPECT_EQ(TimeLeftMs(p), 0);
  const struct {
    std::uint64_t ms;
    const char* text;
  } durations[] = {{0, "0:00"}, {59499, "0:59"}, {61000, "1:01"}, {3723000, "1:02:03"}};
  for (const auto& d : durations) EXPECT_EQ(FormatDuration(d.ms), d.text);
  EXPECT_EQ(GroupDigits(0), "0");
  EXPECT_EQ(GroupDigits(999), "999");
  EXPECT_EQ(GroupDigits(1000), "1,000");
  EXPECT_EQ(GroupDigits(1234567), "1,234,567");
}

// Another workstation changes a product between the line's find and its
// locks (here: at the line's record lock, through isamtool in its own
// process, while this one holds no lock). The line is applied to the record
// as that change left it: the other workstation's price B stays, the line's
// vendor is written, key 2 follows. Lines under a hold of the fileblock lock
// leave nobody room for that; it happens when the hold ends because the
// record is locked elsewhere (the first try is refused here) and the line
// takes its locks in the usual order.
class InterleaveOs : public isam::FaultOs {
 public:
  std::uint64_t record_lock_at = 0;
  int refusals = 0;  // tries at (or tests of) the record lock refused first, as while another holds it
  std::function<void()> at_record_lock;
  int TestLock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
    if (length == 4 && start == record_lock_at && refusals > 0) {
      --refusals;
      return isam::kOsLockViolation;
    }
    return FaultOs::TestLock(h, start, length);
  }
  int Lock(isam::Handle h, std::uint64_t start, std::uint64_t length) override {
    if (length == 4 && start == record_lock_at && refusals > 0) {
      --refusals;
      return isam::kOsLockViolation;
    }
    if (length == 4 && start == record_lock_at && at_record_lock) {
      auto action = std::move(at_record_lock);
      at_record_lock = nullptr;
      action();
    }
    return FaultOs::Lock(h, start, length);
  }
};

TEST_F(RunTest, LineAppliesToTheRecordAsAnotherWorkstationLeftIt) {
  constexpr std::size_t kLength = datafiles::product::kRecordLength;
  const auto trees = apptest::ReadIndex(apptest::ReadFile(data_ + "/ICFILE01.IX"),
                                       apptest::KeyLengths(datafiles::kICFile01));
  std::int32_t record = 0;
  for (const auto& e : trees[0].entries)
    if (e.key == "P0051") record = e.record;
  ASSERT_NE(record, 0);
  const auto read_record = [&] {
    return apptest::ReadFile(data_ + "/ICFILE01.DAT").substr(static_cast<std::size_t>(record) * kLength, kLength);
  };
  // The other workstation's change: price B of P0051.
  std::string other = read_record();
  app::Real10 price_b{};
  ASSERT_TRUE(TextToReal("777.5", price_b));
  other.replace(datafiles::product::kPriceB, 10, reinterpret_cast<const char*>(price_b.data()), 10);
  apptest::WriteFile(scratch_.File("other.txt"),
                     "write " + std::to_string(record) + " " + testing_support::Hex(other) + "\n");
  apptest::WriteFile(scratch_.File("ic.txt"), "P0051,MERGED,,,,\n");

  testing_support::ScriptedUi ui;
  filer::ResetProgramClosing();
  StartCompany(data_);
  RunResult result;
  {
    InterleaveOs os;
    os.record_lock_at = static_cast<std::uint64_t>(record) * kLength;
    os.refusals = 1;
    int tool = -1;
    os.at_record_lock = [&] {
      testing_support::ChildOptions in_data;
      in_data.cwd = data_;
      const auto other = testing_support::RunChild(
          testing_support::Executable(CHGMST_BINARY_DIR "/tools", "isamtool"),
          {"exec", "--net", "ICFILE01"}, in_data, apptest::ReadFile(scratch_.File("other.txt")));
      apptest::WriteFile(scratch_.File("other.out"), other.out + other.err);
      tool = other.exit_code;
    };
    isam::ScopedOs scoped(&os);
    result = RunImports(',', scratch_.File("ic.txt"), "");
    EXPECT_EQ(tool, 0) << apptest::ReadFile(scratch_.File("other.out"));
  }
  EXPECT_EQ(apptest::ReadFile(scratch_.File("other.out")), "ok\n");
  EXPECT_EQ(result.ic.changed, 1);
  EXPECT_TRUE(CloseSequence());
  std::string want = other;
  datafiles::SetText(want, datafiles::product::kVendor, 30, "MERGED");
  EXPECT_TRUE(read_record() == want) << "a change lost";
  EXPECT_EQ(Vendor("P0051"), "MERGED");
  const auto after = apptest::ReadIndex(apptest::ReadFile(data_ + "/ICFILE01.IX"),
                                       apptest::KeyLengths(datafiles::kICFile01));
  bool in_key2 = false;
  for (const auto& e : after[1].entries)
    in_key2 = in_key2 || (e.record == record && e.key == datafiles::BuildProductKey(want, 2));
  EXPECT_TRUE(in_key2) << "key 2 does not follow the vendor";
  isam::CurrentOs().SetCurrentDirectory(start_);
}

// A Cancel or a signal between the lines of a hold of the fileblock lock:
// the lines done are published (pages, headers, the dirty mark back to 0)
// and the lock released before the run reports back; the next line is not
// started.
TEST_F(RunTest, StopBetweenLinesOfAHoldPublishesAndReleases) {
  for (const auto reason : {filer::StopReason::kCancel, filer::StopReason::kSignal}) {
    SCOPED_TRACE(reason == filer::StopReason::kCancel ? "Cancel" : "signal");
    fs::remove_all(data_);
    fs::copy(env_->File("demo/DATADEMO"), data_, fs::copy_options::recursive);
    apptest::WriteFile(scratch_.File("ic.txt"), "P0051,FIRST,,,,\nP0052,SECOND,,,,\nP0053,NEVER,,,,\n");
    testing_support::ScriptedUi ui;
    filer::ResetProgramClosing();
    filer::ClearStopRequest();
    StartCompany(data_);
    bool held_between_lines = false;
    const RunResult result = RunImports(',', scratch_.File("ic.txt"), "", [&](const LineResult& r) {
      held_between_lines = held_between_lines || filer::HoldingLock();
      if (r.line == 2) filer::RequestStop(reason);
    });
    EXPECT_TRUE(held_between_lines);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.ic.read, 2);
    EXPECT_EQ(result.ic.changed, 2);
    // Before the close sequence: released, and on disk in full.
    EXPECT_FALSE(filer::HoldingLock());
    EXPECT_FALSE(isam::IsFileblockLocked(datafiles::ICFile01));
    const std::string dat = apptest::ReadFile(data_ + "/ICFILE01.DAT");
    EXPECT_EQ(dat[20], 0) << "dirty mark";
    const auto trees = apptest::ReadIndex(apptest::ReadFile(data_ + "/ICFILE01.IX"),
                                           apptest::KeyLengths(datafiles::kICFile01));
    for (const auto& [code, vendor] : {std::pair<std::string, std::string>{"P0051", "FIRST"}, {"P0052", "SECOND"}}) {
      EXPECT_EQ(Vendor(code), vendor);
      std::int32_t record = 0;
      for (const auto& e : trees[0].entries)
        if (e.key == code) record = e.record;
      const std::string image = dat.substr(static_cast<std::size_t>(record) * datafiles::product::kRecordLength,
                                               datafiles::product::kRecordLength);
      bool in_key2 = false;
      for (const auto& e : trees[1].entries)
        in_key2 = in_key2 || (e.record == record && e.key == datafiles::BuildProductKey(image, 2));
      EXPECT_TRUE(in_key2) << code << ": key 2 not published";
    }
    EXPECT_NE(Vendor("P0053"), "NEVER");
    EXPECT_TRUE(CloseSequence());
    filer::ClearStopRequest();
    isam::CurrentOs().SetCurrentDirectory(start_);
  }
}

// A stop request (a signal) during the run: the line in hand is finished,
// the next one is not started, no completion is reported, the close sequence
// runs and the exit code is 23. During start-up it ends start-up at once,
// like a failed check, with nothing to close.
TEST_F(RunTest, SignalFinishesTheLineThenTheRunEndsWith23) {
  apptest::WriteFile(scratch_.File("ic.txt"), "P0051,FIRST,,,,\nP0052,NEVER,,,,\n");
  apptest::WriteFile(scratch_.File("ar.txt"), "C0001,2,NEVER\n");
  testing_support::ScriptedUi ui;
  filer::ResetProgramClosing();
  filer::ClearStopRequest();
  StartCompany(data_);
  const RunResult result =
      RunImports(',', scratch_.File("ic.txt"), scratch_.File("ar.txt"), [](const LineResult&) {
        filer::RequestStop(filer::StopReason::kSignal);
      });
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.ic.read, 1);
  EXPECT_EQ(result.ic.changed, 1);
  EXPECT_EQ(result.ar.read, 0);
  EXPECT_TRUE(ui.Messages().empty());
  EXPECT_TRUE(CloseSequence());
  EXPECT_EQ(RunExitCode(result, true), kExitInterrupted);
  EXPECT_EQ(RunExitCode(result, false), kExitCloseIo);
  EXPECT_EQ(Vendor("P0051"), "FIRST");
  EXPECT_NE(Vendor("P0052"), "NEVER");
  isam::CurrentOs().SetCurrentDirectory(start_);

  // A signal before start-up is through.
  int code = -1;
  try {
    StartCompany(data_);
  } catch (const ui::ProgramEnd& end) {
    code = end.exit_code;
  }
  EXPECT_EQ(code, kExitInterrupted);
  EXPECT_FALSE(CompanyOpen());
  EXPECT_TRUE(CloseSequence());  // nothing to close
  isam::StopEngine();            // what start-up had opened
  filer::ClearStopRequest();
}

}  // namespace
}  // namespace app
