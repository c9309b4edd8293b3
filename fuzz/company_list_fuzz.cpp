// Fuzzes the company list reader: any bytes must split into rows and extra
// lines without a fault, and writing the rows back must give lines that read
// back to the same rows (the first byte of the input picks the capacity).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "company/list_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int capacity = data[0] % 8;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  company::ParsedList parsed = company::ParseList(text, capacity);
  if (parsed.rows.size() != static_cast<std::size_t>(capacity)) std::abort();

  const std::string written = company::SerializeList(parsed.rows, parsed.extra_lines);
  company::ParsedList again = company::ParseList(written, capacity);
  for (std::size_t k = 0; k < parsed.rows.size(); ++k) {
    const company::ListRow& a = parsed.rows[k];
    const company::ListRow& b = again.rows[k];
    // An empty row loses its template folder; every other row is kept whole.
    if (a.IsEmpty() ? !b.IsEmpty() : !(a == b)) std::abort();
  }
  if (again.extra_lines != parsed.extra_lines) std::abort();

  for (const std::string& line : company::SplitLines(text)) {
    company::ListRow row = company::ParseListLine(line);
    if (row.name.find(';') != std::string::npos) std::abort();
    if (row.directory.find('|') != std::string::npos) std::abort();
  }
  (void)company::ConvertOldList(text);
  return 0;
}
