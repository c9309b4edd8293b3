// The console backend of chgmst-cli: messages go to stderr in UTF-8 with
// their kind in front ("Error: ..."); questions are never put to a terminal
// (the program may run in a pipe) but answered from rules the command line
// sets, each matching a part of the question text, else by the default
// answer (No unless set). Each question and its answer are logged too.
#ifndef CHGMST_UI_CONSOLE_UI_H_
#define CHGMST_UI_CONSOLE_UI_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/dialogs.h"

namespace ui {

class ConsoleBackend : public Backend {
 public:
  explicit ConsoleBackend(std::FILE* out = stderr) : out_(out) {}

  // Questions that contain `match` (UTF-8, exact bytes) get `yes`; the
  // first rule that matches wins. An empty match matches every question.
  void AddAnswer(std::string match, bool yes) {
    rules_.push_back({[match = std::move(match)](int, const std::string& q) {
                        return q.find(match) != std::string::npos;
                      },
                      yes});
  }
  // The same with a matcher of the CLI's own (kind, question with its "?").
  void AddAnswer(std::function<bool(int, const std::string&)> matches, bool yes) {
    rules_.push_back({std::move(matches), yes});
  }
  void SetDefaultAnswer(bool yes) { default_answer_ = yes; }

  void DisplayMessage(int kind, const std::string& text) override;
  bool AskForYesNo(int kind, const std::string& question) override;
  void ShowWait() override {}
  void CloseWait() override {}

  // "Information", "Error" or "Warning" (any other kind: "Information").
  static const char* KindName(int kind);

 private:
  struct Rule {
    std::function<bool(int, const std::string&)> matches;
    bool yes;
  };
  std::FILE* out_;
  std::vector<Rule> rules_;
  bool default_answer_ = false;
};

}  // namespace ui

#endif  // CHGMST_UI_CONSOLE_UI_H_
