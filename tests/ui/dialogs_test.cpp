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
    script.QueueAnswer(c.yes_default);
    EXPECT_EQ(c.yes_default ? AskYes(c.asked) : AskNo(c.asked), c.yes_default);
    ASSERT_FALSE(script.events().empty());
    EXPECT_EQ(script.events().back().text, c.shown);
    EXPECT_EQ(script.events().back().kind, c.kind);
  }
  EXPECT_EQ(script.PendingAnswers(), 0u);
}

TEST(Dialogs, MessagesReachTheBackendWithTheirKind) {
  ScriptedUi script;
  ShowInformation("i");
  ShowError("e");
  ShowError(0, 0, "e2");
  ShowWarning("w");
  DisplayMessage(7, "other");
  ShowWait();
  CloseWait();
  const std::vector<UiEvent>& ev = script.events();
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
    EndProgram(3);
    FAIL();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exit_code, 3);
  }
}

std::string ReadAll(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(ConsoleBackend, MessagesAndAnswersByRule) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    ConsoleBackend console(f);
    console.AddAnswer("overwrite", true);
    console.AddAnswer("over", false);
    console.AddAnswer([](int kind, const std::string&) { return kind == kQuestionNoDefault; }, true);
    Backend* previous = SetBackend(&console);
    ShowError("bad \xE0\xB8\x81");
    ShowWarning("careful");
    ShowInformation("done");
    EXPECT_TRUE(AskNo("overwrite the file"));
    EXPECT_FALSE(AskYes("over and out"));
    EXPECT_FALSE(AskYes("anything else"));  // default No
    EXPECT_TRUE(AskNo("by kind"));
    console.SetDefaultAnswer(true);
    EXPECT_TRUE(AskYes("anything else"));
    SetBackend(previous);
  }
  EXPECT_EQ(ReadAll(f),
            "Error: bad \xE0\xB8\x81\n"
            "Warning: careful\n"
            "Information: done\n"
            "Question: overwrite the file? -> Yes\n"
            "Question: over and out? -> No\n"
            "Question: anything else? -> No\n"
            "Question: by kind? -> Yes\n"
            "Question: anything else? -> Yes\n");
  std::fclose(f);
}

}  // namespace
}  // namespace ui
