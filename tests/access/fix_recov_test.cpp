// Leftover repair files: the .SAV and .IX~ checks that run before every open.
#include "access/fix_recov.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/os.h"
#include "tests/support/scratch.h"
#include "tests/support/scripted_ui.h"
#include "ui/program_end.h"

namespace filer {
namespace {

// Each created file gets content of its own size from its own seed character, so afterwards the
// test can tell whose former bytes a name holds.
constexpr auto Content = testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The sizes sit on each side of every separator boundary (999/1000, 999999/1000000), and the last
// is the largest signed 64-bit value, so every digit group must come out, including the top one.
TEST(SizeTextTest, GroupsOfThreeDigitsFromTheRight) {
  const struct {
    std::int64_t size;
    const char* text;
  } cases[] = {
      {0, "0"},           {7, "7"},
      {999, "999"},       {1000, "1,000"},
      {50000, "50,000"},  {100000, "100,000"},
      {999999, "999,999"}, {1000000, "1,000,000"},
      {4294967296LL, "4,294,967,296"},
      {9223372036854775807LL, "9,223,372,036,854,775,807"},
  };
  // Streaming the size names the failing case, since the table itself has no titles.
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.size), c.text) << c.size;
}

// Records the questions and answers them from a queue; a question nobody
// expected fails the test.
class PromptRecorder {
 public:
  // Installing the prompt returns the one it replaces; the destructor puts that back, so a
  // recorder only affects checks run while it is alive.
  PromptRecorder() {
    previous_ = SetFixRecovPrompt([this](const FixRecovQuestion& q) {
      // The question is recorded before the queue is looked at, so an unexpected question also
      // shows up in the count of asked questions.
      asked.push_back(q);
      if (answers.empty()) {
        ADD_FAILURE() << "unexpected leftover question for " << q.file_name;
        // An unexpected question is answered No, which the cases below show ends the run with
        // kExitLeftoversKept and leaves the files untouched.
        return false;
      }
      // Answers are used first in, first out, in the order the checks ask.
      const bool yes = answers.front();
      answers.pop_front();
      return yes;
    });
  }
  ~PromptRecorder() { SetFixRecovPrompt(previous_); }

  std::deque<bool> answers;
  std::vector<FixRecovQuestion> asked;

 private:
  // This is the prompt that was installed before this recorder, restored on destruction.
  FixRecovPrompt previous_;
};

// Runs both checks as the open does; returns the exit code, or -1 when the
// program was not ended.
int RunChecks(const std::string& name) {
  // The data-file check runs before the index check, as an open does; the case with both a .SAV
  // and an .IX~ relies on this to get only the .SAV question.
  try {
    CheckSavedDataFile(name);
    CheckSavedIndexFile(name);
  } catch (const ui::ProgramEnd& end) {
    // A declined question ends the checks by throwing ProgramEnd, so the index check never runs
    // after a No to the .SAV question.
    return end.exit_code;
  }
  return -1;
}

struct LeftoverCase {
  const char* title;
  // Seeds go 'A', 'B', … in this order, so reordering the entries changes each file's content but
  // not what the cases compare.
  std::vector<std::pair<std::string, std::size_t>> files;  // created, in this order
  std::vector<bool> answers;
  // The .SAV sizes carry " byte(s)" and the .IX~ sizes do not; a missing regular file shows as
  // "0".
  std::vector<std::vector<std::string>> questions;  // file name, saved, regular
  int exit_code;                                      // -1: not ended
  // File afterwards -> the file whose former content it holds ("" = absent).
  std::map<std::string, std::string> after;
};

