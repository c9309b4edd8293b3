/*
 * Carries the decisions of the open-company dialog apart from its forms. EditorLogic tracks
 * whether the editor's directory field follows the typed name, CheckReportTemplateFolder vets a
 * custom template folder, and OpenCompanyLogic loads, edits and saves the company list and records
 * the choice in MyConfig. ChooseCompany tries AutoSelect before any dialog, while Show, the row
 * operations and Close run with the dialog up. Loading the list makes the home directory current,
 * so creation, ChooseCompany and Close each put back the directory that was current before. Every
 * row edit marks the list changed so that Close writes the file.
 */
#include "company/open_company.h"

#include "company/directory_rules.h"
#include "config/myconfig.h"
#include "base/os.h"
#include "ui/dialogs.h"

namespace company {

namespace {

// Shorthand for the OS layer behind the current-directory and file-existence calls below.
isam::Os& Os() { return isam::CurrentOs(); }

// A line break inside a field would end its line in the list file and move
// every later row; the editors cannot type one, but a paste might.
std::string WithoutLineBreaks(std::string text) {
  // Only CR and LF bytes are removed; every other byte of the field stays as typed.
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

// Width of the name column as the form is designed.
constexpr int kDesignNameColumnWidth = 335;
// More rows than any list the suite makes (USERDRV_INI=9 gives 900); a
// larger figure from a damaged ZQACC.INI must not exhaust memory.
constexpr int kMaxCapacity = 100000;

// The home directory as the editor sees it: the current directory, in list
// form. Loading the list has made the home directory current.
std::string CurrentHomeInListForm() { return ListPathFromNative(Os().CurrentDirectory()); }

}  // namespace

// --- the editor ----------------------------------------------------------------

std::string EditorLogic::Show(const std::string& directory_field) {
  // Show runs with the home directory current, so the current directory stands for home here;
  // home_ is kept in list form to compare with the field's code page 874 text.
  home_native_ = Os().CurrentDirectory();
  home_ = ListPathFromNative(home_native_);
  // Exact byte comparison: a field that differs from home only in Latin case or a trailing
  // separator does not turn following on.
  following_ = directory_field == home_;
  following_at_show_ = following_;
  directory_enabled_ = !following_;
  // OK stays disabled until the first name change.
  ok_enabled_ = false;
  return following_ ? std::string() : directory_field;
}

std::string EditorLogic::NameChanged(const std::string& name,
                                     const std::string& directory_field) {
  // Any name change, even back to the original text, enables OK and the directory field; while
  // following, the field is rebuilt by FollowedDirectory from home and the new name.
  ok_enabled_ = true;
  directory_enabled_ = true;
  return following_ ? FollowedDirectory(home_, name) : directory_field;
}

void EditorLogic::NameEntered(const std::string& name, const std::string& directory_field) {
  // Only an editor that opened in following mode can resume or drop following: a field still equal
  // to the directory derived from the name keeps it on, a field the user altered turns it off, and
  // an empty name leaves it as it is.
  if (following_at_show_ && !name.empty()) {
    following_ = directory_field == FollowedDirectory(home_, name);
  }
}

EditorLogic::OkResult EditorLogic::Ok(const std::string& name,
                                      const std::string& directory) const {
  // The list line separates name and directory at ";", so a name holding one would be split at the
  // wrong place when read back.
  if (name.find(';') != std::string::npos) {
    ui::ShowError(kMsgNameHasSemicolon);
    return OkResult::kNameRefused;
  }
  // In the list file the first "|" after the directory starts the template
  // folder: a directory holding one would be read back as another directory.
  if (directory.find('|') != std::string::npos) {
    ui::ShowError(kMsgDirectoryInvalid);
    return OkResult::kDirectoryRefused;
  }
  // The directory check runs last, only after both character tests pass; the native home directory
  // is passed along with the directory.
  return CheckEditorDirectory(directory, home_native_) ? OkResult::kAccepted
                                                       : OkResult::kDirectoryRefused;
}

// --- the report-template form ----------------------------------------------------

bool CheckReportTemplateFolder(bool custom, const std::string& folder,
                               const std::string& home_native) {
  // The default folder is not validated at all.
  if (!custom) return true;
  // The last component, separators at the end ignored. Checked before the
  // directory check, which may create the folder.
  std::string trimmed = folder;
  auto is_separator = [](char c) { return c == '/' || c == isam::PathSeparator(); };
  while (!trimmed.empty() && is_separator(trimmed.back())) trimmed.pop_back();
  std::size_t start = trimmed.size();
  while (start > 0 && !is_separator(trimmed[start - 1])) --start;
  // Example: "D:/Reports/_default/" trims to "D:/Reports/_default", its last component raises to
  // "_DEFAULT" and is refused; "D:/_Default/Sub" passes this test, since only the last component
  // counts.
  if (UpperLatin(trimmed.substr(start)) == "_DEFAULT") {
    ui::ShowError(kMsgDefaultNotAllowed);
    return false;
  }
  return CheckEditorDirectory(folder, home_native);
}

std::string DefaultTemplateFolder(const std::string& home_list) {
  // The result stays in list form, as home_list is given.
  return isam::JoinPath(home_list, "Template");
}

// --- the list dialog ---------------------------------------------------------------

OpenCompanyLogic::OpenCompanyLogic() : name_column_width_(kDesignNameColumnWidth) {
  // Whatever the calls below do to the current directory, creation leaves it as it was.
  const std::string before = Os().CurrentDirectory();
  // The redirect and the configuration come first because ReadLocation takes home, file name and
  // capacity from the settings they produce.
  config::ApplyRedirect();
  config::ReadConfiguration();
  ReadLocation();
  // The list is sized by the clamped capacity from ReadLocation.
  list_ = CompanyList(where_.capacity);
  OfferCopyOfDefaultList(where_);
  Os().SetCurrentDirectory(before);
}

void OpenCompanyLogic::ReadLocation() {
  const config::Settings& s = config::settings();
  where_.home = config::folders().home_directory;
  where_.file_name = s.company_list_file;
  where_.capacity = s.company_list_capacity;
  // Example: a capacity of 0 or below becomes 90; 250000 becomes 100000.
  if (where_.capacity < 1) where_.capacity = kDefaultCapacity;
  if (where_.capacity > kMaxCapacity) where_.capacity = kMaxCapacity;
}

std::string OpenCompanyLogic::Caption() const {
  // Example: the default 90 rows gives the plain caption; a capacity of 101 or more adds the file
  // name.
  if (where_.capacity <= 100) return "Select Directory";
  return "Select Directory (" + where_.file_name + ")";
}

int OpenCompanyLogic::StoredColumnWidth() const {
  return config::settings().open_company_col_position;
}

std::string OpenCompanyLogic::ListFilePath() const {
  return isam::JoinPath(where_.home, where_.file_name);
}

bool OpenCompanyLogic::ChooseCompany(const std::function<bool()>& show_modal) {
  // The previous choice is cleared first, so a false return never leaves an older directory in
  // MyConfig.
  config::chosen() = config::ChosenCompany{};
  const std::string before = Os().CurrentDirectory();
  bool chosen = AutoSelect();
  // AutoSelect makes the home directory current; the old one is restored before any dialog runs.
  Os().SetCurrentDirectory(before);
  // The dialog runs only when auto-select did not choose; without show_modal the result is
  // auto-select's alone.
  if (!chosen && show_modal) chosen = show_modal();
  return chosen && !config::chosen().directory.empty();
}

bool OpenCompanyLogic::AutoSelect() {
  const EnsureResult ensured = EnsureListFile(where_);
  // Kept sticky: when auto-select created the file, Show later finds it present and gets
  // just_created false, yet must still open the editor.
  just_created_ = just_created_ || ensured.just_created;
  if (!ensured.ready) return false;
  LoadAndStoreToGrid();
  // True only when a remembered row was found and the selection record asks for auto-select.
  auto_select_box_ = list_.remembered() != 0 && config::CurrentSelection().select;
  if (company_count_ == 0 || no_auto_select_ || !auto_select_box_) return false;
  // A directory failing the check ends auto-select and leaves the choice to the dialog.
  if (!CheckChosenDirectory(list_.current_row().directory)) return false;
  TakeCurrentRow();
  return true;
}

void OpenCompanyLogic::LoadAndStoreToGrid() {
  // Reset first, so a missing file reads as no companies; the list keeps its previous rows in that
  // case.
  company_count_ = 0;
  if (!where_.home.empty()) Os().SetCurrentDirectory(where_.home);
  if (!Os().FileExists(ListFilePath())) return;
  // Read again so the remembered row follows the current selection record.
  config::ReadConfiguration();
  const config::SelectionKeys& selection = config::CurrentSelection();
  const LoadResult loaded = LoadListFile(where_, selection.company, selection.dir);
  list_.Assign(loaded);
  company_count_ = loaded.company_count;
}

bool OpenCompanyLogic::Show() {
  ui::PushHelpTopic(config::identity().module == config::kPR ? "F004" : "FILE_selectcompany");
  // Lets Close act only once and only after Show, even when Show returns false.
  shown_ = true;
  // Recorded before EnsureListFile makes the home directory current.
  directory_at_show_ = Os().CurrentDirectory();
  // Only edits made during this showing cause a save.
  list_.ClearChanged();
  const EnsureResult ensured = EnsureListFile(where_);
  just_created_ = just_created_ || ensured.just_created;
  if (!ensured.ready) {
    ui::ShowError(0, 0, kMsgListNotFound + where_.file_name);
    return false;
  }
  LoadAndStoreToGrid();
  auto_select_box_ = list_.remembered() != 0 && config::CurrentSelection().select;
  // Reset after the editor so a later Show does not open it again.
  if (company_count_ == 0 || just_created_) {
    list_.SetCurrent(1);
    Edit();
    just_created_ = false;
  }
  return true;
}

void OpenCompanyLogic::Close() {
  if (!shown_) return;
  shown_ = false;
  ui::PopHelpTopic();
  // A failed save is reported, but the dialog still closes.
  if (list_.changed() && !SaveListFile(where_, list_.rows(), list_.extra_lines())) {
    ui::ShowError(kMsgListNotSaved + where_.file_name);
  }
  // The width is written with the selection record only when it differs from the stored one.
  if (name_column_width_ != StoredColumnWidth()) {
    config::settings().open_company_col_position = name_column_width_;
    config::WriteSelectionRecord();
  }
  if (!directory_at_show_.empty()) Os().SetCurrentDirectory(directory_at_show_);
}

void OpenCompanyLogic::TakeCurrentRow() {
  const ListRow& row = list_.current_row();
  config::ChosenCompany& chosen = config::chosen();
  // Directory and template folder become native; the name stays code page 874.
  chosen.directory = NativePathFromList(row.directory);
  chosen.name = row.name;
  chosen.template_folder = NativePathFromList(row.template_folder);
}

bool OpenCompanyLogic::Choose() {
  // A copy, since Edit may replace the current row.
  const ListRow row = list_.current_row();
  if (row.directory.empty()) {
    // An empty slot never closes the dialog; it only offers to create the entry.
    if (ui::AskYes(ui::QuestionId::kCreateListEntry, kAskCreateEntry)) Edit();
    return false;
  }
  if (!CheckChosenDirectory(row.directory)) return false;

  config::SelectionKeys& selection = config::CurrentSelection();
  // Latin case is ignored, so a selection "c:\acc" against a row "C:\ACC" counts as unchanged and
  // the selection record is not rewritten.
  const bool unchanged = EqualIgnoringLatinCase(selection.dir, row.directory) &&
                         EqualIgnoringLatinCase(selection.company, row.name) &&
                         name_column_width_ == StoredColumnWidth() &&
                         auto_select_box_ == selection.select;
  // Stored even when unchanged, taking the row's exact case.
  selection.select = auto_select_box_;
  selection.dir = row.directory;
  selection.company = row.name;
  config::settings().open_company_col_position = name_column_width_;
  TakeCurrentRow();
  if (!unchanged) config::WriteSelectionRecord();
  // Choosing a row other than the remembered one marks the list changed, so Close writes the file
  // even without edits.
  if (list_.current() != list_.remembered()) list_.MarkChanged();
  return true;
}

void OpenCompanyLogic::Edit() {
  ListRow row = list_.current_row();
  std::string name = row.name;
  // An empty slot starts with a directory proposed by NewEntryDirectory from the home directory.
  std::string directory =
      row.directory.empty() ? list_.NewEntryDirectory(CurrentHomeInListForm()) : row.directory;
  // With no view or a cancelled editor nothing changes.
  if (view_ == nullptr || !view_->RunEditor(name, directory)) return;
  // The template folder is kept from the row as it was.
  row.name = WithoutLineBreaks(name);
  row.directory = WithoutLineBreaks(directory);
  list_.SetRow(list_.current(), row);
  list_.MarkChanged();
}

void OpenCompanyLogic::Remove() {
  // Empty rows are removed without asking.
  if (!list_.current_row().IsEmpty() && !ui::AskYes(ui::QuestionId::kRemoveListEntry, kAskRemove)) {
    return;
  }
  list_.Remove();
}

int OpenCompanyLogic::Search(const std::string& typed) {
  if (view_ == nullptr) return 0;
  const std::string text = view_->RunSearch(typed);
  const int found = list_.Search(text);
  // The current row moves only when the search found a row; 0 means none.
  if (found != 0) list_.SetCurrent(found);
  return found;
}

void OpenCompanyLogic::ReportTemplate() {
  ListRow row = list_.current_row();
  std::string folder = row.template_folder;
  if (view_ == nullptr || !view_->RunReportTemplate(folder)) return;
  row.template_folder = WithoutLineBreaks(folder);
  list_.SetRow(list_.current(), row);
  list_.MarkChanged();
}

void OpenCompanyLogic::SetAutoSelectBox(bool ticked) {
  auto_select_box_ = ticked;
  // Marks the list changed so Close saves even when no row was edited.
  list_.MarkChanged();
}

std::optional<config::ChosenCompany> ChooseCompanyWithoutDialog(bool no_auto_select) {
  // A fresh logic reads the configuration anew; with no view set, Show and the editors never run
  // here.
  OpenCompanyLogic logic;
  logic.set_no_auto_select(no_auto_select);
  if (!logic.ChooseCompany(nullptr)) return std::nullopt;
  return config::chosen();
}

}  // namespace company
