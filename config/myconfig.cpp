// MyConfig: folders, ZQACC.CFG / ZQACC.INI, selection record, colours.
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
// no key is read from both files. Each key has a reading rule (below) and a
// default; a key that is absent keeps the value it had.
//
// The writer rewrites ZQACC.CFG from its own lines: the keys it handles are
// replaced in place (or appended) by the line update, every other line is
// kept, and empty lines are dropped. Lines end in CR LF.
//
// USERDRV.DIR (in the current directory): its first line names the folder
// that holds the company list and ZQACC.INI for every workstation.
#include "config/myconfig.h"


#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>

#include "base/cp874.h"
#include "base/hash.h"
#include "base/os.h"

namespace config {
namespace {

// The code with which an open of a configuration file is retried.
constexpr int kRetryOpenError = 255;
// With the 1 ms pause between tries, a file that keeps failing with the retry code is attempted
// 1001 times in all, for about one second before the last error is returned.
constexpr int kOpenRetries = 1000;
// Far beyond any real configuration file; a larger file is not read (and
// therefore never rewritten), rather than exhausting memory.
constexpr std::uint64_t kMaxFileSize = 16u << 20;

// Every file and folder call in this file goes through the process-wide OS layer returned here.
isam::Os& Os() { return isam::CurrentOs(); }

// ---------------------------------------------------------------- files

int ReadWholeFile(const std::string& path, std::string* out) {
  // The file is opened read only, and the handle is closed on every path once the open has
  // succeeded.
  isam::OpenOptions opt;
  opt.read_only = true;
  isam::Handle h = isam::kInvalidHandle;
  int rc = Os().Open(path, opt, &h);
  if (rc != isam::kOsOk) return rc;
  std::uint64_t length = 0;
  rc = Os().Length(h, &length);
  // 16u << 20 is 16 MiB. A longer file is reported as not-enough-memory, and `out` is left as the
  // caller passed it.
  if (rc == isam::kOsOk && length > kMaxFileSize) rc = isam::kOsNotEnoughMemory;
  if (rc == isam::kOsOk) {
    // The buffer is sized to the reported length and zero-filled before the single read from
    // offset 0.
    out->assign(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    rc = Os().ReadAt(h, 0, out->data(), out->size(), &done);
    // Only the bytes actually read are kept, so a short read returns the part that arrived
    // together with the read's own status.
    out->resize(done);
  }
  Os().Close(h);
  return rc;
}

// Opens and reads a configuration file, trying again while the open fails
// with the retry code, at most `retries` more times.
int ReadWithRetry(const std::string& path, std::string* out) {
  // The retry loop runs only while the whole open-and-read returns exactly the retry code. Any
  // other error, or success, ends it at once.
  int rc = ReadWholeFile(path, out);
  for (int i = 0; rc == kRetryOpenError && i < kOpenRetries; ++i) {
    Os().SleepMs(1);
    rc = ReadWholeFile(path, out);
  }
  return rc;
}

// Writes a whole file through a temporary beside it, so that a failure
// part-way leaves the old file as it was.
bool WriteWholeFile(const std::string& path, const std::string& text) {
  // The temporary name is the target path with ".~tmp" appended, so it lies in the same folder and
  // the rename stays on one volume.
  const std::string tmp = path + ".~tmp";
  isam::Handle h = isam::kInvalidHandle;
  if (Os().Create(tmp, &h) != isam::kOsOk) return false;
  std::size_t done = 0;
  int rc = Os().WriteAt(h, 0, text.data(), text.size(), &done);
  // A write that reports success but stores fewer bytes than asked is turned into a disk-full
  // error, so the rename never happens.
  if (rc == isam::kOsOk && done != text.size()) rc = isam::kOsDiskFull;
  if (rc == isam::kOsOk) rc = Os().Flush(h);
  Os().Close(h);
  // The handle is already closed here, so the rename replaces the old file only after the new text
  // has been flushed.
  if (rc == isam::kOsOk) rc = Os().Rename(tmp, path);
  // Any failure after the create deletes the temporary file and leaves the existing file
  // untouched.
  if (rc != isam::kOsOk) {
    Os().Delete(tmp);
    return false;
  }
  return true;
}

// Splits text at CR LF, a lone LF or a lone CR and passes each line without its ending. For
// example "A\r\nB\rC\n" gives A, B, C: a final ending adds no empty line, but "A\r\n\r\nB" gives
// A, an empty line, then B.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Searches for whichever of CR or LF comes first, so both a lone CR and a lone LF end a line.
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      f(text.substr(i));
      return;
    }
    f(text.substr(i, end - i));
    i = end + 1;
    // The LF of a CR LF pair is skipped here, so the pair ends a single line instead of also
    // producing an empty one.
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
}

// Only space and tab count as blanks; other whitespace bytes are kept as data.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only the ASCII letters a-z are raised. Bytes above 127, such as code page 874 Thai letters, pass
// through unchanged.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A prefix match that ignores ASCII letter case only; all other bytes must be equal.
bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii(line[i]) != UpperAscii(prefix[i])) return false;
  return true;
}

// ---------------------------------------------------------------- rules

