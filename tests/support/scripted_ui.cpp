#include "tests/support/scripted_ui.h"

#include <gtest/gtest.h>

namespace testing_support {

ScriptedUi::ScriptedUi() : previous_(ui::SetBackend(this)) {}

ScriptedUi::~ScriptedUi() { ui::SetBackend(previous_); }

void ScriptedUi::QueueAnswer(bool yes) { answers_.push_back(yes); }

std::vector<std::string> ScriptedUi::Messages() const {
  std::vector<std::string> out;
  for (const UiEvent& e : events_)
    if (e.type == UiEvent::kMessage) out.push_back(e.text);
  return out;
}

std::vector<std::string> ScriptedUi::Questions() const {
  std::vector<std::string> out;
  for (const UiEvent& e : events_)
    if (e.type == UiEvent::kQuestion) out.push_back(e.text);
  return out;
}

void ScriptedUi::DisplayMessage(int kind, const std::string& text) {
  events_.push_back({UiEvent::kMessage, kind, text, false});
}

bool ScriptedUi::AskForYesNo(int kind, const std::string& question) {
  bool answer = false;
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected question (answered No): " << question;
  } else {
    answer = answers_.front();
    answers_.pop_front();
  }
  events_.push_back({UiEvent::kQuestion, kind, question, answer});
  return answer;
}

void ScriptedUi::ShowWait() { events_.push_back({UiEvent::kWaitShown, 0, {}, false}); }
void ScriptedUi::CloseWait() { events_.push_back({UiEvent::kWaitClosed, 0, {}, false}); }

}  // namespace testing_support
