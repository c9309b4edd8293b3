// Writing ZQACC.CFG. The writer rewrites the file from its own lines: the
// keys it handles are replaced in place (or appended) by the line update,
// every other line is kept, and empty lines are dropped. Lines end in CR LF.
#include "config/writer.h"

#include <algorithm>
#include <functional>

#include "base/os.h"
#include "config/file_io.h"
#include "config/folders.h"
#include "config/key_table.h"

namespace config {
namespace {

// The name must be followed by "=": a longer key that begins with the same
// name (LOOKANDFEEL_MENU= for LOOKANDFEEL) is another key.
std::vector<std::string>::iterator FindKeyLine(std::vector<std::string>& lines,
                                               std::string_view name) {
  return std::find_if(lines.begin(), lines.end(), [name](const std::string& l) {
    return l.size() > name.size() && l[name.size()] == '=' && StartsWithNoCase(l, name);
  });
}

// Writes the rows of one writer, in table order.
void ApplyRows(CfgLines& lines, const Settings& s, const ProgramIdentity& id, Writer writer) {
  for (const Key& k : CfgKeys(id)) {
    if (k.writer != writer || !k.write) continue;
    if (std::optional<std::string> value = k.write(s)) {
      lines.Update(k.name, *value);
    } else {
      lines.Remove(k.name);
    }
  }
}

// Rewrites ZQACC.CFG after `change` has updated its lines. A file that
// exists but cannot be read is left alone, so its lines are never lost.
bool RewriteCfg(const std::function<void(CfgLines&)>& change) {
  const std::string& path = folders().cfg_file;
  if (path.empty()) return false;
  std::string text;
  if (isam::CurrentOs().FileExists(path) && ReadWithRetry(path, &text) != isam::kOsOk) {
    return false;
  }
  CfgLines lines(text);
  change(lines);
  return WriteWholeFile(path, lines.Text());
}

}  // namespace

CfgLines::CfgLines(std::string_view text) {
  ForEachLine(text, [this](std::string_view line) { lines_.emplace_back(line); });
}

void CfgLines::Update(std::string_view name, std::string_view value) {
  std::string line = std::string(name) + "=" + std::string(value);
  auto it = FindKeyLine(lines_, name);
  if (it != lines_.end()) {
    *it = std::move(line);
  } else {
    lines_.push_back(std::move(line));
  }
}

void CfgLines::Remove(std::string_view name) {
  auto it = FindKeyLine(lines_, name);
  if (it != lines_.end()) it->clear();
}

std::string CfgLines::Text() const {
  std::string out;
  for (const std::string& l : lines_) {
    if (l.empty()) continue;
    out += l;
    out += "\r\n";
  }
  return out;
}

void ApplyWriterList(CfgLines& lines, const Settings& s, const ProgramIdentity& id) {
  ApplyRows(lines, s, id, Writer::kWriterList);
}

bool WriteConfiguration() {
  return RewriteCfg([](CfgLines& lines) { ApplyWriterList(lines, settings(), identity()); });
}

SelectionKeys& CurrentSelection() {
  return settings().selection[static_cast<int>(CurrentKeySet())];
}

bool WriteSelectionRecord() {
  return RewriteCfg([](CfgLines& lines) {
    ApplyRows(lines, settings(), identity(), Writer::kSelectionRecord);
  });
}

void SwitchOffAutoSelect() {
  CurrentSelection().select = false;
  WriteSelectionRecord();
}

}  // namespace config
