// The settings of both configuration files, one process-wide value per key
// at its default until a reading changes it, and the identity of the running
// program that selects the per-module and key-set keys.
//
// Setting values are code page 874 bytes, exactly as in the files.
#ifndef CHGMST_CONFIG_SETTINGS_H_
#define CHGMST_CONFIG_SETTINGS_H_

#include <array>
#include <cstdint>
#include <string>

#include "config/colours.h"

namespace config {

// Module numbers of the suite; the running program declares its own.
enum Module : int { kGL = 1, kIC, kAP, kAR, kBI, kPO, kPR, kPS };
const char* ModuleCode(int module);  // "GL" ... "PS"; "GL" outside 1..8

// Which set of selection and drive-list keys the running program uses.
enum class KeySet { kPlain, kPayroll, kPointOfSale };
const char* KeySetSuffix(KeySet set);  // "", "_PR" or "_POS"

// One selection record (the company the user chose last).
struct SelectionKeys {
  std::string dir;       // data directory as it stood in the list
  std::string company;   // company name
  bool select = false;   // choose it automatically at the next start
};

// Every key of both files, at its default. Texts are code page 874 bytes.
struct Settings {
  Settings();

  // ---- ZQACC.CFG ----
  std::string network = "M";
  int heap_type = 3;
  int heap_size = 0;
  int look_and_feel = -1;  // -1: not set yet
  int look_and_feel_menu = 0;
  int pass_setting = 0;
  int company_bar_width = 6;
  int preview_setting = 2;
  bool report_display_zero = false;
  bool show_print_dialog = false;
  bool ask_for_enter_date = true;
  bool ask_for_enter_date_pr = true;
  bool show_tip_on_start = true;
  bool show_tip_on_start_pr = true;
  bool show_software_type = true;
  // Selection record, indexed by KeySet, and the shared column width.
  std::array<SelectionKeys, 3> selection;
  int open_company_col_position = 0;
  std::string default_printer_name = "Default";
  std::string zqbackup_dir;
  std::uint8_t zqmain_bg_type = 1;
  // Per-module keys (BACKGROUND_..._M) of the running module.
  int background_type = 1;
  int background_color0 = 0;
  bool background_show_company = true;
  bool background_show_transparent = true;
  std::string background_img;  // start directory + "\Wallpaper\Wallpaper_021.jpg"
  int background_transparent = 80;
  int background_position = 0;
  bool background_position_fit_width = true;
  bool gl_use_smart_move = false;
  bool ar_auto_run_invoice = false;
  bool ar_use_paid_old_style = true;
  bool ap_use_paid_old_style = true;
  bool ic_print_transfer = true;
  int user_color_type = 1;
  int custom_panel_color = 0;
  int custom_panel_color_to = 0;
  int custom_grid_color = 0;
  int custom_rept_menu_color = 0;
  int custom_rept_menu_color_to = 0;
  int custom_background_color = 0;
  bool use_esc_for_menu = false;
  std::string prexport32_dir = "C:\\";
  std::string apexport_dir = "C:\\";
  std::string aps_drive_list;  // of the current key set
  bool aps_usb_only = true;    // of the current key set
  std::string auto_check_update;
  std::string auto_check_update_pr;
  std::string auto_check_info;
  std::string auto_check_info_pr;
  bool ap_print_payment_after_save = true;
  bool ar_print_receipt_after_save = true;
  std::string zqacc_background_picture;
  std::string zqpay_background_picture;
  std::array<std::uint8_t, 3> bi_print_inv_default{1, 1, 1};
  std::array<std::uint8_t, 3> po_print_inv_default{1, 1, 1};
  bool ignore_win_help = false;
  bool change_font_when_zoom = false;
  std::uint8_t report_date_format = 2;
  std::string custom_font_name;
  bool fa_sort_by_group = false;
  std::string info_popup_skip_zqacc1;
  std::string info_popup_skip_zqpay1;
  std::string info_popup_skip_zqacc2;
  std::string info_popup_skip_zqpay2;
  bool grid_report_show_date_as_text = false;
  bool release_support = false;
  bool info_popup_preview = false;
  std::string vorne_test_url;
  int default_main_color = 2;  // written, never read