// A whole decimal number (leading blanks and a sign allowed), in int range.
std::optional<int> ParseNumber(std::string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  // std::from_chars accepts a leading '-' but not a '+', so one '+' is removed here. " +12" parses
  // to 12.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  int n = 0;
  // from_chars reports a number outside int range as an error, so such values give nullopt.
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole remainder must be digits: "12 " or "1e3" gives nullopt, because a trailing blank or
  // letter is left unparsed.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

using Apply = std::function<void(Settings&, std::string_view)>;
// The readers here use this file-local row of a name (with its "=") and one apply rule.
struct Key {
  std::string name;  // with its "="
  Apply apply;
};

// Stores the value exactly as the line has it, blanks and letter case included.
Apply Text(std::string Settings::*m) {
  return [m](Settings& s, std::string_view v) { s.*m = std::string(v); };
}
// Keeps at most the first n bytes (not characters): with n = 2, "MXY" becomes "MX".
Apply TextN(std::string Settings::*m, std::size_t n) {
  return [m, n](Settings& s, std::string_view v) { s.*m = std::string(v.substr(0, n)); };
}
// A value that is not a whole number leaves the setting as it was.
Apply Number(int Settings::*m) {
  // A value that does not parse, for example "abc", leaves the setting unchanged.
  return [m](Settings& s, std::string_view v) {
    if (auto n = ParseNumber(v)) s.*m = *n;
  };
}
// Three outcomes: an unparsable value keeps the old setting, a number outside lo..hi stores the
// fallback, and one inside stores itself. For BI_INVOICEMAXLINE (90..200, fallback 90), "250"
// gives 90 and "150" gives 150.
Apply NumberInRange(int Settings::*m, int lo, int hi, int fallback) {
  return [=](Settings& s, std::string_view v) {
    if (auto n = ParseNumber(v)) s.*m = (*n < lo || *n > hi) ? fallback : *n;
  };
}
// A number outside 0..255 leaves the setting as it was.
Apply Byte(std::uint8_t Settings::*m) {
  // Only 0..255 is stored, so "256" or "-1" leaves the old byte.
  return [m](Settings& s, std::string_view v) {
    auto n = ParseNumber(v);
    if (n && *n >= 0 && *n <= 255) s.*m = static_cast<std::uint8_t>(*n);
  };
}
Apply TrueFlag(bool Settings::*m) {
  return [m](Settings& s, std::string_view v) { s.*m = (v == "TRUE"); };
}
// Only "1" sets true; "0", "2" or "TRUE" all set false.
Apply OneFlag(bool Settings::*m) {
  return [m](Settings& s, std::string_view v) { s.*m = (v == "1"); };
}
// Every value except exactly "FALSE" sets true, so a misspelt value turns the flag on.
Apply NotFalseFlag(bool Settings::*m) {
  return [m](Settings& s, std::string_view v) { s.*m = (v != "FALSE"); };
}
// Sets the number only when the value equals `when`. Any other value leaves the setting unchanged,
// so CHECKSTOCKTYPE=3 keeps the previous type.
Apply Marker(int Settings::*m, std::string_view when, int value) {
  return [m, when = std::string(when), value](Settings& s, std::string_view v) {
    if (v == when) s.*m = value;
  };
}
// Like Marker, but for a bool setting: a non-matching value changes nothing.
Apply MarkerFlag(bool Settings::*m, std::string_view when, bool value) {
  return [m, when = std::string(when), value](Settings& s, std::string_view v) {
    if (v == when) s.*m = value;
  };
}
// The array is written only at digit positions: "1x3" sets bytes 0 and 2 to 1 and 3 and keeps byte
// 1, and "12" sets the first two.
Apply ThreeDigits(std::array<std::uint8_t, 3> Settings::*m) {
  // Each of the first three characters that is a digit sets its byte.
  return [m](Settings& s, std::string_view v) {
    for (std::size_t i = 0; i < 3 && i < v.size(); ++i)
      if (v[i] >= '0' && v[i] <= '9') (s.*m)[i] = static_cast<std::uint8_t>(v[i] - '0');
  };
}
// `set` indexes the three selection records. In the key table, 0 goes with the unsuffixed keys, 1
// with "_PR" and 2 with "_POS".
Apply SelectionText(int set, std::string SelectionKeys::*m) {
  return [set, m](Settings& s, std::string_view v) { s.selection[set].*m = std::string(v); };
}
// Only "1" selects; any other value clears the flag.
Apply SelectionFlag(int set) {
  return [set](Settings& s, std::string_view v) { s.selection[set].select = (v == "1"); };
}

// Names the ending of the key-set-specific keys. Every key set other than payroll and point of
// sale gets none.
const char* KeySetSuffix(KeySet k) {
  switch (k) {
    case KeySet::kPayroll: return "_PR";
    case KeySet::kPointOfSale: return "_POS";
    default: return "";
  }
}

// Payroll is tested first, so an identity that has both the payroll and the point-of-sale marks
// uses the payroll keys.
KeySet KeySetOf(const ProgramIdentity& id) {
  // Either the module itself or the mode flag chooses payroll.
  if (id.module == kPR || id.payroll_mode) return KeySet::kPayroll;
  if (id.module == kPS || id.pos_mode) return KeySet::kPointOfSale;
  return KeySet::kPlain;
}

// Builds the ZQACC.CFG rows for one module and key set. Each name includes its "=", so
// "ASKFORENTERDATE=" cannot match an "ASKFORENTERDATE_PR=" line, and row order does not decide
// which row a line matches.
std::vector<Key> MakeCfgKeys(const ProgramIdentity& id) {
  using S = Settings;
  // The BACKGROUND_* keys carry this module code, so each module reads only its own background
  // settings.
  const std::string m = ModuleCode(id.module);
  // The APS_* keys carry this ending, so each key set reads its own drive list and USB flag.
  const std::string set = KeySetSuffix(KeySetOf(id));
  // A row name is compared byte for byte with the start of the line, so the capitals here must
  // match the file exactly.
  std::vector<Key> k = {
      {"NETWORK=", TextN(&S::network, 2)},
      {"FREEHEAP=",
       [](Settings& s, std::string_view v) {
         // Indexing v[0] relies on ApplyMatching, which never calls a rule with an empty value.
         const char c = v[0];
         // heap_type is set from any first character, but heap_size changes only for '1'..'6'.
         s.heap_type = c - '0';
         // For '1'..'6' this gives 30000..80000 in steps of 10000: '3' gives 30000 + 2 * 10000 =
         // 50000.
         if (c >= '1' && c <= '6') s.heap_size = 30000 + (c - '1') * 10000;
       }},
      {"LOOKANDFEEL=", Number(&S::look_and_feel)},
      {"LOOKANDFEEL_MENU=", Number(&S::look_and_feel_menu)},
      {"PASSSETTING=", Number(&S::pass_setting)},
      {"COMPANYBARWIDTH=", Number(&S::company_bar_width)},
      {"PREVIEWSETTING=", Number(&S::preview_setting)},
      {"REPORTDISPLAYZERO=", TrueFlag(&S::report_display_zero)},
      {"SHOWPRINTDIALOG=", TrueFlag(&S::show_print_dialog)},
      {"ASKFORENTERDATE=", OneFlag(&S::ask_for_enter_date)},
      {"ASKFORENTERDATE_PR=", OneFlag(&S::ask_for_enter_date_pr)},
      {"SHOWTIPONSTART=", OneFlag(&S::show_tip_on_start)},
      {"SHOWTIPONSTART_PR=", OneFlag(&S::show_tip_on_start_pr)},
      {"SHOWSOFTWARETYPE=", OneFlag(&S::show_software_type)},
      {"OPENCOMPANY_DIR=", SelectionText(0, &SelectionKeys::dir)},
      {"OPENCOMPANY_COMPANY=", SelectionText(0, &SelectionKeys::company)},
      {"OPENCOMPANY_DIR_PR=", SelectionText(1, &SelectionKeys::dir)},
      {"OPENCOMPANY_COMPANY_PR=", SelectionText(1, &SelectionKeys::company)},
      {"OPENCOMPANY_DIR_POS=", SelectionText(2, &SelectionKeys::dir)},
      {"OPENCOMPANY_COMPANY_POS=", SelectionText(2, &SelectionKeys::company)},
      {"OPENCOMPANY_SELECT=", SelectionFlag(0)},
      {"OPENCOMPANY_SELECT_PR=", SelectionFlag(1)},
      {"OPENCOMPANY_SELECT_POS=", SelectionFlag(2)},
      {"OPENCOMPANY_COLPOSITION=", Number(&S::open_company_col_position)},
      {"DEFAULT_PRINTERNAME=", Text(&S::default_printer_name)},
      {"ZQBACKUP_DIR=", Text(&S::zqbackup_dir)},
      {"ZQMAIN_BG_TYPE=", Byte(&S::zqmain_bg_type)},
      {"BACKGROUND_TYPE_" + m + "=", Number(&S::background_type)},
      {"BACKGROUND_COLOR0_" + m + "=", Number(&S::background_color0)},
      {"BACKGROUND_SHOWCOMPANY_" + m + "=", OneFlag(&S::background_show_company)},
      {"BACKGROUND_SHOWTRANSPARENT_" + m + "=", OneFlag(&S::background_show_transparent)},
      {"BACKGROUND_IMG_" + m + "=", Text(&S::background_img)},
      {"BACKGROUND_TRANSPARENT_" + m + "=", Number(&S::background_transparent)},
      {"BACKGROUND_POSITION_" + m + "=", Number(&S::background_position)},
      {"BACKGROUND_POSITION_FITWIDTH_" + m + "=", OneFlag(&S::background_position_fit_width)},
      {"GL_USESMARTMOVE=", TrueFlag(&S::gl_use_smart_move)},
      {"AR_AUTORUNINVOICE=", TrueFlag(&S::ar_auto_run_invoice)},
      {"AR_USEPAIDOLDSTYLE=", TrueFlag(&S::ar_use_paid_old_style)},
      {"AP_USEPAIDOLDSTYLE=", TrueFlag(&S::ap_use_paid_old_style)},
      {"IC_PRINTTRANSFER=", TrueFlag(&S::ic_print_transfer)},
      {"USER_COLOR_TYPE=", Number(&S::user_color_type)},
      {"CUSTOM_PANEL_COLOR=", Number(&S::custom_panel_color)},
      {"CUSTOM_PANEL_COLORTO=", Number(&S::custom_panel_color_to)},
      {"CUSTOM_GRID_COLOR=", Number(&S::custom_grid_color)},
      {"CUSTOM_REPTMENU_COLOR=", Number(&S::custom_rept_menu_color)},
      {"CUSTOM_REPTMENU_COLORTO=", Number(&S::custom_rept_menu_color_to)},
      {"CUSTOM_BACKGROUND_COLOR=", Number(&S::custom_background_color)},
      {"USEESCFORMENU=",
       [](Settings& s, std::string_view v) { s.use_esc_for_menu = (v == "FALSE"); }},
      {"PREXPORT32_DIR=", Text(&S::prexport32_dir)},
      {"APEXPORT_DIR=", Text(&S::apexport_dir)},
      {"APS_DRIVE_LIST" + set + "=", Text(&S::aps_drive_list)},
      {"APS_USBONLY" + set + "=", NotFalseFlag(&S::aps_usb_only)},
      {"AUTOCHECKUPDATE=", TextN(&S::auto_check_update, 8)},
      {"AUTOCHECKUPDATE_PR=", TextN(&S::auto_check_update_pr, 8)},
      {"AUTOCHECKINFO=", TextN(&S::auto_check_info, 8)},
      {"AUTOCHECKINFO_PR=", TextN(&S::auto_check_info_pr, 8)},
      {"AP_PRINTPAYMENTAFTERSAVE=", NotFalseFlag(&S::ap_print_payment_after_save)},
      {"AR_PRINTRECEIPTAFTERSAVE=", NotFalseFlag(&S::ar_print_receipt_after_save)},
      {"ZQACC_BACKGROUNDPICTURE=", Text(&S::zqacc_background_picture)},
      {"ZQPAY_BACKGROUNDPICTURE=", Text(&S::zqpay_background_picture)},
      {"BI_PRINTINV_DEFAULT=", ThreeDigits(&S::bi_print_inv_default)},
      {"PO_PRINTINV_DEFAULT=", ThreeDigits(&S::po_print_inv_default)},
      {"IGNOREWINHELP=", TrueFlag(&S::ignore_win_help)},
      {"CHANGEFONTWHENZOOM=", NotFalseFlag(&S::change_font_when_zoom)},
      {"REPORTDATEFORMAT=",
       [](Settings& s, std::string_view v) {
         // The byte rule runs first, so a value outside 0..255 keeps the old format. The remap
         // below then applies to whatever value is now stored.
         Byte(&Settings::report_date_format)(s, v);
         // A stored format of 1 is always turned into 2, so 1 never remains after this key is
         // read.
         if (s.report_date_format == 1) s.report_date_format = 2;
       }},
      {"CUSTOMFONTNAME=", Text(&S::custom_font_name)},
      {"FA_SORTBYGROUP=", TrueFlag(&S::fa_sort_by_group)},
      {"INFOPOPUPSKIP_ZQACC1=", TextN(&S::info_popup_skip_zqacc1, 5)},
      {"INFOPOPUPSKIP_ZQPAY1=", TextN(&S::info_popup_skip_zqpay1, 5)},
      {"INFOPOPUPSKIP_ZQACC2=", TextN(&S::info_popup_skip_zqacc2, 5)},
      {"INFOPOPUPSKIP_ZQPAY2=", TextN(&S::info_popup_skip_zqpay2, 5)},
      {"GRIDREPORTSHOWDATEASTEXT=", TrueFlag(&S::grid_report_show_date_as_text)},
      {"RELEASE_SUPPORT=", TrueFlag(&S::release_support)},
      {"INFOPOPUP_PREVIEW=", TrueFlag(&S::info_popup_preview)},
      {"VORNE_TEST_URL=", Text(&S::vorne_test_url)},
  };
  // The returned table is cached by CfgKeys per module and key set, so this runs at most once for
  // each pair.
  return k;
}

// USERDRV_INI= is accepted when its text lies between "2" and "9" (so "25"
// passes) and is a whole number; larger values would make a list too big to
// show, so numbers above 999 are refused too.
constexpr int kMaxCompanyListNumber = 999;

// The INI line has already lost its blanks and been raised to capitals, so v holds only the
// value's own characters.
void ApplyUserdrvIni(Settings& s, std::string_view v) {
  // This compares text, not numbers: "10" sorts before "2" and is refused, "90" sorts after "9"
  // and is refused, while "25" and "899" pass.
  if (v < std::string_view("2") || v > std::string_view("9")) return;
  auto n = ParseNumber(v);
  // Checks that the text that passed the comparison is a whole number within 2..999, so "2x" is
  // refused here.
  if (!n || *n < 2 || *n > kMaxCompanyListNumber) return;
  // The file name uses the value's own text: "25" selects "USERDRV25.INI".
  s.company_list_file = "USERDRV" + std::string(v) + ".INI";
  // 100 entries per unit: "25" gives a capacity of 2500.
  s.company_list_capacity = *n * 100;
}

// BRANCHFILLZERO and BRANCHNOFILLZERO share this rule, so either key accepts the same values.
void ApplyBranchFillZero(Settings& s, std::string_view v) {
  auto n = ParseNumber(v);
  if (!n) return;
  // -1 is the only value that sets branch_no_fill_zero. Other values leave that flag as it was.
  if (*n == -1) {
    s.branch_fill_zero = 0;
    s.branch_no_fill_zero = true;
  } else {
    // A count outside 0..9 becomes 0: "12" gives 0 and "5" gives 5.
    s.branch_fill_zero = (*n < 0 || *n > 9) ? 0 : *n;
  }
}

// True only for exactly 64 hex digits in either letter case, the length of a SHA-256 digest
// written in hex.
bool IsHexDigest(std::string_view v) {
  return v.size() == 64 &&
         std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

// The INI lines are squashed to capitals before matching, so every name here is in capitals and
// the Marker texts ("TRUE", "FALSE", "2") are compared against upper-case values.
std::vector<Key> MakeIniKeys() {
  using S = Settings;
  // Marker rows differ in which value they store on a match (1 or 2) and in which text triggers
  // them (TRUE or FALSE). Any other value leaves the default.
  std::vector<Key> k = {
      {"WSNUMBER=", Number(&S::ws_number)},
      {"SAVEMODE=",
       [](Settings& s, std::string_view v) { s.save_mode = (v == "TRUE" || v == "1"); }},
      {"VIEWREPTBUFSIZE=", Byte(&S::view_rept_buf_size)},
      {"PRINTWAREHOUSE=", Number(&S::print_warehouse)},
      {"TAXREPORT2TYPE=", Number(&S::tax_report2_type)},
      {"SOCIALMAXAGES=", Number(&S::social_max_ages)},
      {"CITIBANK_USETRANSREFNO=", Number(&S::citibank_use_trans_ref_no)},
      {"BTINITISAM_FREE=", Number(&S::btinitisam_free)},
      {"BI_RETURNCHECKINVCODE=", Number(&S::bi_return_check_inv_code)},
      {"PO_RETURNCHECKINVCODE=", Number(&S::po_return_check_inv_code)},
      {"CHECKSTOCKTYPE=", Marker(&S::check_stock_type, "2", 2)},
      {"VIEWREPTTHAIBLANK=",
       [](Settings& s, std::string_view v) { s.view_rept_thai_blank = (v == "FALSE" || v == "0"); }},
      {"VATSORTTYPE=", Marker(&S::vat_sort_type, "2", 2)},
      {"BEGINBALANCETYPE=", Marker(&S::begin_balance_type, "2", 2)},
      {"INVCALCVATTYPE=", Marker(&S::inv_calc_vat_type, "2", 2)},
      {"PRINTTOSCREEN=", Marker(&S::print_to_screen, "TRUE", 1)},
      {"DEFEATLOCALCACHE=", Marker(&S::defeat_local_cache, "TRUE", 1)},
      {"PROVIDEUSEDEPT_TFB=", Marker(&S::provide_use_dept_tfb, "TRUE", 1)},
      {"INVOICEOLDFORM=", Marker(&S::invoice_old_form, "TRUE", 2)},
      {"HISTREPTINCLUDEVAT=", Marker(&S::hist_rept_include_vat, "TRUE", 2)},
      {"AUDITTRAILOFF=", Marker(&S::audit_trail_off, "TRUE", 2)},
      {"ALLOWEDITUNITLEVEL1=", Marker(&S::allow_edit_unit_level1, "TRUE", 2)},
      {"DESCOFINVOICESHOWZERO=", Marker(&S::desc_of_invoice_show_zero, "TRUE", 2)},
      {"TAX1USENEXTMONTH=", Marker(&S::tax1_use_next_month, "TRUE", 2)},
      {"USEOLDBACKUPNAME=", Marker(&S::use_old_backup_name, "TRUE", 2)},
      {"PR_CUSTOMOVERTIME=", Marker(&S::pr_custom_overtime, "TRUE", 2)},
      {"TRANSFILLVATOLDTYPE=", Marker(&S::trans_fill_vat_old_type, "TRUE", 2)},
      {"KRUNGSRI_EXPORTUSECOMPANYNAME=", Marker(&S::krungsri_export_use_company_name, "TRUE", 2)},
      {"USEVENDORITEM=", Marker(&S::use_vendor_item, "FALSE", 2)},
      {"QTYOFINVOICESHOWCOMMA=", Marker(&S::qty_of_invoice_show_comma, "FALSE", 2)},
      {"DECOFAMOUNT_IC=", Number(&S::dec_of_amount_ic)},
      {"IGNOREDECLIMIT_IC=", MarkerFlag(&S::ignore_dec_limit_ic, "TRUE", true)},
      {"PO_USECOMPONENT=", TrueFlag(&S::po_use_component)},
      {"KTB_USEFORMATTYPE=", Number(&S::ktb_use_format_type)},
      {"BALANCESHEET_NAME=", Text(&S::balance_sheet_name)},
      {"BRANCHFILLZERO=", ApplyBranchFillZero},
      {"BRANCHNOFILLZERO=", ApplyBranchFillZero},
      {"ALLOWENDWITHSPACE=", MarkerFlag(&S::allow_end_with_space, "TRUE", true)},
      {"CHECKPAYMENTANDRECEIPTDATE=", MarkerFlag(&S::check_payment_and_receipt_date, "TRUE", true)},
      {"ALLUSERCHECKUPDATE=", MarkerFlag(&S::all_user_check_update, "TRUE", true)},
      {"GL_USEJOURNAL2=", MarkerFlag(&S::gl_use_journal2, "TRUE", true)},
      {"BI_UNITPRICE4DEC=", MarkerFlag(&S::bi_unit_price_4dec, "TRUE", true)},
      {"PO_UNITPRICE4DEC=", MarkerFlag(&S::po_unit_price_4dec, "TRUE", true)},
      {"BI_CODEOFCOMMENTPRINTZERO=", MarkerFlag(&S::bi_code_of_comment_print_zero, "TRUE", true)},
      {"BI_DISCOUNTBYPRICEOLDTYPE=", MarkerFlag(&S::bi_discount_by_price_old_type, "TRUE", true)},
      {"PRIMPORT_USECOMMADELIMITED=", MarkerFlag(&S::pr_import_use_comma_delimited, "TRUE", true)},
      {"PR_COLONTOCOMMA=", MarkerFlag(&S::pr_colon_to_comma, "TRUE", true)},
      {"TRANSENTRYUSENEWTYPE=", MarkerFlag(&S::trans_entry_use_new_type, "TRUE", true)},
      {"BI_COPYINVOICEINCLUDEHEAD=", Byte(&S::bi_copy_invoice_include_head)},
      {"USERDRV_INI=", ApplyUserdrvIni},
      {"PRINTINVOICEQTYDECIMAL=", Byte(&S::print_invoice_qty_decimal)},
      {"INVOICEDATEFORMAT=", Byte(&S::invoice_date_format)},
      {"PR_SURNAMENOTITLE=", MarkerFlag(&S::pr_surname_no_title, "FALSE", false)},
      {"PR_SHOWTITLEALLREPORT=", MarkerFlag(&S::pr_show_title_all_report, "FALSE", false)},
      {"PO_GETLASTCOST=", MarkerFlag(&S::po_get_last_cost, "FALSE", false)},
      {"PROV_TISCO_NEWFORMAT=", MarkerFlag(&S::prov_tisco_new_format, "FALSE", false)},
      {"PR_SEMICOLONTOCOMMA=", MarkerFlag(&S::pr_semicolon_to_comma, "FALSE", false)},
      {"BI_INVOICEMAXLINE=", NumberInRange(&S::bi_invoice_max_line, 90, 200, 90)},
      {"PR_MAXLINEPERSLIP_EMAIL=", NumberInRange(&S::pr_max_line_per_slip_email, 8, 20, 8)},
      {"PR_MAXLINEPERSLIP_FORM=", NumberInRange(&S::pr_max_line_per_slip_form, 8, 20, 8)},
      {"PR_MAXLINEPERSLIP_NOFORM=", NumberInRange(&S::pr_max_line_per_slip_noform, 8, 20, 8)},
      // A value that is not a SHA-256 digest in hex keeps the previous one.
      {"ACCESSCODEHASH=",
       [](Settings& s, std::string_view v) {
         // An invalid value leaves the previous hash, which starts as the built-in default from
         // the Settings constructor.
         if (IsHexDigest(v)) {
           s.access_code_hash = std::string(v);
           // The stored digest is raised to capitals to match the upper-case hex that DigestHex
           // produces.
           for (char& c : s.access_code_hash) c = UpperAscii(c);
         }
       }},
  };
  return k;
}

// The key tables, built once per module and key set.
const std::vector<Key>& CfgKeys(const ProgramIdentity& id) {
  // Nine module slots (0 for any module outside 1..8) by three key sets. Each table is filled on
  // first use and kept for the life of the process.
  static std::vector<Key> tables[9][3];
  // Modules outside 1..8 share slot 0. ModuleCode also names them "GL", but they do not share
  // module 1's table.
  const int module = (id.module >= 1 && id.module <= 8) ? id.module : 0;
  std::vector<Key>& t = tables[module][static_cast<int>(KeySetOf(id))];
  // MakeCfgKeys never returns an empty table, so an empty slot here means only "not built yet".
  if (t.empty()) t = MakeCfgKeys(id);
  return t;
}

// Built on the first call by a function-local static; the INI rows do not depend on the program
// identity.
const std::vector<Key>& IniKeys() {
  static const std::vector<Key> table = MakeIniKeys();
  return table;
}

// Returns false for an empty line, a comment, an unknown key, or a known key with an empty value.
bool ApplyMatching(Settings& s, std::string_view line, const std::vector<Key>& keys) {
  // The ';' test sees the line after the caller's trimming, so a comment indented with blanks is
  // still skipped.
  if (line.empty() || line.front() == ';') return false;
  for (const Key& k : keys) {
    // substr clamps to the line's length, so a line shorter than a name simply fails to match.
    if (line.substr(0, k.name.size()) != k.name) continue;
    std::string_view value = line.substr(k.name.size());
    // The first row whose name matches decides; an empty value ends the search and keeps the
    // default.
    if (value.empty()) return false;
    k.apply(s, value);
    return true;
  }
  return false;
}

// Only leading spaces and tabs are removed; trailing blanks stay part of the value.
std::string_view TrimLeadingBlanks(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  return line;
}

// Removes every blank and raises ASCII letters: " wsNumber = 3 " becomes "WSNUMBER=3". Code page
// 874 bytes are kept as they are.
std::string SquashIniLine(std::string_view line) {
  std::string out;
  for (char c : line)
    if (!IsBlank(c)) out += UpperAscii(c);
  return out;
}

// Runs after a whole ZQACC.CFG is applied, so the network setting's first character is always 'M'
// afterwards: empty becomes "M" and "XY" becomes "MY".
void FinishCfg(Settings& s) {
  // The empty case is handled first, so indexing [0] on the next line is always in range.
  if (s.network.empty()) s.network = "M";
  s.network[0] = 'M';
}

// ---------------------------------------------------------------- state

Folders g_folders;
// These globals are filled by SettleFolders and by the caller. The readers and writers use
// g_folders and g_identity directly.
ProgramIdentity g_identity;
ChosenCompany g_chosen;
// The Settings object is built on the first call, so its constructor's statics and colour
// computation run before any use.
Settings& SettingsInstance() {
  static Settings s;
  return s;
}

// Creates parent folders first, recursively, and returns true if the folder exists at the end,
// whether it was created now or already existed.
bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  // An existing folder ends the recursion without touching its parents.
  if (Os().DirectoryExists(path)) return true;
  const std::size_t cut = path.find_last_of(isam::PathSeparator());
  // A parent's failure is not checked; the final create below decides the result.
  if (cut != std::string::npos && cut > 0) CreateFolders(path.substr(0, cut));
  // The existence test after a failed create accepts a folder that appeared between the two calls.
  return Os().CreateDirectory(path) == isam::kOsOk || Os().DirectoryExists(path);
}

// Adds the platform separator unless one is already there: "C:\Temp" becomes "C:\Temp\". An empty
// path stays empty.
std::string WithSeparator(std::string path) {
  if (!path.empty() && path.back() != isam::PathSeparator()) path += isam::PathSeparator();
  return path;
}

// The root of the drive that holds `dir`: "C:\" on Windows, the folder
// itself elsewhere (the OS layer finds its mount).
std::string DriveRootOf(const std::string& dir) {
  // Keeps the first character as the drive letter: "D:\Prog" gives "D:\".
  if (isam::PathSeparator() == '\\' && dir.size() >= 1) return dir.substr(0, 1) + ":\\";
  return dir;
}

// On Windows only APPDATA is used. Elsewhere XDG_CONFIG_HOME is tried, then HOME plus ".config".
// An empty result sends settings to the start folder.
std::string UserSettingsBase() {
  // An empty variable counts as unset.
  if (auto v = Os().GetEnv("APPDATA"); v && !v->empty()) return *v;
  if (isam::PathSeparator() == '\\') return {};
  if (auto v = Os().GetEnv("XDG_CONFIG_HOME"); v && !v->empty()) return *v;
  if (auto v = Os().GetEnv("HOME"); v && !v->empty()) return isam::JoinPath(*v, ".config");
  return {};
}

// On Windows only TEMP is used, and an empty result means there is no temp folder. Elsewhere
// TMPDIR is tried, then "/tmp".
std::string TempBase() {
  if (auto v = Os().GetEnv("TEMP"); v && !v->empty()) return *v;
  if (isam::PathSeparator() == '\\') return {};
  if (auto v = Os().GetEnv("TMPDIR"); v && !v->empty()) return *v;
  return "/tmp";
}

// Two upper-case hex digits per digest byte, high nibble first. The upper case matches what
// ACCESSCODEHASH is normalised to.
std::string DigestHex(std::string_view data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : base::Sha256(data)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

// ================================================================ public

const char* ModuleCode(int module) {
  // Index = module - 1. Any module outside 1..8 gets "GL".
  static const char* const kCodes[] = {"GL", "IC", "AP", "AR", "BI", "PO", "PR", "PS"};
  return (module >= 1 && module <= 8) ? kCodes[module - 1] : "GL";
}

// Defaults come from member initialisers plus the two values here, so that a key absent from both
// files keeps them.
Settings::Settings() {
  // "งบแสดงฐานะการเงิน" (statement of financial position), code page 874.
  static const std::string kBalanceSheet = ui::Utf8ToCp874("งบแสดงฐานะการเงิน");
  // The default hash is computed once and then copied into each new Settings.
  static const std::string kDefaultCodeHash = HashAccessCode("79460");
  balance_sheet_name = kBalanceSheet;
  access_code_hash = kDefaultCodeHash;
  // Schemes are computed at construction, so colour lookups work even before any file has been
  // read.
  ComputeColourSchemes(*this);
}

Folders& folders() { return g_folders; }
Settings& settings() { return SettingsInstance(); }
ProgramIdentity& identity() { return g_identity; }
ChosenCompany& chosen() { return g_chosen; }
KeySet CurrentKeySet() { return KeySetOf(g_identity); }

// Replaces every setting with a fresh default object, then adds the one default that needs the
// settled folders.
void ResetSettings() {
  Settings& s = settings();
  // The assignment also resets the selection records and the colour schemes built by the
  // constructor.
  s = Settings();
  // Before SettleFolders the start directory is empty, and background_img keeps the constructor's
  // value.
  if (!g_folders.start_directory.empty()) {
    s.background_img = ui::Utf8ToCp874(isam::JoinPath(
        isam::JoinPath(g_folders.start_directory, "Wallpaper"), "Wallpaper_021.jpg"));
  }
}

// Works out every folder into a local copy and publishes it in one assignment, then resets the
// settings, whose wallpaper default needs start_directory.
void SettleFolders() {
  Folders f;
  isam::Os& os = Os();
  // Every other folder is derived from the directory the process starts in.
  f.start_directory = os.CurrentDirectory();
  const std::string& start = f.start_directory;
  // On a removable drive everything stays beside the program: settings and temp files go in the
  // start folder.
  f.removable_drive = os.GetDriveType(DriveRootOf(start)) == isam::DriveType::kRemovable;

  // A removable drive keeps ZQACC.CFG in the start folder itself.
  if (f.removable_drive) {
    f.user_settings_folder = start;
  } else {
    const std::string base = UserSettingsBase();
    const std::string folder = base.empty() ? std::string() : isam::JoinPath(base, "Orvane");
    // If the per-user base is unknown or the "Orvane" folder cannot be created, ZQACC.CFG falls
    // back to the start folder.
    f.user_settings_folder = CreateFolders(folder) ? folder : start;
  }

  std::string temp;
  // A removable drive gets a "TEMP" folder under the start folder, or the start folder itself if
  // that folder cannot be made.
  if (f.removable_drive) {
    temp = isam::JoinPath(start, "TEMP");
    if (!CreateFolders(temp)) temp = start;
  } else {
    temp = TempBase();
  }
  // The system's own full spelling of the folder.
  if (!temp.empty() && os.SetCurrentDirectory(temp) == isam::kOsOk) {
    // Reading the current directory back after the change gives the system's spelling of the temp
    // path, with a separator added.
    f.temp_folder = WithSeparator(os.CurrentDirectory());
  }
  // The start directory is restored even when changing to temp failed, because the relative
  // "ZQACC.INI" and "USERDRV.DIR" are opened from the current directory.
  os.SetCurrentDirectory(start);

  // Without a temp folder the data folder and the ~USERDRV and ~USERLOG paths stay empty.
  if (!f.temp_folder.empty()) {
    // Example: temp "C:\Users\X\Temp\" gives "C:\Users\X\Temp\zqacc_data". If that cannot be
    // created, the temp folder itself is used.
    const std::string data = f.temp_folder + "zqacc_data";
    f.data_folder = CreateFolders(data) ? WithSeparator(data) : f.temp_folder;
    f.tmp_userdrv = f.temp_folder + "~USERDRV";
    f.tmp_userlog = f.temp_folder + "~USERLOG";
  }
  f.template_folder = isam::JoinPath(start, "Template");
  const std::string help = isam::JoinPath(start, "Help");
  // The root's length is 3 on Windows ("C:\") and 1 elsewhere ("/").
  const std::size_t root = isam::PathSeparator() == '\\' ? 3 : 1;
  // The help path is kept without its root: "C:\Prog\Help" becomes "Prog\Help".
  f.help_folder = help.size() > root ? help.substr(root) : std::string();
  f.home_directory = start;
  f.cfg_file = isam::JoinPath(f.user_settings_folder, "ZQACC.CFG");
  // A bare name, resolved against the current directory until ApplyRedirect replaces it with a
  // full path.
  f.ini_file = "ZQACC.INI";
  // This replaces any earlier redirect, so ApplyRedirect has to run after SettleFolders.
  g_folders = std::move(f);
  // This runs last because ResetSettings reads g_folders.start_directory.
  ResetSettings();
}

// Reads USERDRV.DIR from the current directory without retrying. Any read failure, an empty first
// line or a missing folder leaves the folders unchanged and returns false.
bool ApplyRedirect() {
  std::string text;
  // A missing file is the usual "no redirect" case, reported as false.
  if (ReadWholeFile("USERDRV.DIR", &text) != isam::kOsOk) return false;
  std::string_view first = text;
  // Only the first line counts; npos keeps the whole text when there is no line ending.
  first = first.substr(0, first.find_first_of("\r\n"));
  // The file is in code page 874, while the OS layer takes UTF-8 paths.
  const std::string dir = ui::Cp874ToUtf8(first);
  // A non-existent target is refused, so the local ZQACC.INI stays in use.
  if (dir.empty() || !Os().DirectoryExists(dir)) return false;
  g_folders.home_directory = dir;
  // Only the shared INI and the home directory move; ZQACC.CFG stays per user.
  g_folders.ini_file = isam::JoinPath(dir, "ZQACC.INI");
  g_folders.redirected = true;
  return true;
}

// Does nothing before SettleFolders has recorded a start directory.
void ReturnToStartDirectory() {
  if (!g_folders.start_directory.empty()) Os().SetCurrentDirectory(g_folders.start_directory);
}

// A single-line form of ApplyCfgText. It does not run FinishCfg, so the 'M' rule for the network
// setting is not applied.
bool ApplyCfgLine(Settings& s, std::string_view line, const ProgramIdentity& id) {
  return ApplyMatching(s, TrimLeadingBlanks(line), CfgKeys(id));
}

// The squashed line is a temporary std::string that lives until the call returns, which covers the
// string_view ApplyMatching receives.
bool ApplyIniLine(Settings& s, std::string_view line) {
  return ApplyMatching(s, SquashIniLine(line), IniKeys());
}

// The table is fetched once before the loop. Each line is trimmed of leading blanks and then
// matched.
void ApplyCfgText(Settings& s, std::string_view text, const ProgramIdentity& id) {
  const std::vector<Key>& keys = CfgKeys(id);
  ForEachLine(text, [&](std::string_view line) { ApplyMatching(s, TrimLeadingBlanks(line), keys); });
  // Runs once after all lines, so it also applies when the text sets no network value.
  FinishCfg(s);
}

// Each line is squashed to capitals without blanks before matching; nothing is finished
// afterwards.
void ApplyIniText(Settings& s, std::string_view text) {
  const std::vector<Key>& keys = IniKeys();
  ForEachLine(text, [&](std::string_view line) { ApplyMatching(s, SquashIniLine(line), keys); });
}

// Reads ZQACC.CFG and then ZQACC.INI into the global settings. Either file may be missing, and a
// key absent from both keeps its default.
void ReadConfiguration() {
  Settings& s = settings();
  std::string text;
  // FinishCfg and the look-and-feel check run only when ZQACC.CFG was read.
  if (ReadWithRetry(g_folders.cfg_file, &text) == isam::kOsOk) {
    ApplyCfgText(s, text, g_identity);
    // -1 makes the program detect the look once and save it, so later starts read the stored value
    // instead.
    if (s.look_and_feel == -1) {
      s.look_and_feel = DetectLookAndFeel();
      // This rewrites every key of the writer list from the current settings, not only
      // LOOKANDFEEL.
      WriteConfiguration();
    }
  }
  // Clears the CFG text so a failed INI read cannot apply it.
  text.clear();
  // INI keys are applied after CFG ones; since no key is in both tables, the order changes no
  // setting.
  if (ReadWithRetry(g_folders.ini_file, &text) == isam::kOsOk) ApplyIniText(s, text);
  // Recomputed last so that CUSTOM_* colours and DEFAULT_MAIN_COLOR just read take effect.
  ComputeColourSchemes(s);
}

// ---------------------------------------------------------------- writer

CfgLines::CfgLines(std::string_view text) {
  // Lines are stored as read, blanks included, and empty lines are kept until Text() drops them.
  ForEachLine(text, [this](std::string_view line) { lines_.emplace_back(line); });
}

namespace {
// The name must be followed by "=": a longer key that begins with the same
// name (LOOKANDFEEL_MENU= for LOOKANDFEEL) is another key.
std::vector<std::string>::iterator FindKeyLine(std::vector<std::string>& lines,
                                               std::string_view name) {
  // Only the first matching line is returned; leading blanks are not skipped here.
  return std::find_if(lines.begin(), lines.end(), [name](const std::string& l) {
    // Letter case is ignored for a-z, so "lookandfeel=3" is found for "LOOKANDFEEL".
    return l.size() > name.size() && l[name.size()] == '=' && StartsWithNoCase(l, name);
  });
}
}  // namespace

// The name is passed without "=". For example Update("PASSSETTING", "2") writes "PASSSETTING=2".
void CfgLines::Update(std::string_view name, std::string_view value) {
  std::string line = std::string(name) + "=" + std::string(value);
  // An existing line keeps its position; a new key goes to the end, so new keys appear in the
  // order of the calls.
  auto it = FindKeyLine(lines_, name);
  // A matching line is replaced whole, so its old spelling and letter case are lost.
  if (it != lines_.end()) {
    *it = std::move(line);
  } else {
    // A key with no line yet is appended after all existing lines.
    lines_.push_back(std::move(line));
  }
}

// Clears only the first matching line; Text() then leaves it out.
void CfgLines::Remove(std::string_view name) {
  auto it = FindKeyLine(lines_, name);
  // An absent key is not an error and changes nothing.
  if (it != lines_.end()) it->clear();
}

// Each remaining line is followed by CR LF, including the last.
std::string CfgLines::Text() const {
  std::string out;
  for (const std::string& l : lines_) {
    // Both blank lines of the original file and lines cleared by Remove are left out.
    if (l.empty()) continue;
    out += l;
    out += "\r\n";
  }
  return out;
}

// The order of these calls decides where new keys land, since Update appends each missing key at
// the end.
void ApplyWriterList(CfgLines& L, const Settings& s, const ProgramIdentity& id) {
  auto num = [&L](const std::string& n, int v) { L.Update(n, std::to_string(v)); };
  auto tf = [&L](const std::string& n, bool b) { L.Update(n, b ? "TRUE" : "FALSE"); };
  auto one = [&L](const std::string& n, bool b) { L.Update(n, b ? "1" : "0"); };
  // An empty value removes the line instead of writing "KEY=", which the reader would skip anyway.
  auto text_or_remove = [&L](const std::string& n, const std::string& v) {
    if (v.empty()) L.Remove(n); else L.Update(n, v);
  };
  // Three numbers are joined: {1, 0, 2} is written as "102", which ThreeDigits reads back digit by
  // digit.
  auto three = [&L](const std::string& n, const std::array<std::uint8_t, 3>& a) {
    L.Update(n, std::to_string(a[0]) + std::to_string(a[1]) + std::to_string(a[2]));
  };
  // Only the running module's background keys and the current key set's APS keys are written;
  // other modules' lines are kept as they are.
  const std::string m = ModuleCode(id.module);
  const std::string set = KeySetSuffix(KeySetOf(id));

  // Numbers are written in decimal with std::to_string, so -1 is written as "-1".
  num("LOOKANDFEEL", s.look_and_feel);
  num("LOOKANDFEEL_MENU", s.look_and_feel_menu);
  num("COMPANYBARWIDTH", s.company_bar_width);
  num("PASSSETTING", s.pass_setting);
  num("PREVIEWSETTING", s.preview_setting);
  L.Update("DEFAULT_PRINTERNAME", s.default_printer_name);
  tf("REPORTDISPLAYZERO", s.report_display_zero);
  tf("SHOWPRINTDIALOG", s.show_print_dialog);
  one("ASKFORENTERDATE", s.ask_for_enter_date);
  one("ASKFORENTERDATE_PR", s.ask_for_enter_date_pr);
  one("SHOWTIPONSTART", s.show_tip_on_start);
  one("SHOWTIPONSTART_PR", s.show_tip_on_start_pr);
  one("SHOWSOFTWARETYPE", s.show_software_type);
  tf("GL_USESMARTMOVE", s.gl_use_smart_move);
  tf("AR_USEPAIDOLDSTYLE", s.ar_use_paid_old_style);
  tf("AP_USEPAIDOLDSTYLE", s.ap_use_paid_old_style);
  tf("IC_PRINTTRANSFER", s.ic_print_transfer);
  tf("AR_AUTORUNINVOICE", s.ar_auto_run_invoice);
  num("BACKGROUND_TYPE_" + m, s.background_type);
  num("BACKGROUND_COLOR0_" + m, s.background_color0);
  L.Update("BACKGROUND_IMG_" + m, s.background_img);
  num("BACKGROUND_TRANSPARENT_" + m, s.background_transparent);
  num("BACKGROUND_POSITION_" + m, s.background_position);
  one("BACKGROUND_SHOWCOMPANY_" + m, s.background_show_company);
  one("BACKGROUND_SHOWTRANSPARENT_" + m, s.background_show_transparent);
  one("BACKGROUND_POSITION_FITWIDTH_" + m, s.background_position_fit_width);
  num("USER_COLOR_TYPE", s.user_color_type);
  num("CUSTOM_PANEL_COLOR", s.custom_panel_color);
  num("CUSTOM_PANEL_COLORTO", s.custom_panel_color_to);
  num("CUSTOM_GRID_COLOR", s.custom_grid_color);
  num("CUSTOM_REPTMENU_COLOR", s.custom_rept_menu_color);
  num("CUSTOM_REPTMENU_COLORTO", s.custom_rept_menu_color_to);
  num("CUSTOM_BACKGROUND_COLOR", s.custom_background_color);
  num("DEFAULT_MAIN_COLOR", s.default_main_color);
  L.Update("APS_DRIVE_LIST" + set, s.aps_drive_list);
  tf("APS_USBONLY" + set, s.aps_usb_only);
  L.Update("AUTOCHECKUPDATE", s.auto_check_update);
  L.Update("AUTOCHECKUPDATE_PR", s.auto_check_update_pr);
  L.Update("AUTOCHECKINFO", s.auto_check_info);
  L.Update("AUTOCHECKINFO_PR", s.auto_check_info_pr);
  text_or_remove("INFOPOPUPSKIP_ZQACC1", s.info_popup_skip_zqacc1);
  text_or_remove("INFOPOPUPSKIP_ZQACC2", s.info_popup_skip_zqacc2);
  text_or_remove("INFOPOPUPSKIP_ZQPAY1", s.info_popup_skip_zqpay1);
  text_or_remove("INFOPOPUPSKIP_ZQPAY2", s.info_popup_skip_zqpay2);
  L.Update("PREXPORT32_DIR", s.prexport32_dir);
  L.Update("APEXPORT_DIR", s.apexport_dir);
  three("BI_PRINTINV_DEFAULT", s.bi_print_inv_default);
  three("PO_PRINTINV_DEFAULT", s.po_print_inv_default);
  tf("AP_PRINTPAYMENTAFTERSAVE", s.ap_print_payment_after_save);
  tf("AR_PRINTRECEIPTAFTERSAVE", s.ar_print_receipt_after_save);
  num("REPORTDATEFORMAT", s.report_date_format);
  L.Update("CUSTOMFONTNAME", s.custom_font_name);
  tf("FA_SORTBYGROUP", s.fa_sort_by_group);
  // Written only when true. When false the line is removed, so the file then holds no value for
  // this key.
  if (s.grid_report_show_date_as_text) L.Update("GRIDREPORTSHOWDATEASTEXT", "TRUE");
  else L.Remove("GRIDREPORTSHOWDATEASTEXT");
  // The byte is promoted to int, so it is written as a decimal number, not as a character.
  num("ZQMAIN_BG_TYPE", s.zqmain_bg_type);
}

namespace {
// Rewrites ZQACC.CFG after `change` has updated its lines. A file that
// exists but cannot be read is left alone, so its lines are never lost.
bool RewriteCfg(const std::function<void(CfgLines&)>& change) {
  // A reference to the global path, valid for the whole call.
  const std::string& path = g_folders.cfg_file;
  // Before SettleFolders there is no path, and nothing is written.
  if (path.empty()) return false;
  std::string text;
  // A missing file counts as empty, so the first save creates it from the changed keys alone.
  if (Os().FileExists(path) && ReadWithRetry(path, &text) != isam::kOsOk) return false;
  // The file's lines are loaded first so that keys this writer does not handle survive the
  // rewrite.
  CfgLines lines(text);
  change(lines);
  // The result is false when the whole-file write fails, and the old file then stays.
  return WriteWholeFile(path, lines.Text());
}
}  // namespace

// Saves the writer list from the global settings and identity.
bool WriteConfiguration() {
  // The lambda reads settings() when it runs, after the file has been loaded.
  return RewriteCfg([](CfgLines& L) { ApplyWriterList(L, settings(), g_identity); });
}

// ---------------------------------------------------------------- selection

SelectionKeys& CurrentSelection() {
  // Indexes by the integer value of the current key set.
  return settings().selection[static_cast<int>(CurrentKeySet())];
}

// Writes only the current key set's three OPENCOMPANY keys plus the shared column position, so the
// other sets' selection lines are left as they are.
bool WriteSelectionRecord() {
  return RewriteCfg([](CfgLines& L) {
    // The ending of the key names follows the same key set as the selection index.
    const std::string set = KeySetSuffix(CurrentKeySet());
    const SelectionKeys& k = CurrentSelection();
    L.Update("OPENCOMPANY_DIR" + set, k.dir);
    L.Update("OPENCOMPANY_COMPANY" + set, k.company);
    L.Update("OPENCOMPANY_SELECT" + set, k.select ? "1" : "0");
    // The column position has no key-set ending, so every key set writes the same line.
    L.Update("OPENCOMPANY_COLPOSITION", std::to_string(settings().open_company_col_position));
  });
}

// The setting is cleared in memory first, and it stays cleared even if the save fails; the write's
// result is not used.
void SwitchOffAutoSelect() {
  // This changes only the current key set's record.
  CurrentSelection().select = false;
  // Each call reads ZQACC.CFG again and rewrites it.
  WriteSelectionRecord();
}

// ---------------------------------------------------------------- colours

namespace {
// Red goes in the low byte and blue in the third: Rgb(1, 2, 3) is 0x030201.
constexpr Colour Rgb(int r, int g, int b) {
  return static_cast<Colour>(r) | (static_cast<Colour>(g) << 8) | (static_cast<Colour>(b) << 16);
}
// These extract the channels in the same byte order as Rgb.
int Red(Colour c) { return c & 0xFF; }
int Green(Colour c) { return (c >> 8) & 0xFF; }
int Blue(Colour c) { return (c >> 16) & 0xFF; }

// Hue runs 0..240 and channel levels 0..240; the result is rescaled to 0..255 with rounding. With
// mid1 0 and mid2 240, hue 80 gives (240 * 255 + 120) / 240 = 255.
int HueToChannel(int hue, int mid1, int mid2) {
  // Wraps a hue that was shifted by ±80 back into 0..240.
  if (hue > 240) hue -= 240;
  else if (hue < 0) hue += 240;
  int v;
  // Four segments: flat at mid1 above 160, ramp down over 120..160, flat at mid2 over 40..120, and
  // ramp up below 40. The +20 rounds the division by 40.
  if (hue > 160) v = mid1;
  else if (hue > 120) v = ((160 - hue) * (mid2 - mid1) + 20) / 40 + mid1;
  else if (hue > 40) v = mid2;
  else v = (hue * (mid2 - mid1) + 20) / 40 + mid1;
  // The +120 rounds the rescale from the 240 scale to 255.
  return (v * 255 + 120) / 240;
}

// Returns the value of one hex digit, or -1 for any other character.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The -1 makes ColourFromText reject the whole text.
  return -1;
}

// Indexed by user_color_type - 1. Entries 3 and 5 are left empty and filled by
// ComputeColourSchemes.
constexpr ColourScheme kFixedSchemes[6] = {
    {Rgb(232, 238, 245), Rgb(176, 196, 218), Rgb(232, 238, 245), Rgb(68, 110, 154),
     Rgb(115, 152, 192), Rgb(123, 158, 195)},
    {Rgb(231, 235, 244), Rgb(178, 189, 218), Rgb(231, 235, 244), Rgb(72, 95, 152),
     Rgb(112, 133, 186), Rgb(133, 150, 197)},
    {Rgb(227, 235, 237), Rgb(181, 203, 211), Rgb(227, 235, 237), Rgb(75, 115, 130),
     Rgb(136, 173, 185), Rgb(129, 168, 182)},
    {},  // derived
    {Rgb(245, 234, 241), Rgb(224, 185, 207), Rgb(246, 237, 243), Rgb(178, 84, 136),
     Rgb(207, 149, 181), Rgb(209, 152, 183)},
    {},  // custom
};

// Keeps the hue, replaces the luminance, and keeps the shifted saturation within 0..240.
Colour WithLuminance(Hls base, int luminance, int saturation_change = 0) {
  base.luminance = luminance;
  // The clamp keeps an adjustment such as -10 from pushing a low saturation below 0.
  base.saturation = std::clamp(base.saturation + saturation_change, 0, 240);
  return HlsToRgb(base);
}
}  // namespace

// Only exact "#RRGGBB" text is accepted: "#80a0c0" gives Rgb(128, 160, 192). Any other length, or
// a non-hex digit, gives 0, which is black.
Colour ColourFromText(std::string_view t) {
  // Size and '#' are checked first, so the loop reads only t[1]..t[6].
  if (t.size() != 7 || t[0] != '#') return 0;
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = Hex(t[i + 1])) < 0) return 0;
  // Each pair of digits forms one channel, high digit first.
  return Rgb(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
}

