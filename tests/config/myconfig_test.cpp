/*
 * Checks the configuration code from the CFG and INI line rules through to the files on disk. The
 * table-driven tests feed text to ApplyCfgText, ApplyIniText or ApplyCfgLine and compare one
 * setting, rendered as text, against the wanted value. CfgLines and ApplyWriterList are checked
 * for in-place updates, appends and round trips. The colour tests cover the HLS model and the
 * per-scheme band colours. The ConfigFiles fixture installs a fake OS with its own environment,
 * enters a scratch start directory and settles the folders. Because settings(), folders() and
 * identity() are process-wide, each test restores them afterwards.
 */
#include "config/myconfig.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/os.h"
#include "tests/base/os_test_util.h"
#include "tests/support/fake_env_os.h"
#include "base/cp874.h"

namespace config {
namespace {

using ostest::ReadFile;
using ostest::ScratchDir;
using ostest::WriteFile;

// ------------------------------------------------------------ reading rules

struct LineCase {
  // The reader's input; it may hold several lines separated by line ends, as in the
  // USER_COLOR_TYPE=6 case.
  const char* line;
  // Renders the one setting under test as text, so flags, numbers and strings can all be compared
  // by the same EXPECT_EQ.
  std::function<std::string(const Settings&)> get;
  const char* want;
};

// B and N render flags as "true"/"false" and numbers in decimal, matching how each want is
// written.
std::string B(bool b) { return b ? "true" : "false"; }
std::string N(int n) { return std::to_string(n); }

// Every case starts from a default Settings, so a want equal to the default means the line was
// ignored. For example, "LOOKANDFEEL = 1" leaves -1, the same value as an empty, non-numeric,
// trailing-garbage or overflowing value, and "askforenterdate=0" leaves the default true.
TEST(ConfigReader, CfgLinesAndTheirSettings) {
  // Several pairs differ in one detail to pin a rule: REPORTDISPLAYZERO takes only the upper-case
  // TRUE, APS_USBONLY is cleared only by FALSE, and USEESCFORMENU is stored inverted. A CFG line
  // is not trimmed, and a leading ";" makes it a comment.
  const LineCase cases[] = {
      // Leading blanks go; letter case and the blank before "=" count.
      {"   ASKFORENTERDATE=0", [](auto& s) { return B(s.ask_for_enter_date); }, "false"},
      {"askforenterdate=0", [](auto& s) { return B(s.ask_for_enter_date); }, "true"},
      {"LOOKANDFEEL = 1", [](auto& s) { return N(s.look_and_feel); }, "-1"},
      {"LOOKANDFEEL=1", [](auto& s) { return N(s.look_and_feel); }, "1"},
      {"LOOKANDFEEL=", [](auto& s) { return N(s.look_and_feel); }, "-1"},
      {"LOOKANDFEEL=abc", [](auto& s) { return N(s.look_and_feel); }, "-1"},
      {"LOOKANDFEEL=12x", [](auto& s) { return N(s.look_and_feel); }, "-1"},
      {"LOOKANDFEEL=99999999999", [](auto& s) { return N(s.look_and_feel); }, "-1"},
      {"LOOKANDFEEL_MENU=-4", [](auto& s) { return N(s.look_and_feel_menu); }, "-4"},
      {"; LOOKANDFEEL=1", [](auto& s) { return N(s.look_and_feel); }, "-1"},
      {"  ;LOOKANDFEEL=1", [](auto& s) { return N(s.look_and_feel); }, "-1"},
      // text n
      {"NETWORK=XYZ", [](auto& s) { return s.network; }, "MY"},
      {"AUTOCHECKUPDATE=123456789", [](auto& s) { return s.auto_check_update; }, "12345678"},
      {"INFOPOPUPSKIP_ZQACC1=ABCDEFG", [](auto& s) { return s.info_popup_skip_zqacc1; }, "ABCDE"},
      // text, not trimmed
      {"OPENCOMPANY_DIR=D:\\ACC\\X ", [](auto& s) { return s.selection[0].dir; }, "D:\\ACC\\X "},
      {"OPENCOMPANY_COMPANY_PR=Pay", [](auto& s) { return s.selection[1].company; }, "Pay"},
      {"CUSTOMFONTNAME=Tahoma", [](auto& s) { return s.custom_font_name; }, "Tahoma"},
      // FREEHEAP: type from the first character, size for 1..6
      {"FREEHEAP=4", [](auto& s) { return N(s.heap_type) + "/" + N(s.heap_size); }, "4/60000"},
      {"FREEHEAP=9x", [](auto& s) { return N(s.heap_type) + "/" + N(s.heap_size); }, "9/0"},
      // byte
      {"ZQMAIN_BG_TYPE=255", [](auto& s) { return N(s.zqmain_bg_type); }, "255"},
      {"ZQMAIN_BG_TYPE=256", [](auto& s) { return N(s.zqmain_bg_type); }, "1"},
      {"REPORTDATEFORMAT=1", [](auto& s) { return N(s.report_date_format); }, "2"},
      {"REPORTDATEFORMAT=3", [](auto& s) { return N(s.report_date_format); }, "3"},
      // TRUE-flag, 1-flag, not-FALSE-flag, and the inverted USEESCFORMENU
      {"REPORTDISPLAYZERO=TRUE", [](auto& s) { return B(s.report_display_zero); }, "true"},
      {"REPORTDISPLAYZERO=true", [](auto& s) { return B(s.report_display_zero); }, "false"},
      {"AR_USEPAIDOLDSTYLE=no", [](auto& s) { return B(s.ar_use_paid_old_style); }, "false"},
      {"SHOWTIPONSTART=yes", [](auto& s) { return B(s.show_tip_on_start); }, "false"},
      {"OPENCOMPANY_SELECT=1", [](auto& s) { return B(s.selection[0].select); }, "true"},
      {"OPENCOMPANY_SELECT_POS=1", [](auto& s) { return B(s.selection[2].select); }, "true"},
      {"APS_USBONLY=FALSE", [](auto& s) { return B(s.aps_usb_only); }, "false"},
      {"APS_USBONLY=false", [](auto& s) { return B(s.aps_usb_only); }, "true"},
      {"CHANGEFONTWHENZOOM=x", [](auto& s) { return B(s.change_font_when_zoom); }, "true"},
      {"USEESCFORMENU=FALSE", [](auto& s) { return B(s.use_esc_for_menu); }, "true"},
      {"USEESCFORMENU=TRUE", [](auto& s) { return B(s.use_esc_for_menu); }, "false"},
      // only the running module's and key set's keys
      {"BACKGROUND_TYPE_GL=5", [](auto& s) { return N(s.background_type); }, "5"},
      {"BACKGROUND_TYPE_IC=7", [](auto& s) { return N(s.background_type); }, "1"},
      {"APS_DRIVE_LIST=D:E:", [](auto& s) { return s.aps_drive_list; }, "D:E:"},
      {"APS_DRIVE_LIST_PR=D:", [](auto& s) { return s.aps_drive_list; }, ""},
      // three digits; missing or non-digit characters keep their byte
      {"BI_PRINTINV_DEFAULT=203",
       [](auto& s) {
         return N(s.bi_print_inv_default[0]) + N(s.bi_print_inv_default[1]) +
                N(s.bi_print_inv_default[2]);
       },
       "203"},
      {"PO_PRINTINV_DEFAULT=5x",
       [](auto& s) {
         return N(s.po_print_inv_default[0]) + N(s.po_print_inv_default[1]) +
                N(s.po_print_inv_default[2]);
       },
       "511"},
      // an INI key is not read from the CFG file
      {"SAVEMODE=TRUE", [](auto& s) { return B(s.save_mode); }, "false"},
  };
  // A fresh Settings per case keeps one line's effect out of the next case.
  for (const LineCase& c : cases) {
    Settings s;
    // The default identity reads the unsuffixed keys and the _GL background keys, so the _IC and
    // _PR lines in the table stay unread.
    ApplyCfgText(s, c.line, ProgramIdentity{});
    EXPECT_EQ(c.get(s), c.want) << c.line;
  }
}

// INI lines are matched after blanks are removed and letters raised, so "savemode = true" counts;
// a leading ";" still makes a line a comment.
TEST(ConfigReader, IniLinesAndTheirSettings) {
  // The stored hash is expected in capitals, so a lower-cased copy is fed in and the upper-case
  // HashAccessCode result is wanted back.
  const std::string code_hash = HashAccessCode("12345");
  std::string lower_hash = code_hash;
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& ch : lower_hash) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::string hash_line = "accesscodehash=" + lower_hash;

