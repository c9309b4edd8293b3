// The access code of the main window and chgmst-cli, kept in ZQACC.INI as
// ACCESSCODEHASH= (defaulting to the suite's code).
#ifndef CHGMST_CONFIG_ACCESS_CODE_H_
#define CHGMST_CONFIG_ACCESS_CODE_H_

#include <string>
#include <string_view>

namespace config {

struct Settings;

// Upper-case hex SHA-256 of the code's bytes.
std::string HashAccessCode(std::string_view code);
// True when `code` hashes to the configured ACCESSCODEHASH= value.
bool CheckAccessCode(std::string_view code);

// The reading rule of ACCESSCODEHASH= (ZQACC.INI): 64 hex digits, kept in
// capitals; any other value keeps the previous one.
void ReadAccessCodeHash(Settings& s, std::string_view value);

}  // namespace config

#endif  // CHGMST_CONFIG_ACCESS_CODE_H_
