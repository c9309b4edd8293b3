// ZQ_FixRecov: recovery of the temporary files that the suite's repair of a
// damaged data file leaves behind when it is interrupted (cancelled, power
// failure). The repair works in NAME.SAV beside NAME.DAT and in NAME.IX~
// beside NAME.IX and deletes them when it completes. Before every open the
// access layer looks for them; when one is there the user compares the two
// sizes and either puts the temporary file back in place of the regular one
// or ends the program, so that nothing ever works on the wrong one of them.
//
// File names are bytes (ASCII in practice), relative to the working
// directory; texts for the screen are UTF-8.
#ifndef CHGMST_ACCESS_FIX_RECOV_H_
#define CHGMST_ACCESS_FIX_RECOV_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace filer {

// Exit code with which a declined leftover question ends the program.
constexpr int kExitLeftoversKept = 16;

// Only this many characters of a name count for the leftover files.
constexpr std::size_t kFixRecovNameLength = 12;

// Texts of the form TForm_FixRecov (UTF-8).
extern const char kFixRecovCaption[];      // "Attention!"
extern const char kFixRecovExplanation[];  // Label1
extern const char kFixRecovFileFound[];    // Label2
extern const char kFixRecovSavedSize[];    // Label4
extern const char kFixRecovRegularSize[];  // Label5
extern const char kFixRecovQuestion[];     // Label3

// What the question shows.
struct FixRecovQuestion {
  std::string file_name;     // temporary file found, e.g. "ICFILE01.SAV" (Label_FName)
  std::string saved_size;    // size text of the temporary file (Label_Sav)
  std::string regular_size;  // size text of the regular file (Label_Dat)
};

// Answers the question: true puts the temporary files back, false ends the
// program. The GUI installs the form (InstallFixRecovForm in
// fix_recov_form.h), chgmst-cli its --restore-leftovers flag. With none
// installed the question goes through the message functions as a yes/no
// question with Yes as default (FixRecovQuestionText) and the identifier
// ui::QuestionId::kLeftoverFiles, so every backend of the user-interaction
// port can answer it.
using FixRecovPrompt = std::function<bool(const FixRecovQuestion&)>;
// Installs a prompt (an empty one restores the default); returns the previous.
FixRecovPrompt SetFixRecovPrompt(FixRecovPrompt prompt);

// The text of the default prompt: explanation, the three lines of the form
// and the question.
std::string FixRecovQuestionText(const FixRecovQuestion& question);

// Whole number with "," between groups of three digits: 100000 -> "100,000".
std::string SizeText(std::int64_t size);

// Size of a file as the leftover checks see it: opened for reading and
// writing; -1 when it cannot be opened (missing, denied, held without sharing).
std::int64_t LeftoverFileSize(const std::string& path);

// NAME.SAV beside NAME.DAT: asks, and on Yes restores (RestoreSavedFiles).
// Returns normally, or ends the program (ui::ProgramEnd) when declined.
void CheckSavedDataFile(const std::string& name);
// NAME.IX~ (NAME.IX may be missing, its size then shows as 0): asks, and on
// Yes moves NAME.IX~ into place of NAME.IX. Same ending as above.
void CheckSavedIndexFile(const std::string& name);
// The leftover files the two checks above would ask about for NAME (at
// most "NAME.SAV" and "NAME.IX~"), looked for without opening anything.
std::vector<std::string> LeftoverFilesOf(const std::string& name);
// Puts NAME.SAV back as NAME.DAT (when both exist) and NAME.IX~ as NAME.IX.
// Files another open holds are left as they are; nothing is reported.
void RestoreSavedFiles(const std::string& name);

}  // namespace filer

#endif  // CHGMST_ACCESS_FIX_RECOV_H_
