// The console backend of chgmst-cli: messages go to stderr in UTF-8 with
// their kind in front ("Error: ..."); questions are never put to a terminal
// (the program may run in a pipe) but answered by their identifier from
// answers the command line sets, else by the default answer (No unless
// set). Each question and its answer are logged too.
#ifndef CHGMST_UI_CONSOLE_UI_H_
#define CHGMST_UI_CONSOLE_UI_H_

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "ui/dialogs.h"

namespace ui {

class ConsoleBackend : public Backend {
 public:
  explicit ConsoleBackend(std::FILE* out = stderr) : out_(out) {}

  // Questions with this identifier are answered `yes`...
  void SetAnswer(QuestionId id, bool yes);
  // ... or by what `answer` returns when one is asked (it may count them).
  void SetAnswer(QuestionId id, std::function<bool()> answer);
  void SetDefaultAnswer(bool yes) { default_answer_ = yes; }

  void DisplayMessage(int kind, const std::string& text) override;
  bool AskForYesNo(int kind, QuestionId id, const std::string& question) override;
  void ShowWait() override {}
  void CloseWait() override {}

  // "Information", "Error" or "Warning" (any other kind: "Information").
  static const char* KindName(int kind);

 private:
  std::FILE* out_;
  std::map<QuestionId, std::function<bool()>> answers_;
  bool default_answer_ = false;
};

}  // namespace ui

#endif  // CHGMST_UI_CONSOLE_UI_H_
