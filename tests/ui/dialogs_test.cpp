/*
 * Tests the dialog functions against test backends. A ScriptedUi installs itself as the current
 * backend for its own scope, records each message, question and wait event, and answers questions
 * from queued answers. ConsoleBackend writes each event as a line to a file and answers from
 * per-identifier settings, then from its default. EndProgram reports the exit code by throwing
 * ProgramEnd.
 */
#include "ui/dialogs.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scripted_ui.h"
#include "ui/console_ui.h"
#include "ui/program_end.h"

namespace ui {
namespace {

using testing_support::ScriptedUi;
using testing_support::UiEvent;

// "?" is added only when the text does not already end with "?" or "."; empty text becomes "?".
// The kind recorded follows whether AskYes or AskNo was called.
TEST(Dialogs, QuestionsGetTheirMarkAndKind) {
  ScriptedUi script;
  const struct {
    bool yes_default;
    const char* asked;
    const char* shown;
    int kind;
  } cases[] = {
      {true, "Continue", "Continue?", kQuestionYesDefault},
      {false, "Continue?", "Continue?", kQuestionNoDefault},
      {true, "Stop here.", "Stop here.", kQuestionYesDefault},
      {false, "Thai \xE0\xB8\x81", "Thai \xE0\xB8\x81?", kQuestionNoDefault},
      {true, "", "?", kQuestionYesDefault},
  };
  for (const auto& c : cases) {
    // The queued answer equals yes_default, so the return check also shows that the queued answer,
    // and not the default, is what comes back.
    script.QueueAnswer(c.yes_default);
    EXPECT_EQ(c.yes_default ? AskYes(QuestionId::kCreateDirectory, c.asked)
                            : AskNo(QuestionId::kNamesDiffer, c.asked),
              c.yes_default);
    ASSERT_FALSE(script.events().empty());
    EXPECT_EQ(script.events().back().text, c.shown);
    EXPECT_EQ(script.events().back().kind, c.kind);
  }
  // Every queued answer has been consumed, one per question.
  EXPECT_EQ(script.PendingAnswers(), 0u);
}

TEST(Dialogs, MessagesReachTheBackendWithTheirKind) {
  ScriptedUi script;
  ShowInformation("i");
  ShowError("e");
  // The overload with two leading numbers also arrives as kError.
  ShowError(0, 0, "e2");
  ShowWarning("w");
  // DisplayMessage passes any kind, here 7, through unchanged.
  DisplayMessage(7, "other");
  ShowWait();
  CloseWait();
  const std::vector<UiEvent>& ev = script.events();
  // Seven events: five messages, then the wait window shown and closed. Messages() collects only
  // the message texts.
  ASSERT_EQ(ev.size(), 7u);
  const int kinds[] = {kInformation, kError, kError, kWarning, 7};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ev[i].type, UiEvent::kMessage);
    EXPECT_EQ(ev[i].kind, kinds[i]);
  }
  EXPECT_EQ(ev[5].type, UiEvent::kWaitShown);
  EXPECT_EQ(ev[6].type, UiEvent::kWaitClosed);
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{"i", "e", "e2", "w", "other"}));
}

// Each ScriptedUi puts back the backend it replaced when it is destroyed, so nested scopes unwind
// in reverse order.
TEST(Dialogs, ScriptedBackendPutsThePreviousOneBack) {
  Backend* before = CurrentBackend();
  {
    ScriptedUi outer;
    {
      ScriptedUi inner;
      EXPECT_EQ(CurrentBackend(), &inner);
    }
    EXPECT_EQ(CurrentBackend(), &outer);
  }
  EXPECT_EQ(CurrentBackend(), before);
}

TEST(Dialogs, ProgramEndCarriesTheExitCode) {
  try {
    // EndProgram must throw rather than return; FAIL is reached only if it returns.
    EndProgram(3);
    FAIL();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exit_code, 3);
  }
}

