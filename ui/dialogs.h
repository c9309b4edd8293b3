// Messages, questions and the wait window: the program's one way to talk to
// the user. Logic calls these functions; they forward to the backend chosen
// at start (the Qt forms, the console of chgmst-cli, or a scripted backend in
// tests). All texts here are UTF-8; callers convert code page 874 data first.
#ifndef CHGMST_UI_DIALOGS_H_
#define CHGMST_UI_DIALOGS_H_

#include <cstdint>
#include <string>

namespace ui {

// Message kinds of DisplayMessage.
constexpr int kInformation = 1;
constexpr int kError = 2;
constexpr int kWarning = 3;
// Question kinds of AskForYesNo.
constexpr int kQuestionYesDefault = 1;
constexpr int kQuestionNoDefault = 2;

// Every question the program asks, by what it asks. A backend that answers
// without a person (chgmst-cli, the tests) answers by this, never by the
// text, so a reworded question keeps its answer.
enum class QuestionId {
  kLockConflict,     // data stays locked by another workstation: Yes tries again
  kNamesDiffer,      // the IC and AR company names differ: Yes goes on
  kLeftoverFiles,    // files an interrupted repair left: Yes puts them back
  kCreateListEntry,  // company dialog: the chosen row is empty, make an entry?
  kRemoveListEntry,  // company dialog: take the company off the list?
  kCopyCompanyList,  // the company list file is missing: copy the default one?
  kCreateDirectory,  // the company's data folder is missing: create it?
  kRebuildIndex,     // an index does not match its data file: rebuild it now?
};
// A short English name of the question ("lock-conflict", ...), for logs.
const char* QuestionName(QuestionId id);

void DisplayMessage(int kind, const std::string& text);
void ShowInformation(const std::string& text);
void ShowError(const std::string& text);
void ShowError(int unused1, int unused2, const std::string& text);
void ShowWarning(const std::string& text);
// Appends "?" unless the question ends with "?" or ".".
bool AskForYesNo(int kind, QuestionId id, const std::string& question);
bool AskYes(QuestionId id, const std::string& question);
bool AskNo(QuestionId id, const std::string& question);
void ShowWait();
void CloseWait();
// Busy cursor on or off (the hourglass of a run); a no-op without a screen.
void SetBusyCursor(bool busy);
// Writes the message-file section of `code` to standard output.
void LookUpMessageFile(std::int32_t code);
void PushHelpTopic(const std::string& topic);
void PopHelpTopic();
// The current help topic (empty at start); nothing in this program reads it
// but the tests.
const std::string& CurrentHelpTopic();
// `question` with "?" appended unless it ends with "?" or ".".
std::string WithQuestionMark(const std::string& question);

// What a backend must provide. The question text it gets already carries
// its final "?"; a backend that shows it to a person may ignore the id.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void DisplayMessage(int kind, const std::string& text) = 0;
  virtual bool AskForYesNo(int kind, QuestionId id, const std::string& question) = 0;
  virtual void ShowWait() = 0;
  virtual void CloseWait() = 0;
  virtual void SetBusyCursor(bool) {}
};

// Installs a backend; returns the previous one. Without one, messages go to
// stderr and every question is answered No.
Backend* SetBackend(Backend* backend);
Backend* CurrentBackend();

}  // namespace ui

#endif  // CHGMST_UI_DIALOGS_H_
