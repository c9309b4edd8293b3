#include "ui/console_ui.h"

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

bool ConsoleBackend::AskForYesNo(int kind, const std::string& question) {
  bool answer = default_answer_;
  for (const Rule& r : rules_) {
    if (r.matches(kind, question)) {
      answer = r.yes;
      break;
    }
  }
  std::fprintf(out_, "Question: %s -> %s\n", question.c_str(), answer ? "Yes" : "No");
  std::fflush(out_);
  return answer;
}

}  // namespace ui