std::string ReadAll(std::FILE* f) {
  // The console has left the file position at the end, so it is rewound before the file is read in
  // 256-byte chunks.
  std::rewind(f);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// Questions are answered by what they ask, whatever their words: the
// answers set per identifier, then the default.
TEST(ConsoleBackend, MessagesAndAnswersByQuestionId) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ConsoleBackend console(f);
    console.SetAnswer(QuestionId::kNamesDiffer, true);
    console.SetAnswer(QuestionId::kLeftoverFiles, false);
    int retries = 2;
    // An answer can be a callable evaluated per question: retries-- > 0 gives 2>0 yes, 1>0 yes,
    // then 0>0 no.
    console.SetAnswer(QuestionId::kLockConflict, [&retries] { return retries-- > 0; });
    Backend* previous = SetBackend(&console);
    ShowError("bad \xE0\xB8\x81");
    ShowWarning("careful");
    ShowInformation("done");
    const struct Case {
      QuestionId id;
      const char* asked;
      bool yes_default;
      bool answer;
    } cases[] = {
        {QuestionId::kNamesDiffer, "names differ", false, true},
        {QuestionId::kNamesDiffer, "reworded entirely", true, true},
        {QuestionId::kLeftoverFiles, "names differ", true, false},  // the words of another
        {QuestionId::kLockConflict, "locked", true, true},
        {QuestionId::kLockConflict, "locked", true, true},
        {QuestionId::kLockConflict, "locked", true, false},  // retries spent
        {QuestionId::kCreateDirectory, "anything else", true, false},  // default No
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.yes_default ? AskYes(c.id, c.asked) : AskNo(c.id, c.asked), c.answer)
          << QuestionName(c.id) << ": " << c.asked;
    }
    // SetDefaultAnswer changes the answer only for questions with no answer set for their
    // identifier.
    console.SetDefaultAnswer(true);
    EXPECT_TRUE(AskYes(QuestionId::kCreateDirectory, "anything else"));
    SetBackend(previous);
  }
  // The console has been destroyed when its block ends, so all its output is in the file.
  // Questions keep the mark rule that AskYes and AskNo apply.
  EXPECT_EQ(ReadAll(f),
            "Error: bad \xE0\xB8\x81\n"
            "Warning: careful\n"
            "Information: done\n"
            "Question: names differ? -> Yes\n"
            "Question: reworded entirely? -> Yes\n"
            "Question: names differ? -> No\n"
            "Question: locked? -> Yes\n"
            "Question: locked? -> Yes\n"
            "Question: locked? -> No\n"
            "Question: anything else? -> No\n"
            "Question: anything else? -> Yes\n");
  std::fclose(f);
}

// The scripted backend takes an answer queued for the question's identifier
// before one queued for any question, and records which question it was.
TEST(ScriptedUi, AnswersByQuestionIdBeforeInOrder) {
  // kNamesDiffer takes its own queued false, not the earlier general true; kCreateDirectory has no
  // queue of its own and so takes the general answer.
  ScriptedUi script;
  script.QueueAnswer(true);
  script.QueueAnswer(QuestionId::kNamesDiffer, false);
  script.QueueAnswer(QuestionId::kLockConflict, true);
  EXPECT_FALSE(AskNo(QuestionId::kNamesDiffer, "first"));
  EXPECT_TRUE(AskYes(QuestionId::kCreateDirectory, "second"));  // from the queue for any
  EXPECT_TRUE(AskYes(QuestionId::kLockConflict, "third"));
  EXPECT_EQ(script.PendingAnswers(), 0u);
  ASSERT_EQ(script.events().size(), 3u);
  EXPECT_EQ(script.events()[0].question, QuestionId::kNamesDiffer);
  EXPECT_EQ(script.events()[1].question, QuestionId::kCreateDirectory);
  EXPECT_EQ(script.events()[2].question, QuestionId::kLockConflict);
  EXPECT_FALSE(script.events()[0].answer);
}

}  // namespace
}  // namespace ui