// Converts to hue, luminance and saturation on a 0..240 scale with rounded integer maths. Pure red
// (255, 0, 0) gives luminance 120, saturation 240 and hue 0.
Hls RgbToHls(Colour c) {
  const int r = Red(c), g = Green(c), b = Blue(c);
  const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  Hls out;
  // (max + min) / 2 rescaled from 255 to 240, rounded: max 255 and min 0 give 61455 / 510 = 120.
  out.luminance = ((mx + mn) * 240 + 255) / 510;
  // A grey has no hue; it is given hue 160 with saturation 0.
  if (mx == mn) {
    out.hue = 160;
    out.saturation = 0;
    return out;
  }
  const int delta = mx - mn;
  // Luminance up to 120 divides by max + min, above it by 510 - max - min. The halves in front
  // round each division.
  if (out.luminance <= 120)
    out.saturation = ((mx + mn) / 2 + delta * 240) / (mx + mn);
  else
    out.saturation = ((510 - mx - mn) / 2 + delta * 240) / (510 - mx - mn);
  // The distance of each channel from the maximum, in sixths of the 240 hue circle (40 each).
  const int rn = (delta / 2 + (mx - r) * 40) / delta;
  const int gn = (delta / 2 + (mx - g) * 40) / delta;
  const int bn = (delta / 2 + (mx - b) * 40) / delta;
  int hue;
  // The sector depends on which channel is largest: red starts at 0, green at 80 and blue at 160.
  if (r == mx) hue = bn - gn;
  else if (g == mx) hue = 80 + rn - bn;
  else hue = 160 + gn - rn;
  // Wraps the hue back into 0..240.
  if (hue < 0) hue += 240;
  else if (hue > 240) hue -= 240;
  out.hue = hue;
  return out;
}

