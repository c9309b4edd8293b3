// Reading ZQACC.CFG and ZQACC.INI into the settings (formats in reader.cpp).
#ifndef CHGMST_CONFIG_READER_H_
#define CHGMST_CONFIG_READER_H_

#include <string_view>

#include "config/settings.h"

namespace config {

// Reads ZQACC.CFG, then ZQACC.INI, then computes the colour schemes.
void ReadConfiguration();

// The reader's per-line step, exposed for tests and the fuzzer: applies one
// line of the file to `s`; returns whether a key matched and was applied.
bool ApplyCfgLine(Settings& s, std::string_view line, const ProgramIdentity& id);
bool ApplyIniLine(Settings& s, std::string_view line);
// Applies a whole file image (lines ended by CR LF, LF or CR).
void ApplyCfgText(Settings& s, std::string_view text, const ProgramIdentity& id);
void ApplyIniText(Settings& s, std::string_view text);

// The value LOOKANDFEEL= takes when the file does not set it.
int DetectLookAndFeel();

}  // namespace config

#endif  // CHGMST_CONFIG_READER_H_
