#include "ui/message_file.h"

#include <cstdio>

#include "config/myconfig.h"
#include "base/os.h"
#include "base/cp874.h"
#include "ui/dialogs.h"

namespace ui {
namespace {

constexpr std::string_view kSectionMark = "%ERROR%";

template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    if (!f(text.substr(i, end - i))) return;
    i = end + 1;
    if (end < text.size() && text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
}

bool ReadFile(const std::string& path, std::string* out) {
  isam::Os& os = isam::CurrentOs();
  isam::OpenOptions opt;
  opt.read_only = true;
  isam::Handle h = isam::kInvalidHandle;
  if (os.Open(path, opt, &h) != isam::kOsOk) return false;
  std::uint64_t length = 0;
  // A message file is a few hundred kilobytes; refuse anything absurd.
  bool ok = os.Length(h, &length) == isam::kOsOk && length <= (16u << 20);
  if (ok) {
    out->assign(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    ok = os.ReadAt(h, 0, out->data(), out->size(), &done) == isam::kOsOk;
    out->resize(done);
  }
  os.Close(h);
  return ok;
}

}  // namespace

std::vector<std::string> MessageFileSection(std::string_view text, std::int32_t code) {
  const std::string key = std::string(kSectionMark) + std::to_string(code);
  std::vector<std::string> lines;
  bool in_section = false;
  ForEachLine(text, [&](std::string_view line) {
    if (!in_section) {
      in_section = (line == key);
      return true;
    }
    if (line.substr(0, kSectionMark.size()) == kSectionMark) return false;
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

// Writes the section to standard output (UTF-8). The lookup runs inside an
// error report, so nothing here may fail loudly: a missing file, a missing
// section or a closed stdout simply write nothing.
void LookUpMessageFile(std::int32_t code) {
  isam::Os& os = isam::CurrentOs();
  const std::string remembered = os.CurrentDirectory();
  config::ReturnToStartDirectory();
  std::string text;
  const bool read = ReadFile("ZQERROR.MSG", &text);
  os.SetCurrentDirectory(remembered);
  if (!read) return;
  for (const std::string& line : MessageFileSection(text, code)) {
    const std::string out = Cp874ToUtf8(line) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);
}

}  // namespace ui