TEST(LeftoverFilesTest, CheckAndRestore) {
  const std::vector<LeftoverCase> cases = {
      {"SAV larger than DAT, Yes restores it",
       {{"ICFILE01.SAV", 100000}, {"ICFILE01.DAT", 50000}, {"ICFILE01.IX", 2048}},
       {true},
       {{"ICFILE01.SAV", "100,000 byte(s)", "50,000 byte(s)"}},
       -1,
       {{"ICFILE01.DAT", "ICFILE01.SAV"}, {"ICFILE01.SAV", ""}, {"ICFILE01.IX", "ICFILE01.IX"}}},
      {"SAV without DAT asks nothing and stays",
       {{"ICFILE01.SAV", 100000}},
       {},
       {},
       -1,
       {{"ICFILE01.SAV", "ICFILE01.SAV"}, {"ICFILE01.DAT", ""}}},
      {"IX~ without IX shows 0 and is renamed into place",
       {{"ICFILE01.DAT", 50000}, {"ICFILE01.IX~", 2048}},
       {true},
       {{"ICFILE01.IX~", "2,048", "0"}},
       -1,
       {{"ICFILE01.IX", "ICFILE01.IX~"}, {"ICFILE01.IX~", ""}, {"ICFILE01.DAT", "ICFILE01.DAT"}}},
      {"IX~ beside IX, sizes without byte(s)",
       {{"ICFILE01.DAT", 50000}, {"ICFILE01.IX", 1024}, {"ICFILE01.IX~", 1000000}},
       {true},
       {{"ICFILE01.IX~", "1,000,000", "1,024"}},
       -1,
       {{"ICFILE01.IX", "ICFILE01.IX~"}, {"ICFILE01.IX~", ""}}},
      {"SAV and IX~ together: one question restores both",
       {{"ICFILE01.SAV", 6822}, {"ICFILE01.DAT", 3411}, {"ICFILE01.IX", 1024},
        {"ICFILE01.IX~", 4096}},
       {true},
       {{"ICFILE01.SAV", "6,822 byte(s)", "3,411 byte(s)"}},
       -1,
       {{"ICFILE01.DAT", "ICFILE01.SAV"}, {"ICFILE01.SAV", ""}, {"ICFILE01.IX", "ICFILE01.IX~"},
        {"ICFILE01.IX~", ""}}},
      {"No to the SAV question ends the program and touches nothing",
       {{"ICFILE01.SAV", 100000}, {"ICFILE01.DAT", 50000}, {"ICFILE01.IX~", 10}},
       {false},
       {{"ICFILE01.SAV", "100,000 byte(s)", "50,000 byte(s)"}},
       kExitLeftoversKept,
       {{"ICFILE01.SAV", "ICFILE01.SAV"}, {"ICFILE01.DAT", "ICFILE01.DAT"},
        {"ICFILE01.IX~", "ICFILE01.IX~"}, {"ICFILE01.IX", ""}}},
      {"No to the IX~ question ends the program and touches nothing",
       {{"ICFILE01.DAT", 50000}, {"ICFILE01.IX", 1024}, {"ICFILE01.IX~", 2048}},
       {false},
       {{"ICFILE01.IX~", "2,048", "1,024"}},
       kExitLeftoversKept,
       {{"ICFILE01.IX", "ICFILE01.IX"}, {"ICFILE01.IX~", "ICFILE01.IX~"}}},
      {"empty SAV is a leftover all the same",
       {{"ICFILE01.SAV", 0}, {"ICFILE01.DAT", 1000}},
       {true},
       {{"ICFILE01.SAV", "0 byte(s)", "1,000 byte(s)"}},
       -1,
       {{"ICFILE01.DAT", "ICFILE01.SAV"}, {"ICFILE01.SAV", ""}}},
      {"leftovers of another name are not this file's",
       {{"ICFILE02.SAV", 10}, {"ICFILE02.DAT", 10}, {"ICFILE01.DAT", 10}},
       {},
       {},
       -1,
       {{"ICFILE02.SAV", "ICFILE02.SAV"}, {"ICFILE01.DAT", "ICFILE01.DAT"}}},
  };
  // Each case gets a fresh scratch directory, so no case's leftovers reach the next.
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    dir.Enter();
    char seed = 'A';
    for (const auto& [file, size] : c.files) WriteFile(file, Content(size, seed++));
    std::map<std::string, std::string> before;
    // The snapshot is taken before any check runs, because a restore overwrites or removes these
    // very names.
    for (const auto& [file, size] : c.files) before[file] = ReadFile(file);

    PromptRecorder prompt;
    prompt.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(RunChecks("ICFILE01"), c.exit_code);

    // ASSERT ends the whole test on a count mismatch, so asked[i] below is never indexed past its
    // end.
    ASSERT_EQ(prompt.asked.size(), c.questions.size());
    for (std::size_t i = 0; i < c.questions.size(); ++i) {
      EXPECT_EQ(prompt.asked[i].file_name, c.questions[i][0]);
      EXPECT_EQ(prompt.asked[i].saved_size, c.questions[i][1]);
      EXPECT_EQ(prompt.asked[i].regular_size, c.questions[i][2]);
    }
    // Every queued answer must be used; an answer left over means a question that should have come
    // never did.
    EXPECT_TRUE(prompt.answers.empty());
    for (const auto& [file, source] : c.after) {
      // An empty source means the file must not exist, for example the .SAV after Yes has moved it
      // over the .DAT.
      if (source.empty()) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
      } else {
        // For example, after Yes the first case's .DAT must hold the 100,000 bytes the .SAV held
        // before.
        EXPECT_EQ(ReadFile(file), before.at(source)) << file << " should hold " << source;
      }
    }
  }
}

