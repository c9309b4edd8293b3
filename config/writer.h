// Writing ZQACC.CFG: the writer list and the selection record of the
// company list, both by the line update of the file's own lines.
#ifndef CHGMST_CONFIG_WRITER_H_
#define CHGMST_CONFIG_WRITER_H_

#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace config {

// The in-memory copy of ZQACC.CFG that the writer and the selection record
// update. Holds every line of the file, however many.
class CfgLines {
 public:
  CfgLines() = default;
  explicit CfgLines(std::string_view text);

  // Replaces the first line that starts with name + "=" (letter case
  // ignored) by name + "=" + value, or appends that line.
  void Update(std::string_view name, std::string_view value);
  // The first matching line becomes empty (and is not written).
  void Remove(std::string_view name);
  // Every non-empty line, each followed by CR LF.
  std::string Text() const;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Applies the writer list, in its order, to `lines`.
void ApplyWriterList(CfgLines& lines, const Settings& s, const ProgramIdentity& id);
// Writes the keys of the writer list into ZQACC.CFG, keeping other lines.
// Returns false when the file could not be written (callers may ignore it).
bool WriteConfiguration();

// ---- selection record of the company list ----
SelectionKeys& CurrentSelection();  // of the current key set
// Stores the directory, company and select keys of the current key set and
// OPENCOMPANY_COLPOSITION= in ZQACC.CFG by the line update.
bool WriteSelectionRecord();
// Select value off, record written: the next start shows the company dialog.
void SwitchOffAutoSelect();

}  // namespace config

#endif  // CHGMST_CONFIG_WRITER_H_
