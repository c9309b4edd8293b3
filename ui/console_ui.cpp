/*
 * Prints each message and each answered question as one flushed line on out_. Answers are looked
 * up by question id in answers_, which SetAnswer fills with either a fixed value or a callable.
 */
#include "ui/console_ui.h"

#include <utility>

namespace ui {

const char* ConsoleBackend::KindName(int kind) {
  switch (kind) {
    case kError: return "Error";
    case kWarning: return "Warning";
    default: return "Information";
  }
}

void ConsoleBackend::DisplayMessage(int kind, const std::string& text) {
  std::fprintf(out_, "%s: %s\n", KindName(kind), text.c_str());
  std::fflush(out_);
}

void ConsoleBackend::SetAnswer(QuestionId id, bool yes) {
  answers_[id] = [yes] { return yes; };
}

void ConsoleBackend::SetAnswer(QuestionId id, std::function<bool()> answer) {
  answers_[id] = std::move(answer);
}

bool ConsoleBackend::AskForYesNo(int, QuestionId id, const std::string& question) {
  auto it = answers_.find(id);
  // An id mapped to an empty std::function counts as unset, so default_answer_ applies; the kind
  // never changes the answer.
  const bool answer = (it != answers_.end() && it->second) ? it->second() : default_answer_;
  std::fprintf(out_, "Question: %s -> %s\n", question.c_str(), answer ? "Yes" : "No");
  std::fflush(out_);
  return answer;
}

}  // namespace ui
