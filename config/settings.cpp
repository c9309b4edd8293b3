// The process-wide settings at their defaults, and the running program's
// identity.
#include "config/settings.h"

#include "base/cp874.h"
#include "base/os.h"
#include "config/access_code.h"
#include "config/folders.h"

namespace config {
namespace {

// The identity every program starts with (module GL, neither mode) until the program changes it
// through identity(); CurrentKeySet() reads it on each call.
ProgramIdentity g_identity;

// A function-local static, so the settings are built on first use, after their constructor has
// computed the colour schemes.
Settings& SettingsInstance() {
  static Settings s;
  return s;
}

}  // namespace

const char* ModuleCode(int module) {
  static const char* const kCodes[] = {"GL", "IC", "AP", "AR", "BI", "PO", "PR", "PS"};
  // Codes follow the Module order; for example module 7 (kPR) gives kCodes[6], "PR".
  return (module >= 1 && module <= 8) ? kCodes[module - 1] : "GL";
}

const char* KeySetSuffix(KeySet k) {
  switch (k) {
    case KeySet::kPayroll: return "_PR";
    case KeySet::kPointOfSale: return "_POS";
    default: return "";
  }
}

KeySet KeySetOf(const ProgramIdentity& id) {
  // Payroll is checked first, so an identity with both modes set uses the payroll keys.
  if (id.module == kPR || id.payroll_mode) return KeySet::kPayroll;
  if (id.module == kPS || id.pos_mode) return KeySet::kPointOfSale;
  return KeySet::kPlain;
}

Settings::Settings() {
  // "งบแสดงฐานะการเงิน" (statement of financial position), code page 874.
  static const std::string kBalanceSheet = ui::Utf8ToCp874("งบแสดงฐานะการเงิน");
  // Computed once and shared by every Settings built later, including each ResetSettings().
  static const std::string kDefaultCodeHash = HashAccessCode("79460");
  balance_sheet_name = kBalanceSheet;
  access_code_hash = kDefaultCodeHash;
  ComputeColourSchemes(*this);
}

Settings& settings() { return SettingsInstance(); }
ProgramIdentity& identity() { return g_identity; }
KeySet CurrentKeySet() { return KeySetOf(g_identity); }

void ResetSettings() {
  Settings& s = settings();
  // The fresh Settings restores every default; the background picture stays empty when the start
  // directory is unset.
  s = Settings();
  const std::string& start = folders().start_directory;
  if (!start.empty()) {
    s.background_img = ui::Utf8ToCp874(
        isam::JoinPath(isam::JoinPath(start, "Wallpaper"), "Wallpaper_021.jpg"));
  }
}

}  // namespace config
