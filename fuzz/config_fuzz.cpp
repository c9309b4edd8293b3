// Fuzzes the configuration reader. The first byte picks the file: bit 0
// clear reads the rest as ZQACC.CFG, set as ZQACC.INI. Any bytes must read
// without a fault; for ZQACC.CFG, the file the writer makes from the input
// must read back to the same values of every key the writer handles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/myconfig.h"

namespace {

// The writer's image of the settings: every key it writes, with its value.
std::string WriterImage(const config::Settings& s) {
  config::CfgLines lines;
  config::ApplyWriterList(lines, s, config::ProgramIdentity{});
  return lines.Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool ini = data[0] & 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const config::ProgramIdentity id;

  config::Settings s;
  if (ini) {
    config::ApplyIniText(s, text);
    if (s.company_list_capacity < 90 || s.company_list_capacity > 99900) std::abort();
    // Whatever the value, checking a code against it must not fault.
    if (s.access_code_hash.empty()) std::abort();
    if (!config::AccessCodeHashValid(s.access_code_hash) &&
        config::MatchesAccessCodeHash("79460", s.access_code_hash)) {
      std::abort();
    }
    if (s.bi_invoice_max_line < 90 || s.bi_invoice_max_line > 200) std::abort();
    return 0;
  }

  config::ApplyCfgText(s, text, id);
  if (s.network.empty() || s.network[0] != 'M') std::abort();
  config::ComputeColourSchemes(s);
  (void)config::BandColour(s);

  config::CfgLines lines(text);
  config::ApplyWriterList(lines, s, id);
  const std::string written = lines.Text();
  config::Settings back;
  config::ApplyCfgText(back, written, id);
  if (WriterImage(back) != WriterImage(s)) std::abort();
  return 0;
}