  // ---- ZQACC.INI (keys and values are read in capitals) ----
  int ws_number = 1;
  bool save_mode = false;
  std::uint8_t view_rept_buf_size = 3;
  int print_warehouse = 0;
  int tax_report2_type = 0;
  int social_max_ages = 0;
  int citibank_use_trans_ref_no = 0;
  int btinitisam_free = 0;
  int bi_return_check_inv_code = 0;
  int po_return_check_inv_code = 0;
  int check_stock_type = 0;
  bool view_rept_thai_blank = false;
  int vat_sort_type = 0;
  int begin_balance_type = 0;
  int inv_calc_vat_type = 0;
  int print_to_screen = 0;
  int defeat_local_cache = 0;
  int provide_use_dept_tfb = 0;
  int invoice_old_form = 0;  // 2 when INVOICEOLDFORM=TRUE
  int hist_rept_include_vat = 0;
  int audit_trail_off = 0;
  int allow_edit_unit_level1 = 0;
  int desc_of_invoice_show_zero = 0;
  int tax1_use_next_month = 0;
  int use_old_backup_name = 0;
  int pr_custom_overtime = 0;
  int trans_fill_vat_old_type = 0;
  int krungsri_export_use_company_name = 0;
  int use_vendor_item = 0;
  int qty_of_invoice_show_comma = 0;
  int dec_of_amount_ic = 0;
  bool ignore_dec_limit_ic = false;
  bool po_use_component = false;
  int ktb_use_format_type = 2;
  std::string balance_sheet_name;  // Thai default, code page 874
  int branch_fill_zero = 5;
  bool branch_no_fill_zero = false;
  bool allow_end_with_space = false;
  bool check_payment_and_receipt_date = false;
  bool all_user_check_update = false;
  bool gl_use_journal2 = false;
  bool bi_unit_price_4dec = false;
  bool po_unit_price_4dec = false;
  bool bi_code_of_comment_print_zero = false;
  bool bi_discount_by_price_old_type = false;
  bool pr_import_use_comma_delimited = false;
  bool pr_colon_to_comma = false;
  bool trans_entry_use_new_type = true;
  std::uint8_t bi_copy_invoice_include_head = 1;
  std::string company_list_file = "USERDRV.INI";  // from USERDRV_INI=
  int company_list_capacity = 90;
  std::uint8_t print_invoice_qty_decimal = 0;
  std::uint8_t invoice_date_format = 0;
  bool pr_surname_no_title = true;
  bool pr_show_title_all_report = true;
  bool po_get_last_cost = true;
  bool prov_tisco_new_format = true;
  bool pr_semicolon_to_comma = true;
  int bi_invoice_max_line = 90;
  int pr_max_line_per_slip_email = 8;
  int pr_max_line_per_slip_form = 8;
  int pr_max_line_per_slip_noform = 8;
  // ACCESSCODEHASH=: the stored form of the access code (access_code.h),
  // letters in capitals.
  std::string access_code_hash;

  // ---- derived by ComputeColourSchemes() ----
  std::array<ColourScheme, 6> schemes;  // schemes 1..6 at index 0..5
  std::array<Colour, 4> main_colours{};
};

// The running program's identity; selects per-module and key-set keys.
struct ProgramIdentity {
  int module = kGL;
  bool payroll_mode = false;
  bool pos_mode = false;
};

// The key set of an identity: payroll before point of sale.
KeySet KeySetOf(const ProgramIdentity& id);

// ---- process-wide state ----
Settings& settings();
ProgramIdentity& identity();
KeySet CurrentKeySet();

// Puts the settings back to their defaults (the start directory must be
// settled first for the background picture's default).
void ResetSettings();

}  // namespace config

#endif  // CHGMST_CONFIG_SETTINGS_H_