// Only the first 12 characters of a name count for the leftover files.
TEST(LeftoverFilesTest, NameCutToTwelveCharacters) {
  ScratchDir dir;
  dir.Enter();
  WriteFile("ABCDEFGHIJKL.SAV", Content(20, 'S'));
  WriteFile("ABCDEFGHIJKL.DAT", Content(10, 'D'));
  PromptRecorder prompt;
  prompt.answers = {true};
  // The 16-character name counts only as its first 12, "ABCDEFGHIJKL", so these leftovers are
  // found.
  EXPECT_EQ(RunChecks("ABCDEFGHIJKLMNOP"), -1);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].file_name, "ABCDEFGHIJKL.SAV");
  // Yes replaced the data file: it now holds the 20 'S' bytes of the former .SAV.
  EXPECT_EQ(ReadFile("ABCDEFGHIJKL.DAT"), Content(20, 'S'));
}

// A leftover that another open holds without sharing counts as absent; a
// data file that another workstation holds open is not replaced: both files
// stay and nothing is reported (the open then uses the data file).
TEST(LeftoverFilesTest, FilesHeldByAnotherOpen) {
  isam::Os& os = isam::CurrentOs();
  {
    ScratchDir dir;
    dir.Enter();
    WriteFile("ICFILE01.SAV", Content(100, 'S'));
    WriteFile("ICFILE01.DAT", Content(50, 'D'));
    isam::OpenOptions exclusive;
    exclusive.shared = false;
    isam::Handle held = isam::kInvalidHandle;
    // Opened with sharing off, the .SAV cannot be opened by the check, which then behaves as if
    // there were no leftover: no question is asked.
    ASSERT_EQ(os.Open("ICFILE01.SAV", exclusive, &held), isam::kOsOk);
    PromptRecorder prompt;
    EXPECT_EQ(RunChecks("ICFILE01"), -1);
    EXPECT_TRUE(prompt.asked.empty());
    os.Close(held);
  }
  {
    ScratchDir dir;
    dir.Enter();
    WriteFile("ICFILE01.SAV", Content(100, 'S'));
    WriteFile("ICFILE01.DAT", Content(50, 'D'));
    isam::Handle held = isam::kInvalidHandle;
    // Default options open the .DAT the way another workstation would; the question is still asked
    // and answered Yes, but the replacement does not happen.
    ASSERT_EQ(os.Open("ICFILE01.DAT", isam::OpenOptions{}, &held), isam::kOsOk);
    PromptRecorder prompt;
    prompt.answers = {true};
    // The scripted UI catches any message the failed replacement might show; there must be none.
    testing_support::ScriptedUi ui;
    EXPECT_EQ(RunChecks("ICFILE01"), -1);
    EXPECT_EQ(prompt.asked.size(), 1u);
    EXPECT_TRUE(ui.Messages().empty());
    // The handle is closed before the contents are read back, so the reads see the files as the
    // check left them.
    os.Close(held);
    EXPECT_EQ(ReadFile("ICFILE01.DAT"), Content(50, 'D'));
    EXPECT_EQ(ReadFile("ICFILE01.SAV"), Content(100, 'S'));
  }
}

// Without an installed prompt the question goes through the message
// functions, so any backend of the user-interaction port can answer it.
TEST(LeftoverFilesTest, DefaultPromptAsksThroughTheMessageFunctions) {
  ScratchDir dir;
  dir.Enter();
  WriteFile("ARFILE01.SAV", Content(100000, 'S'));
  WriteFile("ARFILE01.DAT", Content(50000, 'D'));
  // With no recorder installed, the scripted UI answers the question; its queued No must end the
  // run with kExitLeftoversKept.
  testing_support::ScriptedUi ui;
  ui.QueueAnswer(false);
  EXPECT_EQ(RunChecks("ARFILE01"), kExitLeftoversKept);
  ASSERT_EQ(ui.Questions().size(), 1u);
  const std::string text = ui.Questions()[0];
  EXPECT_EQ(ui.events().back().kind, ui::kQuestionYesDefault);
  // rfind with position 0 matches only at the start, so the text must begin with the explanation.
  EXPECT_EQ(text.rfind(kFixRecovExplanation, 0), 0u) << text;
  EXPECT_NE(text.find(std::string(kFixRecovFileFound) + " ARFILE01.SAV\n"), std::string::npos);
  EXPECT_NE(text.find(std::string(kFixRecovSavedSize) + " 100,000 byte(s)\n"), std::string::npos);
  EXPECT_NE(text.find(std::string(kFixRecovRegularSize) + " 50,000 byte(s)\n"),
            std::string::npos);
  // The question already ends with "?", so nothing is added.
  EXPECT_EQ(text.substr(text.size() - std::string(kFixRecovQuestion).size()), kFixRecovQuestion);
  // After No the .SAV is kept on disk.
  EXPECT_TRUE(std::filesystem::exists("ARFILE01.SAV"));
}

}  // namespace
}  // namespace filer
