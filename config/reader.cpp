// Reading the configuration files.
//
// Both files are plain text in code page 874, one setting per line:
//
//   KEY=VALUE                  (lines end in CR LF; LF or a lone CR also read)
//   ; comment
//
// ZQACC.CFG (per user, in the user settings folder): leading blanks of a
// line are removed; an empty line or one starting with ";" is skipped.
// The key, its "=" included, must stand at the start of the line with its
// letter case exactly as listed; the rest of the line is the value, not
// trimmed. ZQACC.INI (shared, in the current or the redirected home
// directory): every blank of a line is removed and the letters a-z raised
// to capitals before the same matching, so keys and values are capitals.
// In both files a line with an empty value, or matching no key, is ignored;
// no key is read from both files. Each key has a reading rule (key_table.cpp)
// and a default; a key that is absent keeps the value it had.
#include "config/reader.h"

#include "base/os.h"
#include "config/colours.h"
#include "config/file_io.h"
#include "config/folders.h"
#include "config/key_table.h"
#include "config/writer.h"

namespace config {
namespace {

std::string_view TrimLeadingBlanks(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  return line;
}

std::string SquashIniLine(std::string_view line) {
  std::string out;
  for (char c : line)
    if (!IsBlank(c)) out += UpperAscii(c);
  return out;
}

void FinishCfg(Settings& s) {
  if (s.network.empty()) s.network = "M";
  s.network[0] = 'M';
}

}  // namespace

bool ApplyCfgLine(Settings& s, std::string_view line, const ProgramIdentity& id) {
  return ApplyMatching(s, TrimLeadingBlanks(line), CfgKeys(id));
}

bool ApplyIniLine(Settings& s, std::string_view line) {
  return ApplyMatching(s, SquashIniLine(line), IniKeys());
}

void ApplyCfgText(Settings& s, std::string_view text, const ProgramIdentity& id) {
  const std::vector<Key>& keys = CfgKeys(id);
  ForEachLine(text, [&](std::string_view line) { ApplyMatching(s, TrimLeadingBlanks(line), keys); });
  FinishCfg(s);
}

void ApplyIniText(Settings& s, std::string_view text) {
  const std::vector<Key>& keys = IniKeys();
  ForEachLine(text, [&](std::string_view line) { ApplyMatching(s, SquashIniLine(line), keys); });
}

void ReadConfiguration() {
  Settings& s = settings();
  const Folders& f = folders();
  std::string text;
  if (ReadWithRetry(f.cfg_file, &text) == isam::kOsOk) {
    ApplyCfgText(s, text, identity());
    if (s.look_and_feel == -1) {
      s.look_and_feel = DetectLookAndFeel();
      WriteConfiguration();
    }
  }
  text.clear();
  if (ReadWithRetry(f.ini_file, &text) == isam::kOsOk) ApplyIniText(s, text);
  ComputeColourSchemes(s);
}

int DetectLookAndFeel() {
  isam::Os& os = isam::CurrentOs();
  const isam::SystemVersion v = os.GetSystemVersion();
  if (v.windows && v.major < 6) return 0;
  return os.DesktopCompositionEnabled() ? 0 : 2;
}

}  // namespace config
