// The logic of the open-company dialog, without the forms: creation, showing,
// auto-select, choose, edit, insert, remove, moves, search, the report-template
// folder and closing with save, plus the logic of the editor and of the
// report-template form. The Qt forms (company_qt) show this state and call
// these operations from their event handlers; the sub-forms they open are
// reached through OpenCompanyView, so tests can run the logic without them.
//
// Settings, the selection record and the chosen company live in MyConfig.
// Texts of the list are code page 874; the home directory is native.
#ifndef CHGMST_COMPANY_OPEN_COMPANY_H_
#define CHGMST_COMPANY_OPEN_COMPANY_H_

#include <functional>
#include <optional>
#include <string>

#include "company/company_list.h"
#include "company/list_file.h"
#include "config/myconfig.h"

namespace company {

// Message and question texts (UTF-8).
inline constexpr char kAskCreateEntry[] = "ยังไม่ได้กำหนด. ต้องการสร้างใหม่?";
inline constexpr char kAskRemove[] =
    "คุณต้องการนำแฟ้มข้อมูลนี้ออกจากรายการ (แฟ้มข้อมูลจะไม่ถูกลบ)?";
inline constexpr char kMsgNameHasSemicolon[] = "ชื่อกิจการต้องไม่มีเครื่องหมาย \";\"";
inline constexpr char kMsgDefaultNotAllowed[] = "ไม่อนุญาตให้กำหนดชื่อ _Default";
inline constexpr char kMsgListNotFound[] = "ไม่พบแฟ้ม ";      // + file name
inline constexpr char kMsgListNotSaved[] = "ไม่สามารถบันทึกแฟ้ม ";  // + file name

// What the sub-forms of the dialog must do. Texts are code page 874.
class OpenCompanyView {
 public:
  virtual ~OpenCompanyView() = default;
  // The editor on `name` and `directory`; true with the new values on OK.
  virtual bool RunEditor(std::string& name, std::string& directory) = 0;
  // The search box with `typed` already in it; the accepted text with Latin
  // letters in capitals, or empty when cancelled.
  virtual std::string RunSearch(const std::string& typed) = 0;
  // The report-template form on `folder` (empty: the default); true with the
  // new folder on OK.
  virtual bool RunReportTemplate(std::string& folder) = 0;
};

// The editor's state between its events.
class EditorLogic {
 public:
  // On show: the current directory is the home directory; following is on
  // when the directory field holds it, and then the field is emptied.
  // Returns the directory field's new text.
  std::string Show(const std::string& directory_field);
  // Every change of the name: the directory derived from it while following
  // is on, else `directory_field` unchanged. OK and the field get enabled.
  std::string NameChanged(const std::string& name, const std::string& directory_field);
  // Entering the name field: a directory the user typed ends following.
  void NameEntered(const std::string& name, const std::string& directory_field);
  enum class OkResult { kAccepted, kNameRefused, kDirectoryRefused };
  // OK (also F10): the name must not hold ";"; the directory must pass the
  // editor's directory check. Messages are shown here.
  OkResult Ok(const std::string& name, const std::string& directory) const;

  bool following() const { return following_; }
  bool directory_enabled() const { return directory_enabled_; }
  bool ok_enabled() const { return ok_enabled_; }
  const std::string& home_native() const { return home_native_; }

 private:
  std::string home_native_;
  std::string home_;  // list form
  bool following_ = false;
  bool following_at_show_ = false;
  bool directory_enabled_ = true;
  bool ok_enabled_ = false;
};

// The report-template form's check on OK: the default passes at once; a
// custom folder must pass the editor's directory check and must not be
// named _Default.
bool CheckReportTemplateFolder(bool custom, const std::string& folder,
                               const std::string& home_native);
// The text of the disabled folder box for the default: home + "/Template".
std::string DefaultTemplateFolder(const std::string& home_list);

class OpenCompanyLogic {
 public:
  // Creation: applies the USERDRV.DIR redirect, reads the configuration,
  // sizes the list to the capacity and offers the copy of the default list.
  OpenCompanyLogic();

  void set_view(OpenCompanyView* view) { view_ = view; }
  void set_no_auto_select(bool on) { no_auto_select_ = on; }
  bool no_auto_select() const { return no_auto_select_; }
  bool choose_caption() const { return choose_caption_; }
  void set_choose_caption(bool on) { choose_caption_ = on; }

  // "Select Directory", with the file name for a list of more than 100 rows.
  std::string Caption() const;
  const ListLocation& location() const { return where_; }
  CompanyList& list() { return list_; }
  const CompanyList& list() const { return list_; }
  bool auto_select_box() const { return auto_select_box_; }
  int company_count() const { return company_count_; }
  bool just_created() const { return just_created_; }

  // The width of the name column, as the grid has it now.
  void set_name_column_width(int width) { name_column_width_ = width; }
  int name_column_width() const { return name_column_width_; }
  // The stored width (OPENCOMPANY_COLPOSITION=); 0: not stored.
  int StoredColumnWidth() const;

  // The choose-company operation: auto-select, or else `show_modal` (the
  // dialog; absent without a screen). True when a company was chosen and
  // its directory is not empty; the chosen values are in MyConfig.
  bool ChooseCompany(const std::function<bool()>& show_modal);
  // Loads the list and chooses the remembered company without showing
  // anything when allowed; a missing remembered directory is reported.
  bool AutoSelect();

  // Showing: false when the list file is missing and cannot be made (the
  // error is shown; the dialog ends without a choice). Runs the editor on
  // row 1 for an empty or just-created list.
  bool Show();
  // Reads the configuration again and loads the list with its remembered row.
  void LoadAndStoreToGrid();
  // Closing by any way: saves a changed list, stores a changed column width,
  // and makes the directory that was current at show current again.
  void Close();

  // Whether "choose" is possible on the current row (it has a directory).
  bool CanChoose() const { return !list_.current_row().directory.empty(); }
  // Choose: true when the dialog closes with a choice.
  bool Choose();
  void Edit();
  void Insert() { list_.Insert(); }
  // Removes the current row, asking first unless it is empty.
  void Remove();
  void MoveUp() { list_.MoveUp(); }
  void MoveDown() { list_.MoveDown(); }
  // Opens the search box (with a typed first character) and makes the found
  // row current; returns it, 0 when none.
  int Search(const std::string& typed = {});
  void ReportTemplate();
  void SetAutoSelectBox(bool ticked);

  // Native path of the list file (opened with the desktop's program).
  std::string ListFilePath() const;

 private:
  // Sets the chosen values in MyConfig from the current row.
  void TakeCurrentRow();
  void ReadLocation();

  OpenCompanyView* view_ = nullptr;
  ListLocation where_;
  CompanyList list_;
  bool no_auto_select_ = false;
  bool choose_caption_ = false;
  bool just_created_ = false;
  bool shown_ = false;
  bool auto_select_box_ = false;
  int company_count_ = 0;
  int name_column_width_ = 0;
  std::string directory_at_show_;
};

// The choose-company operation without a screen (chgmst-cli): creation and
// auto-select only. The remembered company when it was chosen (directory and
// template folder native, name in code page 874); nothing otherwise.
std::optional<config::ChosenCompany> ChooseCompanyWithoutDialog(bool no_auto_select);

}  // namespace company

#endif  // CHGMST_COMPANY_OPEN_COMPANY_H_
