// The key tables of ZQACC.CFG and ZQACC.INI (formats in reader.cpp).
//
// A rule binds one setting and gives both directions: how a value read
// from the file sets it, and what the writer writes for it. A row names the
// key once and says which writer, if any, writes it.
#include "config/key_table.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "config/access_code.h"

namespace config {
namespace {

using S = Settings;

// A whole decimal number (leading blanks and a sign allowed), in int range.
std::optional<int> ParseNumber(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  // Strips leading blanks and a single '+'; from_chars handles a '-'. "42x" and out-of-range
  // numbers give nullopt, while " +42" gives 42.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  int n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

// A read of nullptr marks a key that is never read, and a write of nullptr marks one with nothing
// to write.
struct Rule {
  ReadRule read;
  WriteRule write;
};

std::string TrueFalse(bool b) { return b ? "TRUE" : "FALSE"; }
std::string OneZero(bool b) { return b ? "1" : "0"; }

// ---- rules ----

Rule Read(ReadRule read) { return {std::move(read), nullptr}; }

Rule Text(std::string S::*m) {
  return {[m](S& s, std::string_view v) { s.*m = std::string(v); },
          [m](const S& s) { return std::optional<std::string>(s.*m); }};
}
// Keeps at most the first n characters of the read value; the writer writes the stored text whole.
Rule TextN(std::string S::*m, std::size_t n) {
  return {[m, n](S& s, std::string_view v) { s.*m = std::string(v.substr(0, n)); },
          [m](const S& s) { return std::optional<std::string>(s.*m); }};
}
// A value that is not a whole number leaves the setting as it was.
Rule Number(int S::*m) {
  return {[m](S& s, std::string_view v) {
            if (auto n = ParseNumber(v)) s.*m = *n;
          },
          [m](const S& s) { return std::optional<std::string>(std::to_string(s.*m)); }};
}
// A number outside lo..hi becomes `fallback`, while text that is not a number leaves the setting
// unchanged. There is no writer, so such a key can only be Kept.
Rule NumberInRange(int S::*m, int lo, int hi, int fallback) {
  return Read([=](S& s, std::string_view v) {
    if (auto n = ParseNumber(v)) s.*m = (*n < lo || *n > hi) ? fallback : *n;
  });
}
// A number outside 0..255 leaves the setting as it was.
void ReadByte(std::uint8_t S::*m, S& s, std::string_view v) {
  auto n = ParseNumber(v);
  if (n && *n >= 0 && *n <= 255) s.*m = static_cast<std::uint8_t>(*n);
}
Rule Byte(std::uint8_t S::*m) {
  return {[m](S& s, std::string_view v) { ReadByte(m, s, v); },
          [m](const S& s) { return std::optional<std::string>(std::to_string(int{s.*m})); }};
}
Rule TrueFlag(bool S::*m) {
  // Only the exact text "TRUE" sets the flag; any other value, including "true" or "1", clears it.
  return {[m](S& s, std::string_view v) { s.*m = (v == "TRUE"); },
          [m](const S& s) { return std::optional<std::string>(TrueFalse(s.*m)); }};
}
Rule OneFlag(bool S::*m) {
  return {[m](S& s, std::string_view v) { s.*m = (v == "1"); },
          [m](const S& s) { return std::optional<std::string>(OneZero(s.*m)); }};
}
Rule NotFalseFlag(bool S::*m) {
  // Any value except the exact text "FALSE" sets the flag.
  return {[m](S& s, std::string_view v) { s.*m = (v != "FALSE"); },
          [m](const S& s) { return std::optional<std::string>(TrueFalse(s.*m)); }};
}
// Only a value equal to `when` changes the setting; every other value leaves it as it was. There
// is no writer.
Rule Marker(int S::*m, std::string_view when, int value) {
  return Read([m, when = std::string(when), value](S& s, std::string_view v) {
    if (v == when) s.*m = value;
  });
}
Rule MarkerFlag(bool S::*m, std::string_view when, bool value) {
  return Read([m, when = std::string(when), value](S& s, std::string_view v) {
    if (v == when) s.*m = value;
  });
}
// Each of the first three characters that is a digit sets its byte; written
// as the three numbers one after the other.
Rule ThreeDigits(std::array<std::uint8_t, 3> S::*m) {
  return {[m](S& s, std::string_view v) {
            // "1x3" sets bytes 0 and 2 to 1 and 3 and leaves byte 1 alone. The writer then prints
            // the three bytes as numbers one after another, for example "103".
            for (std::size_t i = 0; i < 3 && i < v.size(); ++i)
              if (v[i] >= '0' && v[i] <= '9') (s.*m)[i] = static_cast<std::uint8_t>(v[i] - '0');
          },
          [m](const S& s) {
            const auto& a = s.*m;
            return std::optional<std::string>(std::to_string(a[0]) + std::to_string(a[1]) +
                                              std::to_string(a[2]));
          }};
}
Rule SelectionText(int set, std::string SelectionKeys::*m) {
  return {[set, m](S& s, std::string_view v) { s.selection[set].*m = std::string(v); },
          [set, m](const S& s) { return std::optional<std::string>(s.selection[set].*m); }};
}
Rule SelectionFlag(int set) {
  return {[set](S& s, std::string_view v) { s.selection[set].select = (v == "1"); },
          [set](const S& s) { return std::optional<std::string>(OneZero(s.selection[set].select)); }};
}
// The key's line is removed instead of writing `removed`.
Rule RemovedWhen(Rule r, std::string removed) {
  // Returning nullopt tells the writer to drop the line. A writer that already gives nullopt stays
  // that way.
  r.write = [w = std::move(r.write), removed = std::move(removed)](const S& s) {
    std::optional<std::string> v = w(s);
    if (v && *v == removed) return std::optional<std::string>();
    return v;
  };
  return r;
}
// Written, never read.
Rule WriteOnly(Rule r) {
  // ApplyMatching skips rows with no read rule, so such a key is written but never read.
  r.read = nullptr;
  return r;
}

// ---- rows ----

// Written by the writer list, in the order of the rows.
Key Written(std::string name, Rule r) {
  return {std::move(name), std::move(r.read), std::move(r.write), Writer::kWriterList};
}
// Read only; its line stays as it is when the file is written.
Key Kept(std::string name, Rule r) {
  return {std::move(name), std::move(r.read), std::move(r.write), Writer::kNone};
}
Key WrittenBy(Writer writer, std::string name, Rule r) {
  return {std::move(name), std::move(r.read), std::move(r.write), writer};
}

std::vector<Key> MakeCfgKeys(const ProgramIdentity& id) {
  // The module code and the key-set suffix form part of several key names, so each (module, key
  // set) pair gets its own table.
  const std::string m = ModuleCode(id.module);
  const KeySet current = KeySetOf(id);
  const std::string set = KeySetSuffix(current);
  std::vector<Key> k = {
      // The writer list, in its order.
      Written("LOOKANDFEEL", Number(&S::look_and_feel)),
      Written("LOOKANDFEEL_MENU", Number(&S::look_and_feel_menu)),
      Written("COMPANYBARWIDTH", Number(&S::company_bar_width)),
      Written("PASSSETTING", Number(&S::pass_setting)),
      Written("PREVIEWSETTING", Number(&S::preview_setting)),
      Written("DEFAULT_PRINTERNAME", Text(&S::default_printer_name)),
      Written("REPORTDISPLAYZERO", TrueFlag(&S::report_display_zero)),
      Written("SHOWPRINTDIALOG", TrueFlag(&S::show_print_dialog)),
      Written("ASKFORENTERDATE", OneFlag(&S::ask_for_enter_date)),
      Written("ASKFORENTERDATE_PR", OneFlag(&S::ask_for_enter_date_pr)),
      Written("SHOWTIPONSTART", OneFlag(&S::show_tip_on_start)),
      Written("SHOWTIPONSTART_PR", OneFlag(&S::show_tip_on_start_pr)),
      Written("SHOWSOFTWARETYPE", OneFlag(&S::show_software_type)),
      Written("GL_USESMARTMOVE", TrueFlag(&S::gl_use_smart_move)),
      Written("AR_USEPAIDOLDSTYLE", TrueFlag(&S::ar_use_paid_old_style)),
      Written("AP_USEPAIDOLDSTYLE", TrueFlag(&S::ap_use_paid_old_style)),
      Written("IC_PRINTTRANSFER", TrueFlag(&S::ic_print_transfer)),
      Written("AR_AUTORUNINVOICE", TrueFlag(&S::ar_auto_run_invoice)),
      Written("BACKGROUND_TYPE_" + m, Number(&S::background_type)),
      Written("BACKGROUND_COLOR0_" + m, Number(&S::background_color0)),
      Written("BACKGROUND_IMG_" + m, Text(&S::background_img)),
      Written("BACKGROUND_TRANSPARENT_" + m, Number(&S::background_transparent)),
      Written("BACKGROUND_POSITION_" + m, Number(&S::background_position)),
      Written("BACKGROUND_SHOWCOMPANY_" + m, OneFlag(&S::background_show_company)),
      Written("BACKGROUND_SHOWTRANSPARENT_" + m, OneFlag(&S::background_show_transparent)),
      Written("BACKGROUND_POSITION_FITWIDTH_" + m, OneFlag(&S::background_position_fit_width)),
      Written("USER_COLOR_TYPE", Number(&S::user_color_type)),
      Written("CUSTOM_PANEL_COLOR", Number(&S::custom_panel_color)),
      Written("CUSTOM_PANEL_COLORTO", Number(&S::custom_panel_color_to)),
      Written("CUSTOM_GRID_COLOR", Number(&S::custom_grid_color)),
      Written("CUSTOM_REPTMENU_COLOR", Number(&S::custom_rept_menu_color)),
      Written("CUSTOM_REPTMENU_COLORTO", Number(&S::custom_rept_menu_color_to)),
      Written("CUSTOM_BACKGROUND_COLOR", Number(&S::custom_background_color)),
      Written("DEFAULT_MAIN_COLOR", WriteOnly(Number(&S::default_main_color))),
      Written("APS_DRIVE_LIST" + set, Text(&S::aps_drive_list)),
      Written("APS_USBONLY" + set, NotFalseFlag(&S::aps_usb_only)),
      Written("AUTOCHECKUPDATE", TextN(&S::auto_check_update, 8)),
      Written("AUTOCHECKUPDATE_PR", TextN(&S::auto_check_update_pr, 8)),
      Written("AUTOCHECKINFO", TextN(&S::auto_check_info, 8)),
      Written("AUTOCHECKINFO_PR", TextN(&S::auto_check_info_pr, 8)),
      Written("INFOPOPUPSKIP_ZQACC1", RemovedWhen(TextN(&S::info_popup_skip_zqacc1, 5), "")),
      Written("INFOPOPUPSKIP_ZQACC2", RemovedWhen(TextN(&S::info_popup_skip_zqacc2, 5), "")),
      Written("INFOPOPUPSKIP_ZQPAY1", RemovedWhen(TextN(&S::info_popup_skip_zqpay1, 5), "")),
      Written("INFOPOPUPSKIP_ZQPAY2", RemovedWhen(TextN(&S::info_popup_skip_zqpay2, 5), "")),
      Written("PREXPORT32_DIR", Text(&S::prexport32_dir)),
      Written("APEXPORT_DIR", Text(&S::apexport_dir)),
      Written("BI_PRINTINV_DEFAULT", ThreeDigits(&S::bi_print_inv_default)),
      Written("PO_PRINTINV_DEFAULT", ThreeDigits(&S::po_print_inv_default)),
      Written("AP_PRINTPAYMENTAFTERSAVE", NotFalseFlag(&S::ap_print_payment_after_save)),
      Written("AR_PRINTRECEIPTAFTERSAVE", NotFalseFlag(&S::ar_print_receipt_after_save)),
      Written("REPORTDATEFORMAT", {[](S& s, std::string_view v) {
                                     // A stored 1 is read as 2; other values from 0 to 255 are
                                     // kept, and the writer writes whatever is stored.
                                     ReadByte(&S::report_date_format, s, v);
                                     if (s.report_date_format == 1) s.report_date_format = 2;
                                   },
                                   Byte(&S::report_date_format).write}),
      Written("CUSTOMFONTNAME", Text(&S::custom_font_name)),
      Written("FA_SORTBYGROUP", TrueFlag(&S::fa_sort_by_group)),
      Written("GRIDREPORTSHOWDATEASTEXT",
              RemovedWhen(TrueFlag(&S::grid_report_show_date_as_text), "FALSE")),
      Written("ZQMAIN_BG_TYPE", Byte(&S::zqmain_bg_type)),

      // Read only.
      Kept("NETWORK", TextN(&S::network, 2)),
      Kept("FREEHEAP", Read([](S& s, std::string_view v) {
             // v[0] always exists, because ApplyMatching never calls a read rule with an empty
             // value. Any character sets heap_type, but only '1'..'6' set heap_size, from 30000
             // for '1' to 80000 for '6'.
             const char c = v[0];
             s.heap_type = c - '0';
             if (c >= '1' && c <= '6') s.heap_size = 30000 + (c - '1') * 10000;
           })),
      Kept("ZQBACKUP_DIR", Text(&S::zqbackup_dir)),
      Kept("USEESCFORMENU", Read([](S& s, std::string_view v) { s.use_esc_for_menu = (v == "FALSE"); })),
      Kept("ZQACC_BACKGROUNDPICTURE", Text(&S::zqacc_background_picture)),
      Kept("ZQPAY_BACKGROUNDPICTURE", Text(&S::zqpay_background_picture)),
      Kept("IGNOREWINHELP", TrueFlag(&S::ignore_win_help)),
      Kept("CHANGEFONTWHENZOOM", NotFalseFlag(&S::change_font_when_zoom)),
      Kept("RELEASE_SUPPORT", TrueFlag(&S::release_support)),
      Kept("INFOPOPUP_PREVIEW", TrueFlag(&S::info_popup_preview)),
      Kept("VORNE_TEST_URL", Text(&S::vorne_test_url)),
  };

  // The selection record: every key set's keys are read; the record writer
  // writes those of the running program's set, in the order directory,
  // company, select, column position.
  constexpr KeySet kSets[] = {KeySet::kPlain, KeySet::kPayroll, KeySet::kPointOfSale};
  // Rows of the running program's key set are written by the selection record; the rows of the
  // other sets are still read but left as they are in the file.
  auto selection_writer = [current](KeySet s) {
    return s == current ? Writer::kSelectionRecord : Writer::kNone;
  };
  // All OPENCOMPANY_DIR and OPENCOMPANY_COMPANY rows come first, then all OPENCOMPANY_SELECT rows,
  // which gives each set the order directory, company, select.
  for (KeySet s : kSets) {
    const int i = static_cast<int>(s);
    const std::string suffix = KeySetSuffix(s);
    k.push_back(WrittenBy(selection_writer(s), "OPENCOMPANY_DIR" + suffix,
                          SelectionText(i, &SelectionKeys::dir)));
    k.push_back(WrittenBy(selection_writer(s), "OPENCOMPANY_COMPANY" + suffix,
                          SelectionText(i, &SelectionKeys::company)));
  }
  for (KeySet s : kSets) {
    k.push_back(WrittenBy(selection_writer(s), std::string("OPENCOMPANY_SELECT") + KeySetSuffix(s),
                          SelectionFlag(static_cast<int>(s))));
  }
  // The column position has no set suffix and is written by the selection record whatever the key
  // set.
  k.push_back(WrittenBy(Writer::kSelectionRecord, "OPENCOMPANY_COLPOSITION",
                        Number(&S::open_company_col_position)));
  return k;
}

// USERDRV_INI= is accepted when its text lies between "2" and "9" (so "25"
// passes) and is a whole number; larger values would make a list too big to
// show, so numbers above 999 are refused too.
constexpr int kMaxCompanyListNumber = 999;

void ApplyUserdrvIni(S& s, std::string_view v) {
  // A text comparison: "25" lies between "2" and "9", "10" sorts before "2", and " 3" fails
  // because a blank sorts low. "8999" passes the text test but is refused below by the 999 cap.
  if (v < std::string_view("2") || v > std::string_view("9")) return;
  auto n = ParseNumber(v);
  if (!n || *n < 2 || *n > kMaxCompanyListNumber) return;
  // The text is used as it is, so "3" names USERDRV3.INI with room for 300 entries.
  s.company_list_file = "USERDRV" + std::string(v) + ".INI";
  s.company_list_capacity = *n * 100;
}

void ApplyBranchFillZero(S& s, std::string_view v) {
  auto n = ParseNumber(v);
  if (!n) return;
  // -1 turns on no-fill mode, while any other number only sets the fill count: 0..9 is kept and
  // anything else becomes 0. Neither key ever clears branch_no_fill_zero, and both keys share this
  // rule.
  if (*n == -1) {
    s.branch_fill_zero = 0;
    s.branch_no_fill_zero = true;
  } else {
    s.branch_fill_zero = (*n < 0 || *n > 9) ? 0 : *n;
  }
}

// Every row is Kept, so the INI writer leaves all of these lines as they are in the file.
std::vector<Key> MakeIniKeys() {
  return {
      Kept("WSNUMBER", Number(&S::ws_number)),
      Kept("SAVEMODE",
           Read([](Settings& s, std::string_view v) { s.save_mode = (v == "TRUE" || v == "1"); })),
      Kept("VIEWREPTBUFSIZE", Byte(&S::view_rept_buf_size)),
      Kept("PRINTWAREHOUSE", Number(&S::print_warehouse)),
      Kept("TAXREPORT2TYPE", Number(&S::tax_report2_type)),
      Kept("SOCIALMAXAGES", Number(&S::social_max_ages)),
      Kept("CITIBANK_USETRANSREFNO", Number(&S::citibank_use_trans_ref_no)),
      Kept("BTINITISAM_FREE", Number(&S::btinitisam_free)),
      Kept("BI_RETURNCHECKINVCODE", Number(&S::bi_return_check_inv_code)),
      Kept("PO_RETURNCHECKINVCODE", Number(&S::po_return_check_inv_code)),
      Kept("CHECKSTOCKTYPE", Marker(&S::check_stock_type, "2", 2)),
      Kept("VIEWREPTTHAIBLANK", Read([](Settings& s, std::string_view v) {
             // Set only by "FALSE" or "0"; any other value clears the flag.
             s.view_rept_thai_blank = (v == "FALSE" || v == "0");
           })),
      Kept("VATSORTTYPE", Marker(&S::vat_sort_type, "2", 2)),
      Kept("BEGINBALANCETYPE", Marker(&S::begin_balance_type, "2", 2)),
      Kept("INVCALCVATTYPE", Marker(&S::inv_calc_vat_type, "2", 2)),
      Kept("PRINTTOSCREEN", Marker(&S::print_to_screen, "TRUE", 1)),
      Kept("DEFEATLOCALCACHE", Marker(&S::defeat_local_cache, "TRUE", 1)),
      Kept("PROVIDEUSEDEPT_TFB", Marker(&S::provide_use_dept_tfb, "TRUE", 1)),
      Kept("INVOICEOLDFORM", Marker(&S::invoice_old_form, "TRUE", 2)),
      Kept("HISTREPTINCLUDEVAT", Marker(&S::hist_rept_include_vat, "TRUE", 2)),
      Kept("AUDITTRAILOFF", Marker(&S::audit_trail_off, "TRUE", 2)),
      Kept("ALLOWEDITUNITLEVEL1", Marker(&S::allow_edit_unit_level1, "TRUE", 2)),
      Kept("DESCOFINVOICESHOWZERO", Marker(&S::desc_of_invoice_show_zero, "TRUE", 2)),
      Kept("TAX1USENEXTMONTH", Marker(&S::tax1_use_next_month, "TRUE", 2)),
      Kept("USEOLDBACKUPNAME", Marker(&S::use_old_backup_name, "TRUE", 2)),
      Kept("PR_CUSTOMOVERTIME", Marker(&S::pr_custom_overtime, "TRUE", 2)),
      Kept("TRANSFILLVATOLDTYPE", Marker(&S::trans_fill_vat_old_type, "TRUE", 2)),
      Kept("KRUNGSRI_EXPORTUSECOMPANYNAME", Marker(&S::krungsri_export_use_company_name, "TRUE", 2)),
      Kept("USEVENDORITEM", Marker(&S::use_vendor_item, "FALSE", 2)),
      Kept("QTYOFINVOICESHOWCOMMA", Marker(&S::qty_of_invoice_show_comma, "FALSE", 2)),
      Kept("DECOFAMOUNT_IC", Number(&S::dec_of_amount_ic)),
      Kept("IGNOREDECLIMIT_IC", MarkerFlag(&S::ignore_dec_limit_ic, "TRUE", true)),
      Kept("PO_USECOMPONENT", TrueFlag(&S::po_use_component)),
      Kept("KTB_USEFORMATTYPE", Number(&S::ktb_use_format_type)),
      Kept("BALANCESHEET_NAME", Text(&S::balance_sheet_name)),
      Kept("BRANCHFILLZERO", Read(ApplyBranchFillZero)),
      Kept("BRANCHNOFILLZERO", Read(ApplyBranchFillZero)),
      Kept("ALLOWENDWITHSPACE", MarkerFlag(&S::allow_end_with_space, "TRUE", true)),
      Kept("CHECKPAYMENTANDRECEIPTDATE", MarkerFlag(&S::check_payment_and_receipt_date, "TRUE", true)),
      Kept("ALLUSERCHECKUPDATE", MarkerFlag(&S::all_user_check_update, "TRUE", true)),
      Kept("GL_USEJOURNAL2", MarkerFlag(&S::gl_use_journal2, "TRUE", true)),
      Kept("BI_UNITPRICE4DEC", MarkerFlag(&S::bi_unit_price_4dec, "TRUE", true)),
      Kept("PO_UNITPRICE4DEC", MarkerFlag(&S::po_unit_price_4dec, "TRUE", true)),
      Kept("BI_CODEOFCOMMENTPRINTZERO", MarkerFlag(&S::bi_code_of_comment_print_zero, "TRUE", true)),
      Kept("BI_DISCOUNTBYPRICEOLDTYPE", MarkerFlag(&S::bi_discount_by_price_old_type, "TRUE", true)),
      Kept("PRIMPORT_USECOMMADELIMITED", MarkerFlag(&S::pr_import_use_comma_delimited, "TRUE", true)),
      Kept("PR_COLONTOCOMMA", MarkerFlag(&S::pr_colon_to_comma, "TRUE", true)),
      Kept("TRANSENTRYUSENEWTYPE", MarkerFlag(&S::trans_entry_use_new_type, "TRUE", true)),
      Kept("BI_COPYINVOICEINCLUDEHEAD", Byte(&S::bi_copy_invoice_include_head)),
      Kept("USERDRV_INI", Read(ApplyUserdrvIni)),
      Kept("PRINTINVOICEQTYDECIMAL", Byte(&S::print_invoice_qty_decimal)),
      Kept("INVOICEDATEFORMAT", Byte(&S::invoice_date_format)),
      Kept("PR_SURNAMENOTITLE", MarkerFlag(&S::pr_surname_no_title, "FALSE", false)),
      Kept("PR_SHOWTITLEALLREPORT", MarkerFlag(&S::pr_show_title_all_report, "FALSE", false)),
      Kept("PO_GETLASTCOST", MarkerFlag(&S::po_get_last_cost, "FALSE", false)),
      Kept("PROV_TISCO_NEWFORMAT", MarkerFlag(&S::prov_tisco_new_format, "FALSE", false)),
      Kept("PR_SEMICOLONTOCOMMA", MarkerFlag(&S::pr_semicolon_to_comma, "FALSE", false)),
      Kept("BI_INVOICEMAXLINE", NumberInRange(&S::bi_invoice_max_line, 90, 200, 90)),
      Kept("PR_MAXLINEPERSLIP_EMAIL", NumberInRange(&S::pr_max_line_per_slip_email, 8, 20, 8)),
      Kept("PR_MAXLINEPERSLIP_FORM", NumberInRange(&S::pr_max_line_per_slip_form, 8, 20, 8)),
      Kept("PR_MAXLINEPERSLIP_NOFORM", NumberInRange(&S::pr_max_line_per_slip_noform, 8, 20, 8)),
      Kept("ACCESSCODEHASH", Read(ReadAccessCodeHash)),
  };
}

}  // namespace

// One cached table for each pair of module and key set; a module outside 1..8 shares slot 0,
// indexed by KeySetOf's value.
const std::vector<Key>& CfgKeys(const ProgramIdentity& id) {
  // Built once per module and key set.
  static std::vector<Key> tables[9][3];
  const int module = (id.module >= 1 && id.module <= 8) ? id.module : 0;
  std::vector<Key>& t = tables[module][static_cast<int>(KeySetOf(id))];
  // An empty slot means the table has not been built yet; MakeCfgKeys always returns a non-empty
  // list, so each table is built only once.
  if (t.empty()) t = MakeCfgKeys(id);
  return t;
}

const std::vector<Key>& IniKeys() {
  static const std::vector<Key> table = MakeIniKeys();
  return table;
}

bool ApplyMatching(Settings& s, std::string_view line, const std::vector<Key>& keys) {
  // Lines starting with ';' are comments and never match.
  if (line.empty() || line.front() == ';') return false;
  for (const Key& k : keys) {
    if (!k.read) continue;
    // The name must match exactly, case included, and be followed at once by '='. For example,
    // "LOOKANDFEEL_MENU=3" does not match LOOKANDFEEL, because the character after the name is
    // '_'.
    if (line.size() <= k.name.size() || line[k.name.size()] != '=' ||
        line.compare(0, k.name.size(), k.name) != 0) {
      continue;
    }
    const std::string_view value = line.substr(k.name.size() + 1);
    // An empty value returns false without calling the read rule, so the setting keeps its earlier
    // value. The first matching row in table order wins.
    if (value.empty()) return false;
    k.read(s, value);
    return true;
  }
  return false;
}

}  // namespace config
