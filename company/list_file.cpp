// The company list file, USERDRV.INI (or USERDRVn.INI when ZQACC.INI holds
// USERDRV_INI=n), in the home directory, shared by every program of the suite.
//
// Single-byte text in code page 874, lines ending in CR LF (LF or a lone CR
// are accepted on reading). Line k holds row k of the list:
//
//   (empty)                          an empty row
//   name;directory                   a company
//   name;directory|template folder   a company with its own report templates
//
// The first ";" ends the name; in the rest the first "|" ends the directory
// and everything after it is the template folder (which may itself hold "|").
// Nothing is trimmed. A line without ";" is an empty row. The file written
// here holds one line per row of the list (empty rows as empty lines), then
// the lines beyond the capacity exactly as they stood, because a list of a
// larger capacity may share the file.
//
// USERDRV.DEF, the older form: one data directory per line, no names; empty
// lines are skipped. It is read only to build a missing list file.
#include "company/list_file.h"

#include <cstdint>

#include "base/os.h"
#include "base/cp874.h"
#include "ui/dialogs.h"

namespace company {

namespace {

isam::Os& Os() { return isam::CurrentOs(); }

// Enters the home directory; the operations below use bare names relative to
// it, as the suite does, but build full paths so a failed change of
// directory cannot make them touch another folder's list.
std::string InHome(const ListLocation& where, const std::string& name) {
  if (!where.home.empty()) Os().SetCurrentDirectory(where.home);
  return where.home.empty() ? name : isam::JoinPath(where.home, name);
}

char LowerLatin(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

ListRow ParseListLine(std::string_view line) {
  ListRow row;
  auto semi = line.find(';');
  if (semi == std::string_view::npos) return row;
  row.name.assign(line.substr(0, semi));
  std::string_view rest = line.substr(semi + 1);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    row.directory.assign(rest);
  } else {
    row.directory.assign(rest.substr(0, bar));
    row.template_folder.assign(rest.substr(bar + 1));
  }
  return row;
}

std::string FormatListLine(const ListRow& row) {
  if (row.IsEmpty()) return {};
  std::string line = row.name + ";" + row.directory;
  if (!row.template_folder.empty()) line += "|" + row.template_folder;
  return line;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

ParsedList ParseList(std::string_view text, int capacity) {
  ParsedList parsed;
  if (capacity < 0) capacity = 0;
  parsed.rows.resize(static_cast<std::size_t>(capacity));
  std::vector<std::string> lines = SplitLines(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k < parsed.rows.size()) {
      parsed.rows[k] = ParseListLine(lines[k]);
    } else {
      parsed.extra_lines.push_back(std::move(lines[k]));
    }
  }
  return parsed;
}

std::string SerializeList(const std::vector<ListRow>& rows,
                          const std::vector<std::string>& extra_lines) {
  std::string text;
  for (const ListRow& row : rows) text += FormatListLine(row) + "\r\n";
  for (const std::string& line : extra_lines) text += line + "\r\n";
  return text;
}

std::string ConvertOldList(std::string_view def_text) {
  std::string text;
  for (const std::string& line : SplitLines(def_text)) {
    if (!line.empty()) text += ";" + line + "\r\n";
  }
  return text;
}

bool EqualIgnoringLatinCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerLatin(a[i]) != LowerLatin(b[i])) return false;
  }
  return true;
}

std::string UpperLatin(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string ListPathFromNative(const std::string& native) { return ui::Utf8ToCp874(native); }

std::string NativePathFromList(const std::string& list_path) {
  return ui::Cp874ToUtf8(list_path);
}

// --- whole files --------------------------------------------------------------

bool ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  isam::Handle h = isam::kInvalidHandle;
  isam::OpenOptions opt;
  opt.read_only = true;
  if (Os().Open(path, opt, &h) != isam::kOsOk) return false;
  std::uint64_t length = 0;
  bool ok = Os().Length(h, &length) == isam::kOsOk;
  if (ok) {
    out->resize(static_cast<std::size_t>(length));
    std::size_t done = 0;
    ok = length == 0 || (Os().ReadAt(h, 0, out->data(), out->size(), &done) == isam::kOsOk);
    out->resize(ok ? done : 0);
  }
  Os().Close(h);
  return ok;
}