// Inverse of RgbToHls: hue 0, luminance 120 and saturation 240 give mid1 0 and mid2 240, and so
// (255, 0, 0).
Colour HlsToRgb(const Hls& hls) {
  const int l = hls.luminance, s = hls.saturation;
  // Saturation 0 gives a grey: luminance 120 gives 120 * 255 / 240 = 127 in each channel.
  if (s == 0) {
    const int v = l * 255 / 240;
    return Rgb(v, v, v);
  }
  // The upper level depends on the luminance half, as in the standard HLS conversion.
  const int mid2 = l > 120 ? s + l - (s * l + 120) / 240 : ((s + 240) * l + 120) / 240;
  // The lower level mirrors the upper one around the luminance.
  const int mid1 = l * 2 - mid2;
  // Red, green and blue sample the hue at +80, 0 and -80, a third of the circle apart, and each is
  // kept within 0..255.
  return Rgb(std::clamp(HueToChannel(hls.hue + 80, mid1, mid2), 0, 255),
             std::clamp(HueToChannel(hls.hue, mid1, mid2), 0, 255),
             std::clamp(HueToChannel(hls.hue - 80, mid1, mid2), 0, 255));
}

// Rebuilds all six schemes and the main colours from the fixed table and the current settings. It
// must run again after CUSTOM_* or DEFAULT_MAIN_COLOR change.
void ComputeColourSchemes(Settings& s) {
  // Copying the fixed rows first resets any earlier derived and custom entries.
  for (int i = 0; i < 6; ++i) s.schemes[i] = kFixedSchemes[i];

  // Scheme 3 takes its hue and saturation from this one base colour and varies only the luminance.
  const Hls base = RgbToHls(ColourFromText("#b8b8a0"));
  // Rescales a 5..364 level to the 0..240 luminance scale: lum(332) = 327 * 240 / 359 = 218 and
  // lum(277) = 181.
  auto lum = [](int b) { return (b - 5) * 240 / 359; };
  ColourScheme& d = s.schemes[3];
  // The panel and the grid band share the same level, 218.
  d.panel = WithLuminance(base, lum(332));
  d.panel_to = WithLuminance(base, lum(277));
  d.grid_band = WithLuminance(base, lum(332));
  // The menu pair also nudges saturation: +1 here (480 / 359) and -10 below (3600 / 359).
  d.rept_menu = WithLuminance(base, lum(165), 2 * 240 / 359);
  d.rept_menu_to = WithLuminance(base, lum(193), -(15 * 240 / 359));
  d.background = WithLuminance(base, lum(224));

  auto as_colour = [](int v) { return static_cast<Colour>(v); };
  // The custom scheme takes the six CUSTOM_* integers as colours as they stand, in Rgb's byte
  // order.
  s.schemes[5] = {as_colour(s.custom_panel_color),     as_colour(s.custom_panel_color_to),
                  as_colour(s.custom_grid_color),      as_colour(s.custom_rept_menu_color),
                  as_colour(s.custom_rept_menu_color_to), as_colour(s.custom_background_color)};

  // DEFAULT_MAIN_COLOR 1..5 chooses one of these bases.
  static const char* const kMainBases[5] = {"#80a0c0", "#99b4d1", "#b0c4de", "#4c7eb1", "#6082B6"};
  // Any value outside 1..5 chooses the second base.
  const int pick = (s.default_main_color >= 1 && s.default_main_color <= 5) ? s.default_main_color : 2;
  const Hls main = RgbToHls(ColourFromText(kMainBases[pick - 1]));
  // The first main colour uses luminance 206 * 240 / 359 = 137; the other three use 180 * 240 /
  // 359 = 120.
  s.main_colours[0] = WithLuminance(main, 206 * 240 / 359);
  for (int i = 1; i < 4; ++i) s.main_colours[i] = WithLuminance(main, 180 * 240 / 359);
}

