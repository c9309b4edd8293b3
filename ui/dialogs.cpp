// ZQ_Dialogs: the message functions forward to the installed backend; the
// help-topic stack and the message-file lookup live here too.
#include "ui/dialogs.h"

#include <cstdio>

#include "ui/console_ui.h"

namespace ui {
namespace {

// Null until SetBackend installs one; SetBackend(nullptr) returns to the fallback console.
Backend* g_backend = nullptr;

// Used while no backend is installed: stderr, every question answered No.
Backend& Fallback() {
  // Constructed on first use and writes to stderr; nothing here sets answers on it, so its default
  // No holds.
  static ConsoleBackend console;
  return console;
}

Backend& Current() { return g_backend ? *g_backend : Fallback(); }

}  // namespace

// Hands back the old pointer so the caller can restore it; ownership stays with the caller and
// nothing here deletes a backend.
Backend* SetBackend(Backend* backend) {
  Backend* previous = g_backend;
  g_backend = backend;
  return previous;
}

// Unlike Current, returns null rather than the fallback when nothing is installed.
Backend* CurrentBackend() { return g_backend; }

void DisplayMessage(int kind, const std::string& text) { Current().DisplayMessage(kind, text); }
void ShowInformation(const std::string& text) { DisplayMessage(kInformation, text); }
void ShowError(const std::string& text) { DisplayMessage(kError, text); }
// Both ints are ignored, and the text goes out as an error.
void ShowError(int, int, const std::string& text) { DisplayMessage(kError, text); }
void ShowWarning(const std::string& text) { DisplayMessage(kWarning, text); }

std::string WithQuestionMark(const std::string& question) {
  // "Proceed" becomes "Proceed?" and "Done." stays as it is; an empty string becomes "?".
  if (!question.empty() && (question.back() == '?' || question.back() == '.')) return question;
  return question + "?";
}

const char* QuestionName(QuestionId id) {
  switch (id) {
    case QuestionId::kLockConflict: return "lock-conflict";
    case QuestionId::kNamesDiffer: return "names-differ";
    case QuestionId::kLeftoverFiles: return "leftover-files";
    case QuestionId::kCreateListEntry: return "create-list-entry";
    case QuestionId::kRemoveListEntry: return "remove-list-entry";
    case QuestionId::kCopyCompanyList: return "copy-company-list";
    case QuestionId::kCreateDirectory: return "create-directory";
    case QuestionId::kRebuildIndex: return "rebuild-index";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to QuestionId.
  return "?";
}

bool AskForYesNo(int kind, QuestionId id, const std::string& question) {
  // The mark is added here, before the backend call, so every backend receives the final text.
  return Current().AskForYesNo(kind, id, WithQuestionMark(question));
}
bool AskYes(QuestionId id, const std::string& question) {
  return AskForYesNo(kQuestionYesDefault, id, question);
}
bool AskNo(QuestionId id, const std::string& question) {
  return AskForYesNo(kQuestionNoDefault, id, question);
}

void ShowWait() { Current().ShowWait(); }
void CloseWait() { Current().CloseWait(); }
void SetBusyCursor(bool busy) { Current().SetBusyCursor(busy); }

}  // namespace ui
