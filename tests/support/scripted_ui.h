// The scripted user-interaction backend for tests: records every message and
// question, answers questions from queues (one per question identifier, and
// one for any question, in that order of preference), and fails the test on
// a question nobody expected (answering No). Installs itself on construction and puts
// the previous backend back on destruction.
#ifndef CHGMST_TESTS_SUPPORT_SCRIPTED_UI_H_
#define CHGMST_TESTS_SUPPORT_SCRIPTED_UI_H_

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialogs.h"

namespace testing_support {

struct UiEvent {
  enum Type { kMessage, kQuestion, kWaitShown, kWaitClosed } type;
  int kind = 0;           // message or question kind
  std::string text;       // UTF-8, questions with their final "?"
  bool answer = false;    // questions: what was answered
  std::optional<ui::QuestionId> question;  // questions: which one
};

class ScriptedUi : public ui::Backend {
 public:
  ScriptedUi();
  ~ScriptedUi() override;
  ScriptedUi(const ScriptedUi&) = delete;
  ScriptedUi& operator=(const ScriptedUi&) = delete;

  // The answer to the next question, whichever it is.
  void QueueAnswer(bool yes);
  // The answer to the next question with this identifier; taken before the
  // answers for any question.
  void QueueAnswer(ui::QuestionId id, bool yes);
  const std::vector<UiEvent>& events() const { return events_; }
  // Texts of the messages (not questions) shown so far, in order.
  std::vector<std::string> Messages() const;
  std::vector<std::string> Questions() const;
  // Answers not given yet, of both kinds.
  std::size_t PendingAnswers() const;
  void Clear() { events_.clear(); }

  void DisplayMessage(int kind, const std::string& text) override;
  bool AskForYesNo(int kind, ui::QuestionId id, const std::string& question) override;
  void ShowWait() override;
  void CloseWait() override;

 private:
  ui::Backend* previous_;
  std::deque<bool> answers_;
  std::map<ui::QuestionId, std::deque<bool>> answers_by_id_;
  std::vector<UiEvent> events_;
};

}  // namespace testing_support

#endif  // CHGMST_TESTS_SUPPORT_SCRIPTED_UI_H_
