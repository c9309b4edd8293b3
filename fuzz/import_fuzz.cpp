// Fuzz target for the import line routines: line reading, splitting, the
// number conversions and the field writes into record images.
//
// Input: byte 0 picks the delimiter, the rest is the text file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/import.h"
#include "app/import_text.h"

namespace {

std::string ScratchFile() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/import_fuzz.XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd >= 0) ::close(fd);
  return tmpl;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char kDelimiters[] = {',', '|', ';', '\t'};
  const char delimiter = kDelimiters[data[0] % 4];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  static const std::string path = ScratchFile();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  app::TextFileReader reader;
  if (!reader.Open(path)) return 0;
  std::string line;
  std::string product(3411, '\x5A');
  std::string customer(2259, '\x5A');
  while (reader.Next(line) == app::TextFileReader::kLine) {
    // No line keeps a line end or a Ctrl+Z.
    Check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos &&
          line.find('\x1A') == std::string::npos);
    const app::SplitLine ic = app::SplitFields(line, 6, delimiter);
    Check(ic.fields.size() == 6 && ic.taken >= 0 && ic.taken <= 6);
    app::ApplyProductFields(ic, product);
    Check(product.size() == 3411);
    const app::SplitLine ar = app::SplitFields(line, 3, delimiter);
    app::ApplyCustomerFields(ar, customer);
    Check(customer.size() == 2259);
    Check(app::SearchKey(ic.fields[0]).size() <= 100);
    app::Real10 r;
    app::TextToReal(line, r);
    std::int32_t n;
    app::TextToInteger(line, n);
  }
  reader.Close();
  return 0;
}