// Returns the grid band colour of the scheme chosen by user_color_type.
Colour BandColour(const Settings& s) {
  // A type outside 1..6 falls back to scheme 0.
  const int t = (s.user_color_type >= 1 && s.user_color_type <= 6) ? s.user_color_type : 1;
  return s.schemes[t - 1].grid_band;
}

// ---------------------------------------------------------------- look

int DetectLookAndFeel() {
  // The answer goes into LOOKANDFEEL when the file holds -1.
  const isam::SystemVersion v = Os().GetSystemVersion();
  // A Windows version below 6 always gives 0.
  if (v.windows && v.major < 6) return 0;
  // Otherwise desktop composition decides: on gives 0 and off gives 2, on any platform.
  return Os().DesktopCompositionEnabled() ? 0 : 2;
}

// ---------------------------------------------------------------- access code

std::string HashAccessCode(std::string_view code) { return DigestHex(code); }

// Hashes the entered code and compares it with the stored hash without leaving the loop at the
// first difference.
bool CheckAccessCode(std::string_view code) {
  // Takes a copy of the stored hash, so the comparison uses the value as it was at the start of
  // the call.
  const std::string want = settings().access_code_hash;
  const std::string got = HashAccessCode(code);
  // A hash of another length, for instance an empty one, never matches.
  if (want.size() != got.size()) return false;
  unsigned diff = 0;
  // Every byte is XORed and OR-ed into diff. The stored side is raised to capitals to match
  // DigestHex's upper-case output.
  for (std::size_t i = 0; i < got.size(); ++i) diff |= static_cast<unsigned>(UpperAscii(want[i]) ^ got[i]);
  return diff == 0;
}

}  // namespace config