bool ReplaceWholeFile(const std::string& path, std::string_view content) {
  // A temporary file beside the target, renamed over it once complete and
  // flushed: the old file stays whole until the new one is.
  const std::string temp = path + ".new";
  isam::Handle h = isam::kInvalidHandle;
  if (Os().Create(temp, &h) != isam::kOsOk) return false;
  std::size_t done = 0;
  bool ok = content.empty() ||
            (Os().WriteAt(h, 0, content.data(), content.size(), &done) == isam::kOsOk &&
             done == content.size());
  ok = ok && Os().Flush(h) == isam::kOsOk;
  ok = (Os().Close(h) == isam::kOsOk) && ok;
  ok = ok && Os().Rename(temp, path) == isam::kOsOk;
  if (!ok) Os().Delete(temp);
  return ok;
}

// --- the list operations ---------------------------------------------------------

EnsureResult EnsureListFile(const ListLocation& where) {
  EnsureResult result;
  const std::string list_path = InHome(where, where.file_name);
  if (Os().FileExists(list_path)) {
    result.ready = true;
    return result;
  }
  const std::string def_path = InHome(where, kOldListName);
  std::string def_text;
  if (Os().FileExists(def_path) && ReadWholeFile(def_path, &def_text)) {
    ReplaceWholeFile(list_path, ConvertOldList(def_text));
  } else {
    const std::string home = where.home.empty() ? Os().CurrentDirectory() : where.home;
    const std::string entry =
        ";" + ListPathFromNative(isam::JoinPath(home, "DATAFILE")) + "\r\n";
    result.just_created = ReplaceWholeFile(list_path, entry);
  }
  result.ready = Os().FileExists(list_path);
  return result;
}

LoadResult LoadListFile(const ListLocation& where, std::string_view selected_name,
                        std::string_view selected_directory) {
  LoadResult result;
  result.list.rows.resize(static_cast<std::size_t>(where.capacity > 0 ? where.capacity : 0));
  const std::string list_path = InHome(where, where.file_name);
  std::string text;
  if (!Os().FileExists(list_path) || !ReadWholeFile(list_path, &text)) return result;
  result.loaded = true;
  result.list = ParseList(text, where.capacity);
  for (std::size_t k = 0; k < result.list.rows.size(); ++k) {
    const ListRow& row = result.list.rows[k];
    if (row.IsEmpty()) continue;
    if (EqualIgnoringLatinCase(row.name, selected_name) &&
        EqualIgnoringLatinCase(row.directory, selected_directory)) {
      result.remembered_row = static_cast<int>(k) + 1;
    }
    if (!row.directory.empty()) ++result.company_count;
  }
  return result;
}

bool SaveListFile(const ListLocation& where, const std::vector<ListRow>& rows,
                  const std::vector<std::string>& extra_lines) {
  const std::string list_path = InHome(where, where.file_name);
  // Another workstation with a larger list may have changed its rows beyond
  // ours since we loaded: take them as they stand now.
  std::string current;
  const std::vector<std::string>* extra = &extra_lines;
  std::vector<std::string> current_extra;
  // A program of the suite that knows only the smaller list drops them
  // instead; then the ones read with the list are written back.
  if (Os().FileExists(list_path) && ReadWholeFile(list_path, &current)) {
    current_extra = ParseList(current, static_cast<int>(rows.size())).extra_lines;
    if (current_extra.size() >= extra_lines.size()) extra = &current_extra;
  }
  return ReplaceWholeFile(list_path, SerializeList(rows, *extra));
}

void OfferCopyOfDefaultList(const ListLocation& where) {
  if (where.file_name == kDefaultListName) return;
  const std::string list_path = InHome(where, where.file_name);
  if (Os().FileExists(list_path)) return;
  // The file name is ASCII, so it goes into the UTF-8 question as it is.
  if (!ui::AskYes(ui::QuestionId::kCopyCompanyList,
                  "ไม่พบ " + where.file_name + ". ต้องการคัดลอกจาก " + kDefaultListName + "?")) {
    return;
  }
  Os().CopyFile(InHome(where, kDefaultListName), list_path);
}

}  // namespace company
