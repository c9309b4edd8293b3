/*
 * Acts as the UI backend while it lives: the constructor installs it and the destructor puts the
 * previous backend back, so nested instances must end in reverse order. Messages, questions and
 * wait displays are logged in order, and questions are answered from queued answers.
 */
#include "tests/support/scripted_ui.h"

#include <gtest/gtest.h>

namespace testing_support {

ScriptedUi::ScriptedUi() : previous_(ui::SetBackend(this)) {}

ScriptedUi::~ScriptedUi() { ui::SetBackend(previous_); }

void ScriptedUi::QueueAnswer(bool yes) { answers_.push_back(yes); }

void ScriptedUi::QueueAnswer(ui::QuestionId id, bool yes) { answers_by_id_[id].push_back(yes); }

// Answers queued but never asked for, counting both queues.
std::size_t ScriptedUi::PendingAnswers() const {
  std::size_t n = answers_.size();
  for (const auto& [id, queue] : answers_by_id_) n += queue.size();
  return n;
}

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
  events_.push_back({UiEvent::kMessage, kind, text, false, std::nullopt});
}

bool ScriptedUi::AskForYesNo(int kind, ui::QuestionId id, const std::string& question) {
  bool answer = false;
  auto by_id = answers_by_id_.find(id);
  // An answer queued for this id comes before the shared queue. After QueueAnswer(true) and
  // QueueAnswer(id, false), the first question with that id gets false and the next gets true.
  std::deque<bool>* queue =
      (by_id != answers_by_id_.end() && !by_id->second.empty()) ? &by_id->second : &answers_;
  // With nothing queued the test fails, the answer is No, and the question is still logged.
  if (queue->empty()) {
    ADD_FAILURE() << "unexpected question " << ui::QuestionName(id) << " (answered No): "
                  << question;
  } else {
    answer = queue->front();
    queue->pop_front();
  }
  events_.push_back({UiEvent::kQuestion, kind, question, answer, id});
  return answer;
}

void ScriptedUi::ShowWait() { events_.push_back({UiEvent::kWaitShown, 0, {}, false, std::nullopt}); }
void ScriptedUi::CloseWait() { events_.push_back({UiEvent::kWaitClosed, 0, {}, false, std::nullopt}); }

}  // namespace testing_support