  // Out-of-range numbers fall back instead of being kept: BI_INVOICEMAXLINE=250 gives 90,
  // PR_MAXLINEPERSLIP_FORM=7 gives 8. For USERDRV_INI, an accepted number n names USERDRVn.INI
  // with capacity 100·n, so 9 gives 900 and 25 gives 2500. Values 1, 90, 2000, "A" and "2X" keep
  // USERDRV.INI with 90.
  const LineCase cases[] = {
      // blanks removed and letters raised before matching
      {"savemode = true", [](auto& s) { return B(s.save_mode); }, "true"},
      {"SAVEMODE=1", [](auto& s) { return B(s.save_mode); }, "true"},
      {"SAVEMODE=yes", [](auto& s) { return B(s.save_mode); }, "false"},
      {"  ;SAVEMODE=TRUE", [](auto& s) { return B(s.save_mode); }, "false"},
      {"BALANCESHEET_NAME=abc def", [](auto& s) { return s.balance_sheet_name; }, "ABCDEF"},
      {"VIEWREPTBUFSIZE=7", [](auto& s) { return N(s.view_rept_buf_size); }, "7"},
      // ranges
      {"BI_INVOICEMAXLINE=250", [](auto& s) { return N(s.bi_invoice_max_line); }, "90"},
      {"BI_INVOICEMAXLINE=150", [](auto& s) { return N(s.bi_invoice_max_line); }, "150"},
      {"PR_MAXLINEPERSLIP_FORM=7", [](auto& s) { return N(s.pr_max_line_per_slip_form); }, "8"},
      {"PR_MAXLINEPERSLIP_EMAIL=20", [](auto& s) { return N(s.pr_max_line_per_slip_email); }, "20"},
      {"BRANCHFILLZERO=-1",
       [](auto& s) { return N(s.branch_fill_zero) + B(s.branch_no_fill_zero); }, "0true"},
      {"BRANCHFILLZERO=12",
       [](auto& s) { return N(s.branch_fill_zero) + B(s.branch_no_fill_zero); }, "0false"},
      {"BRANCHNOFILLZERO=3",
       [](auto& s) { return N(s.branch_fill_zero) + B(s.branch_no_fill_zero); }, "3false"},
      // markers
      {"CHECKSTOCKTYPE=2", [](auto& s) { return N(s.check_stock_type); }, "2"},
      {"CHECKSTOCKTYPE=3", [](auto& s) { return N(s.check_stock_type); }, "0"},
      {"PRINTTOSCREEN=TRUE", [](auto& s) { return N(s.print_to_screen); }, "1"},
      {"invoiceoldform=true", [](auto& s) { return N(s.invoice_old_form); }, "2"},
      {"INVOICEOLDFORM=1", [](auto& s) { return N(s.invoice_old_form); }, "0"},
      {"USEVENDORITEM=FALSE", [](auto& s) { return N(s.use_vendor_item); }, "2"},
      {"IGNOREDECLIMIT_IC=TRUE", [](auto& s) { return B(s.ignore_dec_limit_ic); }, "true"},
      {"TRANSENTRYUSENEWTYPE=FALSE", [](auto& s) { return B(s.trans_entry_use_new_type); }, "true"},
      {"PR_SURNAMENOTITLE=FALSE", [](auto& s) { return B(s.pr_surname_no_title); }, "false"},
      {"PR_SURNAMENOTITLE=X", [](auto& s) { return B(s.pr_surname_no_title); }, "true"},
      {"VIEWREPTTHAIBLANK=0", [](auto& s) { return B(s.view_rept_thai_blank); }, "true"},
      {"VIEWREPTTHAIBLANK=TRUE", [](auto& s) { return B(s.view_rept_thai_blank); }, "false"},
      // the company list file: text between "2" and "9", and a number
      {"USERDRV_INI=1",
       [](auto& s) { return s.company_list_file + N(s.company_list_capacity); }, "USERDRV.INI90"},
      {"USERDRV_INI=A",
       [](auto& s) { return s.company_list_file + N(s.company_list_capacity); }, "USERDRV.INI90"},
      {"USERDRV_INI=9",
       [](auto& s) { return s.company_list_file + N(s.company_list_capacity); }, "USERDRV9.INI900"},
      {"USERDRV_INI=25",
       [](auto& s) { return s.company_list_file + N(s.company_list_capacity); }, "USERDRV25.INI2500"},
      {"USERDRV_INI=2X",
       [](auto& s) { return s.company_list_file + N(s.company_list_capacity); }, "USERDRV.INI90"},
      {"USERDRV_INI=2000",
       [](auto& s) { return s.company_list_file + N(s.company_list_capacity); }, "USERDRV.INI90"},
      {"USERDRV_INI=90",
       [](auto& s) { return s.company_list_file + N(s.company_list_capacity); }, "USERDRV.INI90"},
      // a CFG key is not read from the INI file
      {"LOOKANDFEEL=1", [](auto& s) { return N(s.look_and_feel); }, "-1"},
      // the access code's hash: kept in capitals; a value of no known form is
      // kept too, and then opens nothing (access_code_test.cpp)
      {hash_line.c_str(), [](auto& s) { return s.access_code_hash; }, code_hash.c_str()},
      {"ACCESSCODEHASH=XYZ", [](auto& s) { return s.access_code_hash; }, "XYZ"},
  };
  // As in the CFG test, a fresh Settings per line isolates each case.
  for (const LineCase& c : cases) {
    Settings s;
    ApplyIniText(s, c.line);
    EXPECT_EQ(c.get(s), c.want) << c.line;
  }
}

// Covers the defaults, the three kinds of line end, the rule that a repeated key's last value
// wins, and the skipping of empty or blank-only lines.
TEST(ConfigReader, LineEndsLastValueAndDefaults) {
  Settings s;
  // The default name is built from a UTF-8 literal converted to code page 874.
  EXPECT_EQ(s.balance_sheet_name,
            ui::Utf8ToCp874("\xE0\xB8\x87\xE0\xB8\x9A\xE0\xB9\x81\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\x87"
                            "\xE0\xB8\x90\xE0\xB8\xB2\xE0\xB8\x99\xE0\xB8\xB0\xE0\xB8\x81\xE0\xB8\xB2"
                            "\xE0\xB8\xA3\xE0\xB9\x80\xE0\xB8\x87\xE0\xB8\xB4\xE0\xB8\x99"));
  // The literal holds 17 three-byte UTF-8 sequences (51 bytes); code page 874 needs one byte per
  // character, so 17 bytes remain.
  EXPECT_EQ(s.balance_sheet_name.size(), 17u);
  // CR LF, LF and a lone CR all end lines; the last value read wins; an
  // empty line or one of blanks only is skipped.
  ApplyCfgText(s, "COMPANYBARWIDTH=3\r\n\r\n   \rPREVIEWSETTING=4\rCOMPANYBARWIDTH=9\nPASSSETTING=7",
               ProgramIdentity{});
  // COMPANYBARWIDTH appears twice, as 3 and later 9; the later value wins.
  EXPECT_EQ(s.company_bar_width, 9);
  // PREVIEWSETTING follows a lone CR, so a CR by itself ends the previous line.
  EXPECT_EQ(s.preview_setting, 4);
  // The final line has no line end and is still read.
  EXPECT_EQ(s.pass_setting, 7);
  // NETWORK is not in the text, so it keeps its default.
  EXPECT_EQ(s.network, "M");
}

// aps_usb_only defaults to true, so a want of true means the line was not in the active key set.
// kPR or the first flag selects the _PR keys, kPS or the second flag selects the _POS keys, and
// with both flags set the _PR set is used.
TEST(ConfigReader, KeySetFollowsModuleAndModes) {
  struct Case {
    ProgramIdentity id;
    const char* line;
    bool want;
  } cases[] = {
      {{kGL, false, false}, "APS_USBONLY=FALSE", false},
      {{kGL, false, false}, "APS_USBONLY_PR=FALSE", true},
      {{kPR, false, false}, "APS_USBONLY_PR=FALSE", false},
      {{kGL, true, false}, "APS_USBONLY_PR=FALSE", false},
      {{kPS, false, false}, "APS_USBONLY_POS=FALSE", false},
      {{kGL, false, true}, "APS_USBONLY_POS=FALSE", false},
      {{kGL, true, true}, "APS_USBONLY_POS=FALSE", true},  // payroll comes first
  };
  for (const Case& c : cases) {
    Settings s;
    // ApplyCfgLine's result is not checked here; only its effect on the setting is.
    ApplyCfgLine(s, c.line, c.id);
    EXPECT_EQ(s.aps_usb_only, c.want) << c.line << " module " << c.id.module;
  }
}

// With no stored hash, only the exact default code opens: a blank on either side, a missing or
// extra digit, or an empty string is refused.
TEST(AccessCode, DefaultAndConfiguredCodes) {
  Settings& s = settings();
  const Settings saved = s;
  s = Settings();
  EXPECT_TRUE(CheckAccessCode("79460"));
  for (const char* wrong : {"79460 ", " 79460", "7946", "794600", ""}) EXPECT_FALSE(CheckAccessCode(wrong)) << wrong;
  // SHA-256 of "abc", a known vector.
  EXPECT_EQ(HashAccessCode("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // CheckAccessCode consults the process-wide settings(), so the hash line is applied to s, which
  // refers to them. After that the default code no longer opens.
  ApplyIniText(s, "ACCESSCODEHASH=" + HashAccessCode("secret"));
  EXPECT_TRUE(CheckAccessCode("secret"));
  EXPECT_FALSE(CheckAccessCode("79460"));
  // Puts the process-wide settings back so later tests see what they had before.
  s = saved;
}

// ------------------------------------------------------------ line update and writer

TEST(CfgLines, UpdateNeedsTheEqualsSignAndIgnoresCase) {
  // The input has a key that is a longer prefix (LOOKANDFEEL_MENU), a lower-case key, a suffixed
  // key with no plain form, and X.
  CfgLines L("LOOKANDFEEL_MENU=3\r\nlookandfeel=1\r\nOPENCOMPANY_DIR_PR=P\r\nX=1\r\n");
  // The match is on the whole name before "=" and ignores case, so "lookandfeel=1" is rewritten in
  // place as LOOKANDFEEL=2 while LOOKANDFEEL_MENU is left alone.
  L.Update("LOOKANDFEEL", "2");
  // Only OPENCOMPANY_DIR_PR exists, so this appends a new line at the end instead of touching the
  // _PR line.
  L.Update("OPENCOMPANY_DIR", "D");
  // An empty value still writes the key, leaving "X=".
  L.Update("X", "");
  EXPECT_EQ(L.Text(),
            "LOOKANDFEEL_MENU=3\r\nLOOKANDFEEL=2\r\nOPENCOMPANY_DIR_PR=P\r\nX=\r\nOPENCOMPANY_DIR=D\r\n");
  L.Remove("LOOKANDFEEL_MENU");
  // Removing a key that is not present changes nothing.
  L.Remove("NOT_THERE");
  EXPECT_EQ(L.Text(), "LOOKANDFEEL=2\r\nOPENCOMPANY_DIR_PR=P\r\nX=\r\nOPENCOMPANY_DIR=D\r\n");
}

// A file with many unknown keys is kept line for line; only the updated key changes and a new key
// is appended.
TEST(CfgLines, KeepsEveryLineOfALongFile) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "UNKNOWN_KEY_" + std::to_string(i) + "=v\r\n";
  text += "LOOKANDFEEL=1\r\n";
  CfgLines L(text);
  L.Update("LOOKANDFEEL", "2");
  L.Update("PASSSETTING", "0");
  // 15 is the length of "LOOKANDFEEL=1\r\n" (13 characters plus CR LF), so this cuts off the last
  // line and expects the updated line in its place, followed by the appended PASSSETTING.
  std::string want = text.substr(0, text.size() - 15) + "LOOKANDFEEL=2\r\nPASSSETTING=0\r\n";
  EXPECT_EQ(L.Text(), want);
}

// Lines whose keys are on the writer list are rewritten in place, and the remaining list keys are
// appended in list order. Lines with other keys, and the comment, stay. With these settings the
// INFOPOPUPSKIP_ZQACC1 and GRIDREPORTSHOWDATEASTEXT lines and the empty line disappear, while
// AUTOCHECKUPDATE is still written empty. BI_PRINTINV_DEFAULT {2, 0, 3} is written as the digits
// "203".
TEST(ConfigWriter, WritesTheWriterListInOrderKeepingOtherLines) {
  Settings s;
  s.look_and_feel = 2;
  s.background_img = "C:\\W.jpg";
  s.info_popup_skip_zqacc2 = "X";
  s.bi_print_inv_default = {2, 0, 3};
  CfgLines L(
      "LOOKANDFEEL_MENU=3\r\n"
      "NETWORK=MY\r\n"
      "; a comment\r\n"
      "\r\n"
      "INFOPOPUPSKIP_ZQACC1=ABC\r\n"
      "GRIDREPORTSHOWDATEASTEXT=TRUE\r\n"
      "OPENCOMPANY_DIR=D:\\ACC\r\n"
      "showtiponstart=0\r\n");
  ApplyWriterList(L, s, ProgramIdentity{});
  EXPECT_EQ(L.Text(),
            "LOOKANDFEEL_MENU=0\r\n"
            "NETWORK=MY\r\n"
            "; a comment\r\n"
            "OPENCOMPANY_DIR=D:\\ACC\r\n"
            "SHOWTIPONSTART=1\r\n"
            "LOOKANDFEEL=2\r\n"
            "COMPANYBARWIDTH=6\r\n"
            "PASSSETTING=0\r\n"
            "PREVIEWSETTING=2\r\n"
            "DEFAULT_PRINTERNAME=Default\r\n"
            "REPORTDISPLAYZERO=FALSE\r\n"
            "SHOWPRINTDIALOG=FALSE\r\n"
            "ASKFORENTERDATE=1\r\n"
            "ASKFORENTERDATE_PR=1\r\n"
            "SHOWTIPONSTART_PR=1\r\n"
            "SHOWSOFTWARETYPE=1\r\n"
            "GL_USESMARTMOVE=FALSE\r\n"
            "AR_USEPAIDOLDSTYLE=TRUE\r\n"
            "AP_USEPAIDOLDSTYLE=TRUE\r\n"
            "IC_PRINTTRANSFER=TRUE\r\n"
            "AR_AUTORUNINVOICE=FALSE\r\n"
            "BACKGROUND_TYPE_GL=1\r\n"
            "BACKGROUND_COLOR0_GL=0\r\n"
            "BACKGROUND_IMG_GL=C:\\W.jpg\r\n"
            "BACKGROUND_TRANSPARENT_GL=80\r\n"
            "BACKGROUND_POSITION_GL=0\r\n"
            "BACKGROUND_SHOWCOMPANY_GL=1\r\n"
            "BACKGROUND_SHOWTRANSPARENT_GL=1\r\n"
            "BACKGROUND_POSITION_FITWIDTH_GL=1\r\n"
            "USER_COLOR_TYPE=1\r\n"
            "CUSTOM_PANEL_COLOR=0\r\n"
            "CUSTOM_PANEL_COLORTO=0\r\n"
            "CUSTOM_GRID_COLOR=0\r\n"
            "CUSTOM_REPTMENU_COLOR=0\r\n"
            "CUSTOM_REPTMENU_COLORTO=0\r\n"
            "CUSTOM_BACKGROUND_COLOR=0\r\n"
            "DEFAULT_MAIN_COLOR=2\r\n"
            "APS_DRIVE_LIST=\r\n"
            "APS_USBONLY=TRUE\r\n"
            "AUTOCHECKUPDATE=\r\n"
            "AUTOCHECKUPDATE_PR=\r\n"
            "AUTOCHECKINFO=\r\n"
            "AUTOCHECKINFO_PR=\r\n"
            "INFOPOPUPSKIP_ZQACC2=X\r\n"
            "PREXPORT32_DIR=C:\\\r\n"
            "APEXPORT_DIR=C:\\\r\n"
            "BI_PRINTINV_DEFAULT=203\r\n"
            "PO_PRINTINV_DEFAULT=111\r\n"
            "AP_PRINTPAYMENTAFTERSAVE=TRUE\r\n"
            "AR_PRINTRECEIPTAFTERSAVE=TRUE\r\n"
            "REPORTDATEFORMAT=2\r\n"
            "CUSTOMFONTNAME=\r\n"
            "FA_SORTBYGROUP=FALSE\r\n"
            "ZQMAIN_BG_TYPE=1\r\n");
}

// A write followed by a read must bring back each setting that was changed from its default.
TEST(ConfigWriter, WhatItWritesReadsBack) {
  Settings s;
  s.look_and_feel = 0;
  s.user_color_type = 4;
  s.custom_font_name = "Angsana New";
  s.show_software_type = false;
  s.report_display_zero = true;
  s.grid_report_show_date_as_text = true;
  s.aps_usb_only = false;
  // Starting from an empty CfgLines, the text holds only the writer list's own lines.
  CfgLines L;
  ApplyWriterList(L, s, ProgramIdentity{});
  Settings back;
  ApplyCfgText(back, L.Text(), ProgramIdentity{});
  EXPECT_EQ(back.look_and_feel, 0);
  EXPECT_EQ(back.user_color_type, 4);
  EXPECT_EQ(back.custom_font_name, "Angsana New");
  EXPECT_FALSE(back.show_software_type);
  EXPECT_TRUE(back.report_display_zero);
  EXPECT_TRUE(back.grid_report_show_date_as_text);
  EXPECT_FALSE(back.aps_usb_only);
}

// ------------------------------------------------------------ colours

TEST(Colours, HlsModelMatchesKnownValues) {
  // Colour values are 0xBBGGRR, as the red, green and blue cases show. Hue, luminance and
  // saturation run on a 0..240 scale.
  struct Case {
    Colour rgb;
    Hls hls;
  } cases[] = {
      {0x0000FF, {0, 120, 240}},    // red
      {0x00FF00, {80, 120, 240}},   // green
      {0xFF0000, {160, 120, 240}},  // blue
      {0xFFFFFF, {160, 240, 0}},
      {0x000000, {160, 0, 0}},
      {0xA0B8B8, {40, 162, 35}},  // #b8b8a0
  };
  for (const Case& c : cases) {
    const Hls h = RgbToHls(c.rgb);
    EXPECT_EQ(h.hue, c.hls.hue) << std::hex << c.rgb;
    EXPECT_EQ(h.luminance, c.hls.luminance) << std::hex << c.rgb;
    EXPECT_EQ(h.saturation, c.hls.saturation) << std::hex << c.rgb;
    // The reverse conversion is checked only for fully saturated and grey colours; the one
    // in-between case is compared in the forward direction only.
    if (c.hls.saturation == 240 || c.hls.saturation == 0) {
      EXPECT_EQ(HlsToRgb(h), c.rgb);
    }
  }
  // Text "#RRGGBB" is stored with its bytes reversed, so #b8b8a0 becomes 0xA0B8B8. Without the "#"
  // or with a non-hex digit, the result is 0.
  EXPECT_EQ(ColourFromText("#b8b8a0"), 0xA0B8B8u);
  EXPECT_EQ(ColourFromText("#6082B6"), 0xB68260u);
  EXPECT_EQ(ColourFromText("b8b8a0"), 0u);
  EXPECT_EQ(ColourFromText("#b8b8g0"), 0u);
}

// Each want is written as R + G·256 + B·65536, so it matches the byte order of ColourFromText.
TEST(Colours, BandColourPerScheme) {
  Settings s;
  const struct {
    const char* line;
    Colour want;
  } cases[] = {
      {"USER_COLOR_TYPE=1", 232u + 238u * 256 + 245u * 65536},
      {"USER_COLOR_TYPE=4", 235u + 235u * 256 + 228u * 65536},  // derived from #b8b8a0
      {"USER_COLOR_TYPE=5", 246u + 237u * 256 + 243u * 65536},
      {"USER_COLOR_TYPE=9", 232u + 238u * 256 + 245u * 65536},  // outside 1..6: scheme 1
  };
  // The same Settings is reused across cases, so ComputeColourSchemes must run after each reading
  // for BandColour to reflect the new USER_COLOR_TYPE.
  for (const auto& c : cases) {
    ApplyCfgText(s, c.line, ProgramIdentity{});
    ComputeColourSchemes(s);
    EXPECT_EQ(BandColour(s), c.want) << c.line;
  }
  // Scheme 6 takes its band colour from CUSTOM_GRID_COLOR.
  ApplyCfgText(s, "USER_COLOR_TYPE=6\r\nCUSTOM_GRID_COLOR=12345", ProgramIdentity{});
  ComputeColourSchemes(s);
  EXPECT_EQ(BandColour(s), 12345u);
  // Scheme 4's report menu colours: saturation raised by 1 and lowered by 10.
  const Hls base = RgbToHls(ColourFromText("#b8b8a0"));
  // schemes[3] is scheme 4. The luminance is scaled from 0..359 to 0..240 with integer division:
  // 160·240/359 = 38400/359 = 106.
  EXPECT_EQ(s.schemes[3].rept_menu, HlsToRgb({base.hue, 160 * 240 / 359, base.saturation + 1}));
  // Same scaling: 188·240/359 = 45120/359 = 125. The saturation is ten below the base colour's.
  EXPECT_EQ(s.schemes[3].rept_menu_to, HlsToRgb({base.hue, 188 * 240 / 359, base.saturation - 10}));
}

// ------------------------------------------------------------ files and folders

// A start directory with the environment pointed into it; restores the
// current directory and the process-wide state afterwards.
class ConfigFiles : public ::testing::Test {
 protected:
  // The environment is set on the fake OS before SettleFolders runs, because settling reads
  // APPDATA and TEMP and creates the folders they name.
  void SetUp() override {
    saved_cwd_ = isam::PlatformOs().CurrentDirectory();
    start_ = dir_.path() + "/start";
    std::filesystem::create_directories(start_);
    os_.env["APPDATA"] = dir_.path() + "/appdata";
    os_.env["TEMP"] = dir_.path() + "/temp";
    std::filesystem::create_directories(dir_.path() + "/temp");
    // An ASSERT here keeps SettleFolders from running in the wrong directory if the change of
    // directory fails.
    ASSERT_EQ(isam::PlatformOs().SetCurrentDirectory(start_), isam::kOsOk);
    SettleFolders();
  }
  // Restores the working directory and resets the process-wide folders and settings, which would
  // otherwise carry into the next test.
  void TearDown() override {
    isam::PlatformOs().SetCurrentDirectory(saved_cwd_);
    folders() = Folders();
    ResetSettings();
  }
  // The CFG file sits in APPDATA's Orvane folder, the user settings folder that
  // FoldersFromTheEnvironment checks.
  std::string Cfg() const { return dir_.path() + "/appdata/Orvane/ZQACC.CFG"; }

  // Members are built in declaration order, so the scratch directory exists first. os_ is built
  // before scoped_ installs it, and it is uninstalled before it is destroyed.
  ScratchDir dir_;
  testing_support::FakeEnvOs os_;
  isam::ScopedOs scoped_{&os_};
  std::string saved_cwd_;
  std::string start_;
};

// The temp folder keeps its trailing "/". The data folder is created under it, and the template
// folder, home directory and default wallpaper are taken relative to the start directory.
TEST_F(ConfigFiles, FoldersFromTheEnvironment) {
  const Folders& f = folders();
  EXPECT_EQ(f.start_directory, start_);
  EXPECT_FALSE(f.removable_drive);
  EXPECT_EQ(f.user_settings_folder, dir_.path() + "/appdata/Orvane");
  EXPECT_TRUE(std::filesystem::is_directory(f.user_settings_folder));
  EXPECT_EQ(f.temp_folder, dir_.path() + "/temp/");
  EXPECT_EQ(f.data_folder, dir_.path() + "/temp/zqacc_data/");
  EXPECT_TRUE(std::filesystem::is_directory(f.data_folder));
  EXPECT_EQ(f.template_folder, start_ + "/Template");
  EXPECT_EQ(f.home_directory, start_);
  EXPECT_EQ(f.cfg_file, Cfg());
  EXPECT_EQ(f.ini_file, "ZQACC.INI");
  EXPECT_EQ(f.tmp_userdrv, dir_.path() + "/temp/~USERDRV");
  EXPECT_EQ(settings().background_img, start_ + "/Wallpaper/Wallpaper_021.jpg");
  EXPECT_EQ(isam::PlatformOs().CurrentDirectory(), start_);
}

// On a removable drive, settings and temporary files stay beside the program, and a TEMP folder is
// created there.
TEST_F(ConfigFiles, RemovableDriveKeepsEverythingBesideTheProgram) {
  os_.drive = isam::DriveType::kRemovable;
  SettleFolders();
  EXPECT_TRUE(folders().removable_drive);
  EXPECT_EQ(folders().user_settings_folder, start_);
  EXPECT_EQ(folders().temp_folder, start_ + "/TEMP/");
  EXPECT_TRUE(std::filesystem::is_directory(start_ + "/TEMP"));
}

// APPDATA points at a file, so the settings folder falls back to the start directory. TEMP names a
// missing folder, so the temp and data folders are left empty rather than created.
TEST_F(ConfigFiles, FallbacksWhenFoldersCannotBeMade) {
  os_.env["APPDATA"] = dir_.path() + "/afile";
  WriteFile(dir_.path() + "/afile", "x");  // a file where a folder must go
  os_.env["TEMP"] = dir_.path() + "/missing";
  SettleFolders();
  EXPECT_EQ(folders().user_settings_folder, start_);
  EXPECT_EQ(folders().temp_folder, "");
  EXPECT_EQ(folders().data_folder, "");
  EXPECT_EQ(isam::PlatformOs().CurrentDirectory(), start_);

  // Without APPDATA and TEMP, the XDG / TMPDIR mapping applies.
  os_.env.clear();
  // With APPDATA and TEMP both absent, XDG_CONFIG_HOME takes the role of APPDATA and TMPDIR the
  // role of TEMP.
  os_.env["XDG_CONFIG_HOME"] = dir_.path() + "/xdg";
  os_.env["TMPDIR"] = dir_.path() + "/temp";
  SettleFolders();
  EXPECT_EQ(folders().user_settings_folder, dir_.path() + "/xdg/Orvane");
  EXPECT_EQ(folders().temp_folder, dir_.path() + "/temp/");
}

// Reading alone must not create a CFG file, and LOOKANDFEEL keeps its default of -1.
TEST_F(ConfigFiles, MissingCfgIsNotCreatedByReading) {
  ReadConfiguration();
  EXPECT_FALSE(std::filesystem::exists(Cfg()));
  EXPECT_EQ(settings().look_and_feel, -1);
}

TEST_F(ConfigFiles, CfgWithoutLookAndFeelIsRewrittenWithTheDetectedValue) {
  struct Case {
    isam::SystemVersion version;
    bool composition;
    const char* want;
  } cases[] = {
      {{}, false, "LOOKANDFEEL=2"},                 // Linux: no composition
      {{true, true, 5, 1}, false, "LOOKANDFEEL=0"},  // before version 6
      {{true, true, 6, 1}, true, "LOOKANDFEEL=0"},
      {{true, true, 6, 1}, false, "LOOKANDFEEL=2"},
  };
  // The version must reach 6 and composition must be on to detect 0; otherwise the detected value
  // is 2.
  for (const Case& c : cases) {
    os_.version = c.version;
    os_.composition = c.composition;
    // Resetting between cases brings LOOKANDFEEL back to -1, so each case triggers detection
    // again.
    ResetSettings();
    WriteFile(Cfg(), "LOOKANDFEEL_MENU=1\r\nMYOWNKEY=keep me\r\n");
    ReadConfiguration();
    const std::string text = ReadFile(Cfg());
    // The original lines stay first, byte for byte, and the detected line is added after them.
    EXPECT_EQ(text.rfind("LOOKANDFEEL_MENU=1\r\nMYOWNKEY=keep me\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string("\r\n") + c.want + "\r\n"), std::string::npos) << c.want;
  }
  // A file that sets it is left as it is.
  WriteFile(Cfg(), "LOOKANDFEEL=1\r\n");
  ReadConfiguration();
  EXPECT_EQ(ReadFile(Cfg()), "LOOKANDFEEL=1\r\n");
}

TEST_F(ConfigFiles, IniFromTheCurrentDirectoryOrTheRedirect) {
  WriteFile(start_ + "/ZQACC.INI", "SAVEMODE=TRUE\r\nWSNUMBER=4\r\n");
  ReadConfiguration();
  EXPECT_TRUE(settings().save_mode);
  EXPECT_EQ(settings().ws_number, 4);

  // A data directory's own ZQACC.INI overrides on a later reading.
  const std::string data = dir_.path() + "/data";
  std::filesystem::create_directories(data);
  WriteFile(data + "/ZQACC.INI", "WSNUMBER=7\r\n");
  // Reading from a data directory with its own ZQACC.INI replaces the value read earlier from the
  // start directory.
  ASSERT_EQ(isam::CurrentOs().SetCurrentDirectory(data), isam::kOsOk);
  ReadConfiguration();
  EXPECT_EQ(settings().ws_number, 7);

  // With USERDRV.DIR naming a folder, its ZQACC.INI is read at every
  // reading and the data directory's is not.
  const std::string shared = dir_.path() + "/shared folder";
  std::filesystem::create_directories(shared);
  WriteFile(shared + "/ZQACC.INI", "WSNUMBER=9\r\nUSERDRV_INI=3\r\n");
  // Only the first line of USERDRV.DIR counts; it names a folder with a blank in its name.
  WriteFile(start_ + "/USERDRV.DIR", shared + "\r\nignored second line\r\n");
  ASSERT_EQ(isam::CurrentOs().SetCurrentDirectory(start_), isam::kOsOk);
  // ApplyRedirect reads USERDRV.DIR in the current directory and moves home_directory to the named
  // folder.
  EXPECT_TRUE(ApplyRedirect());
  EXPECT_EQ(folders().home_directory, shared);
  ASSERT_EQ(isam::CurrentOs().SetCurrentDirectory(data), isam::kOsOk);
  // Even from the data directory, the redirected folder's INI is the one read. USERDRV_INI=3 there
  // gives USERDRV3.INI with capacity 300.
  ReadConfiguration();
  EXPECT_EQ(settings().ws_number, 9);
  EXPECT_EQ(settings().company_list_file, "USERDRV3.INI");
  EXPECT_EQ(settings().company_list_capacity, 300);
}

TEST_F(ConfigFiles, RedirectIgnoredUnlessItNamesAFolder) {
  // An empty file, an empty first line and a folder that does not exist each leave the redirect
  // unapplied.
  for (const std::string& content :
       {std::string(""), std::string("\r\n") + dir_.path(), dir_.path() + "/nowhere\r\n"}) {
    WriteFile(start_ + "/USERDRV.DIR", content);
    EXPECT_FALSE(ApplyRedirect()) << content;
    // A refused redirect leaves home_directory and ini_file as they were.
    EXPECT_EQ(folders().home_directory, start_);
    EXPECT_EQ(folders().ini_file, "ZQACC.INI");
  }
}

TEST_F(ConfigFiles, RetriesOfCode255AreBounded) {
  WriteFile(Cfg(), "LOOKANDFEEL=1\r\n");
  WriteFile(start_ + "/ZQACC.INI", "WSNUMBER=3\r\n");
  // The virtual clock lets the waits between retries pass without real time.
  os_.UseVirtualClock();
  // Five failures, then the open works.
  os_.FailNth(isam::OsCall::kOpen, 1, 255);
  for (int i = 2; i <= 5; ++i) os_.FailNth(isam::OsCall::kOpen, i, 255);
  ReadConfiguration();
  EXPECT_EQ(settings().look_and_feel, 1);
  EXPECT_EQ(settings().ws_number, 3);

  // Failing for ever: both files are given up after a bounded number of tries.
  ResetSettings();
  os_.Reset();
  // Every open now fails with 255.
  os_.FailFrom(isam::OsCall::kOpen, 1, 255);
  ReadConfiguration();
  EXPECT_EQ(settings().look_and_feel, -1);
  // ws_number falls back to 1 when the INI is never read.
  EXPECT_EQ(settings().ws_number, 1);
  // Each of the two files is tried 1001 times before it is given up.
  EXPECT_EQ(os_.Calls(isam::OsCall::kOpen), 2 * 1001);
}

TEST_F(ConfigFiles, WriterNeverLosesAnUnreadableFile) {
  WriteFile(Cfg(), "MYOWNKEY=1\r\n");
  // When the existing CFG cannot be opened, the writer reports failure instead of writing a new
  // file over it.
  os_.FailFrom(isam::OsCall::kOpen, 1, isam::kOsAccessDenied);
  EXPECT_FALSE(WriteConfiguration());
  os_.Reset();
  EXPECT_EQ(ReadFile(Cfg()), "MYOWNKEY=1\r\n");
  // A failed write leaves the old file whole.
  os_.FailNth(isam::OsCall::kWrite, 1, isam::kOsDiskFull);
  EXPECT_FALSE(WriteConfiguration());
  EXPECT_EQ(ReadFile(Cfg()), "MYOWNKEY=1\r\n");
  EXPECT_TRUE(WriteConfiguration());
  // After a successful write, MYOWNKEY stays first, followed by the writer list. LOOKANDFEEL is -1
  // because no configuration was read.
  EXPECT_EQ(ReadFile(Cfg()).rfind("MYOWNKEY=1\r\nLOOKANDFEEL=-1\r\n", 0), 0u);
}

TEST_F(ConfigFiles, AbsurdlyLargeFileIsNeitherReadNorRewritten) {
  WriteFile(Cfg(), "LOOKANDFEEL=1\r\n");
  // 64u << 20 is 67,108,864 bytes; the file is extended sparsely, so it takes little disk space.
  std::filesystem::resize_file(Cfg(), 64u << 20);  // sparse
  ReadConfiguration();
  EXPECT_EQ(settings().look_and_feel, -1);
  // The oversized file is not rewritten, and its size is unchanged.
  EXPECT_FALSE(WriteConfiguration());
  EXPECT_EQ(std::filesystem::file_size(Cfg()), 64u << 20);
}

TEST_F(ConfigFiles, SelectionRecordWriteAndSwitchOff) {
  WriteFile(Cfg(), "OPENCOMPANY_DIR_PR=P\r\nOPENCOMPANY_SELECT=1\r\nOTHER=x\r\nLOOKANDFEEL=2\r\n");
  ReadConfiguration();
  // With the default identity, CurrentSelection is the unsuffixed record, switched on by
  // OPENCOMPANY_SELECT=1.
  ASSERT_TRUE(CurrentSelection().select);
  CurrentSelection().dir = "D:\\ACC\\X";
  CurrentSelection().company = ui::Utf8ToCp874("\xE0\xB8\x81 Co.");  // Thai letter, cp874
  settings().open_company_col_position = 180;
  ASSERT_TRUE(WriteSelectionRecord());
  const std::string thai = "\xA1 Co.";
  // Only this identity's directory, company and column position lines are appended. The _PR line
  // and the unknown OTHER line are untouched.
  EXPECT_EQ(ReadFile(Cfg()),
            "OPENCOMPANY_DIR_PR=P\r\nOPENCOMPANY_SELECT=1\r\nOTHER=x\r\nLOOKANDFEEL=2\r\n"
            "OPENCOMPANY_DIR=D:\\ACC\\X\r\nOPENCOMPANY_COMPANY=" + thai +
            "\r\nOPENCOMPANY_COLPOSITION=180\r\n");

  // The switch-off is written to the file, since a fresh reading afterwards still finds select
  // false.
  SwitchOffAutoSelect();
  EXPECT_FALSE(CurrentSelection().select);
  ResetSettings();
  ReadConfiguration();
  EXPECT_FALSE(CurrentSelection().select);
  EXPECT_EQ(CurrentSelection().dir, "D:\\ACC\\X");
  EXPECT_EQ(CurrentSelection().company, thai);
  EXPECT_EQ(settings().open_company_col_position, 180);

  // The payroll program writes its own keys.
  identity().payroll_mode = true;
  CurrentSelection() = {"Q", "Pay", true};
  WriteSelectionRecord();
  identity() = ProgramIdentity{};
  EXPECT_NE(ReadFile(Cfg()).find("OPENCOMPANY_DIR_PR=Q\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(Cfg()).find("OPENCOMPANY_SELECT_PR=1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace config
