// Fuzz target for the import line routines: line reading in every encoding,
// splitting with and without quoted fields, the number conversions, the
// field writes into record images and the warnings.
//
// Input: byte 0 picks the delimiter (bits 0-1), the encoding (bits 2-4,
// modulo 5) and quoted fields (bit 5); the rest is the text file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/import.h"
#include "app/import_text.h"
#include "base/os.h"

namespace {

// A new empty file in the temporary folder ($TMPDIR, else /tmp), through
// the OS layer.
std::string ScratchFile() {
  isam::Os& os = isam::CurrentOs();
  const std::string base = os.GetEnv("TMPDIR").value_or("");
  const std::uint64_t seed = os.ClockSeed();
  for (unsigned n = 0; n < 1000; ++n) {
    const std::string path = isam::JoinPath(base.empty() ? "/tmp" : base,
                                            "import_fuzz." + std::to_string((seed + n) % 1000000007u));
    if (os.FileExists(path) || os.DirectoryExists(path)) continue;
    isam::Handle h;
    if (os.Create(path, &h) != isam::kOsOk) continue;
    os.Close(h);
    return path;
  }
  std::abort();
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckSplit(const std::string& line, int count, char delimiter, bool quotes) {
  const app::SplitLine s = app::SplitFields(line, count, delimiter, quotes);
  Check(static_cast<int>(s.fields.size()) == count && s.taken >= 0 && s.taken <= count);
  if (s.quote_problem != app::QuoteProblem::kNone) Check(quotes && s.taken < count);
  // Without a quote in the line, both splits agree.
  if (line.find('"') == std::string::npos || !quotes) {
    const app::SplitLine plain = app::SplitFields(line, count, delimiter);
    Check(plain.taken == s.taken && plain.fields == s.fields &&
          s.quote_problem == app::QuoteProblem::kNone);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char kDelimiters[] = {',', '|', ';', '\t'};
  const char delimiter = kDelimiters[data[0] & 3];
  const app::TextEncoding encoding = app::kEncodingChoices[((data[0] >> 2) & 7) % 5].encoding;
  const bool quotes = (data[0] & 0x20) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  static const std::string path = [] {
    static std::string made = ScratchFile();
    std::atexit([] { isam::CurrentOs().Delete(made); });
    return made;
  }();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  app::TextFileReader reader;
  if (!reader.Open(path, encoding)) return 0;
  Check(reader.info().encoding != app::TextEncoding::kAuto);
  if (encoding != app::TextEncoding::kAuto) Check(reader.info().encoding == encoding);
  app::DescribeTextFile(reader.info());
  std::string line;
  std::string product(3411, '\x5A');
  std::string customer(2259, '\x5A');
  while (reader.Next(line) == app::TextFileReader::kLine) {
    // No line keeps a line end or a Ctrl+Z, nor grows past its bound.
    Check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos &&
          line.find('\x1A') == std::string::npos);
    Check(line.size() <= app::TextFileReader::kMaxLineBytes);
    reader.problem_detail();
    CheckSplit(line, 6, delimiter, quotes);
    CheckSplit(line, 3, delimiter, quotes);
    const app::SplitLine ic = app::SplitFields(line, 6, delimiter, quotes);
    app::ApplyProductFields(ic, product);
    Check(product.size() == 3411);
    const app::SplitLine ar = app::SplitFields(line, 3, delimiter, quotes);
    app::ApplyCustomerFields(ar, customer);
    Check(customer.size() == 2259);
    Check(app::SearchKey(ic.fields[0]).size() <= 100);
    app::LineResult r;
    r.outcome = app::LineOutcome::kChanged;
    app::NoteProductWarnings(ic, r);
    app::DescribeLine(r, true);
    app::NoteCustomerWarnings(ar, r);
    app::DescribeLine(r, false);
    app::Real10 real;
    app::TextToReal(line, real);
    std::int32_t n;
    app::TextToInteger(line, n);
  }
  reader.Close();
  return 0;
}
