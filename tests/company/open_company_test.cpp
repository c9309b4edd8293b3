// The open-company dialog's logic without the forms: creation, auto-select
// and the no-auto-select flag, the selection record in each key set, choose,
// edit, remove, search, template folder and closing with save.
#include "company/open_company.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "company/directory_rules.h"
#include "config/myconfig.h"
#include "base/os.h"
#include "config_env.h"
#include "tests/support/scripted_ui.h"

namespace company {
namespace {

using company_test::ConfigEnv;
using company_test::ReadFile;
using company_test::WriteFile;
using testing_support::ScriptedUi;

// Concatenates s n times, and gives an empty string when n is zero or less. The tests use it to
// build the blank lines that pad a saved list to its capacity: one filled row plus Repeat("\r\n",
// 89) makes the 90 lines of the default list.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Stands for the sub-forms: records what they were opened with and answers
// as the test says.
struct FakeView : OpenCompanyView {
  // What the editor was opened with, recorded before the fake overwrites the in/out arguments.
  struct EditorCall {
    std::string name, directory;
  };
  // RunEditor appends one record per call, so tests can count the calls and check the starting
  // name and directory.
  std::vector<EditorCall> editor_calls;
  bool editor_ok = false;
  std::string editor_name, editor_directory;
  std::string search_answer;
  std::vector<std::string> search_typed;
  bool template_ok = false;
  std::string template_answer;

  // With editor_ok false the arguments are left as they came and false reports a cancel; otherwise
  // they are replaced by editor_name and editor_directory.
  bool RunEditor(std::string& name, std::string& directory) override {
    editor_calls.push_back({name, directory});
    if (!editor_ok) return false;
    name = editor_name;
    directory = editor_directory;
    return true;
  }
  // Records the typed text and returns the canned answer; the tests use an empty answer for a
  // search that finds nothing.
  std::string RunSearch(const std::string& typed) override {
    search_typed.push_back(typed);
    return search_answer;
  }
  // The folder is only overwritten when template_ok is set, so a cancelled pick leaves the row's
  // template folder as it was.
  bool RunReportTemplate(std::string& folder) override {
    if (template_ok) folder = template_answer;
    return template_ok;
  }
};

// A missing or empty setting and the value 1 give the 90-row list with the plain caption. Higher
// values give larger lists (2 gives 200, 9 gives 900) and name the file in the caption. The last
// case shows the key is read regardless of case and of spaces around the equals sign.
TEST(OpenCompanyTest, CaptionAndCapacityFollowUserdrvIni) {
  struct Case {
    const char* ini;
    int capacity;
    const char* caption;
  };
  const std::vector<Case> cases = {
      {"", 90, "Select Directory"},
      {"USERDRV_INI=1\r\n", 90, "Select Directory"},
      {"USERDRV_INI=2\r\n", 200, "Select Directory (USERDRV2.INI)"},
      {"userdrv_ini = 9\r\n", 900, "Select Directory (USERDRV9.INI)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    ConfigEnv env("", c.ini);
    ScriptedUi ui;
    if (c.capacity > 100) ui.QueueAnswer(false);  // the copy question
    OpenCompanyLogic logic;
    EXPECT_EQ(logic.Caption(), c.caption);
    EXPECT_EQ(logic.list().capacity(), c.capacity);
    // For the large lists this shows the queued answer was taken, so the question was asked during
    // construction.
    EXPECT_EQ(ui.PendingAnswers(), 0u);
  }
}

// With no usable rows, Show opens the editor on row 1 itself, with an empty name and the DATAFILE
// folder as the proposed directory. That row becomes current.
TEST(OpenCompanyTest, EmptyListOpensTheEditorOnRowOneWithDatafile) {
  ConfigEnv env;
  ScriptedUi ui;
  FakeView view;
  view.editor_ok = true;
  view.editor_name = "First Co";
  view.editor_directory = env.home() + "/FIRST";
  OpenCompanyLogic logic;
  logic.set_view(&view);
  ASSERT_TRUE(logic.Show());
  ASSERT_EQ(view.editor_calls.size(), 1u);
  EXPECT_EQ(view.editor_calls[0].name, "");
  EXPECT_EQ(view.editor_calls[0].directory, env / "DATAFILE");
  EXPECT_EQ(logic.list().current(), 1);
  EXPECT_FALSE(logic.just_created());
  logic.Close();
  const std::string saved = ReadFile(env / "USERDRV.INI");
  // One saved row plus 89 blank lines fills the 90-row capacity; the name and directory are joined
  // by a semicolon.
  EXPECT_EQ(saved, "First Co;" + env.home() + "/FIRST\r\n" + Repeat("\r\n", 89));
}

// A row with a name but no directory still counts as empty. The editor opens with the stored name
// and the DATAFILE default. Here the editor cancels, yet Show still succeeds.
TEST(OpenCompanyTest, ListWithNamesOnlyAlsoOpensTheEditor) {
  ConfigEnv env;
  ScriptedUi ui;
  WriteFile(env / "USERDRV.INI", "Named;\r\n");
  FakeView view;
  OpenCompanyLogic logic;
  logic.set_view(&view);
  ASSERT_TRUE(logic.Show());
  ASSERT_EQ(view.editor_calls.size(), 1u);
  EXPECT_EQ(view.editor_calls[0].name, "Named");
  EXPECT_EQ(view.editor_calls[0].directory, env / "DATAFILE");
}

// The home folder does not exist, so the list can neither be read nor created. Show fails after
// one message, and after Close the working directory is the environment's home again.
TEST(OpenCompanyTest, MissingListThatCannotBeMadeEndsTheDialog) {
  ConfigEnv env;
  ScriptedUi ui;
  config::folders().home_directory = env.home() + "/gone";
  OpenCompanyLogic broken;
  EXPECT_FALSE(broken.Show());
  EXPECT_EQ(ui.Messages(), std::vector<std::string>{"ไม่พบแฟ้ม USERDRV.INI"});
  broken.Close();
  EXPECT_EQ(std::filesystem::current_path().string(), env.home());
}

// Each test installs a list whose row 2 is ABC, and a record that names it in lower case. Passing
// tests therefore show that matching the record against the list ignores case.
class AutoSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds the three record lines for one key-set suffix: directory, company name and select
    // flag.
    cfg_ = [this](const std::string& select, const std::string& keys) {
      return "OPENCOMPANY_DIR" + keys + "=" + dir_ + "\r\nOPENCOMPANY_COMPANY" + keys +
             "=abc\r\nOPENCOMPANY_SELECT" + keys + "=" + select + "\r\n";
    };
  }
  // Builds the installation: ZQACC.CFG with the record, the list with ABC
  // in row 2.
  void Install(const std::string& select, bool make_dir = true, const std::string& keys = "") {
    env_.reset();  // puts the configuration back before the next one
    env_ = std::make_unique<ConfigEnv>();
    // The company directory lives under the scratch folder; with make_dir false it is left missing
    // for the not-found cases.
    dir_ = env_->scratch().path() + "/abc";
    if (make_dir) std::filesystem::create_directory(dir_);
    WriteFile(config::folders().cfg_file, "LOOKANDFEEL=0\r\n" + cfg_(select, keys));
    // Row 1 is Other; row 2 is ABC with its directory and, after the bar, its report template
    // folder.
    WriteFile(*env_ / "USERDRV.INI",
              "Other;" + env_->MakeDir("other") + "\r\nABC;" + dir_ + "|" + dir_ + "/tpl\r\n");
  }
  std::function<std::string(const std::string&, const std::string&)> cfg_;
  std::unique_ptr<ConfigEnv> env_;
  std::string dir_;
};

// With the select flag on and the directory present, the company is chosen without calling the
// show callback. The chosen record takes the name, the directory and the part after the bar as
// template folder. The call without the dialog finds the same company.
TEST_F(AutoSelectTest, ChoosesTheRememberedCompanyWithoutShowing) {
  Install("1");
  ScriptedUi ui;
  OpenCompanyLogic logic;
  int shown = 0;
  // The lambda stands for showing the dialog; the comma operator counts the call and then returns
  // false, meaning the dialog chose nothing.
  EXPECT_TRUE(logic.ChooseCompany([&] { return ++shown, false; }));
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(config::chosen().directory, dir_);
  EXPECT_EQ(config::chosen().name, "ABC");
  EXPECT_EQ(config::chosen().template_folder, dir_ + "/tpl");
  EXPECT_EQ(logic.list().current(), 2);
  EXPECT_EQ(std::filesystem::current_path().string(), env_->home());
  const auto headless = ChooseCompanyWithoutDialog(false);
  ASSERT_TRUE(headless.has_value());
  EXPECT_EQ(headless->directory, dir_);
}

// The flag forces the dialog even though the record would match. The dialog opens with the box
// ticked and row 2 current, and closing it without a choice leaves nothing chosen.
TEST_F(AutoSelectTest, NoAutoSelectFlagShowsTheDialogWithTheBoxTicked) {
  Install("1");
  ScriptedUi ui;
  OpenCompanyLogic logic;
  logic.set_no_auto_select(true);
  int shown = 0;
  EXPECT_FALSE(logic.ChooseCompany([&] {
    ++shown;
    EXPECT_TRUE(logic.Show());
    EXPECT_TRUE(logic.auto_select_box());
    EXPECT_EQ(logic.list().current(), 2);
    logic.Close();
    return false;
  }));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(config::chosen().directory.empty());
  EXPECT_FALSE(ChooseCompanyWithoutDialog(true).has_value());  // the CLI without the dialog
  EXPECT_TRUE(ui.Messages().empty());
}

// A select flag of 0 shows the dialog with the box unticked. A set flag whose directory is missing
// also shows it, after the not-found message.
TEST_F(AutoSelectTest, SelectOffOrMissingDirectoryShowsTheDialog) {
  Install("0");
  {
    ScriptedUi ui;
    OpenCompanyLogic logic;
    int shown = 0;
    EXPECT_FALSE(logic.ChooseCompany([&] { return ++shown, false; }));
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(logic.auto_select_box());
  }
  Install("1", /*make_dir=*/false);
  ScriptedUi ui;
  OpenCompanyLogic logic;
  int shown = 0;
  EXPECT_FALSE(logic.ChooseCompany([&] { return ++shown, false; }));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgDirectoryNotFound});
}

// The identity decides the record's key suffix: the payroll module or flag read the _PR keys, the
// point-of-sale module or flag read the _POS keys, and the rest read keys without a suffix.
TEST_F(AutoSelectTest, EachKeySetHasItsOwnRecord) {
  struct Case {
    const char* what;
    config::ProgramIdentity id;
    const char* keys;
  };
  const std::vector<Case> cases = {
      {"plain", {config::kGL, false, false}, ""},
      {"payroll module", {config::kPR, false, false}, "_PR"},
      {"payroll flag", {config::kGL, true, false}, "_PR"},
      {"point of sale module", {config::kPS, false, false}, "_POS"},
      {"point of sale flag", {config::kIC, false, true}, "_POS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install("1", true, c.keys);
    config::identity() = c.id;
    ScriptedUi ui;
    OpenCompanyLogic logic;
    EXPECT_TRUE(logic.AutoSelect());
    EXPECT_EQ(logic.list().remembered(), 2);
    // Another key set's record is not this program's.
    config::identity() = c.id.module == config::kGL && !c.id.payroll_mode && !c.id.pos_mode
                             ? config::ProgramIdentity{config::kPR, false, false}
                             : config::ProgramIdentity{};
    OpenCompanyLogic other;
    EXPECT_FALSE(other.AutoSelect());
    EXPECT_EQ(other.list().remembered(), 0);
  }
}

// Choosing writes the directory, name, select flag and column width under the current suffix, and
// adds no key without a suffix. Show puts the remembered row 2 first even though the select flag
// is 0.
TEST_F(AutoSelectTest, ChoosingWritesTheRecordOfTheCurrentKeySet) {
  Install("0", true, "_PR");
  config::identity() = {config::kPR, false, false};
  ScriptedUi ui;
  OpenCompanyLogic logic;
  ASSERT_TRUE(logic.Show());
  EXPECT_EQ(logic.list().current(), 2);
  logic.list().SetCurrent(1);
  logic.SetAutoSelectBox(true);
  ASSERT_TRUE(logic.Choose());
  const std::string cfg = env_->Cfg();
  EXPECT_NE(cfg.find("OPENCOMPANY_DIR_PR=" + env_->scratch().File("other") + "\r\n"),
            std::string::npos) << cfg;
  EXPECT_NE(cfg.find("OPENCOMPANY_COMPANY_PR=Other\r\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("OPENCOMPANY_SELECT_PR=1\r\n"), std::string::npos) << cfg;
  // 335 is the grid's column width here, and it is written with the record.
  EXPECT_NE(cfg.find("OPENCOMPANY_COLPOSITION=335\r\n"), std::string::npos) << cfg;
  EXPECT_EQ(cfg.find("OPENCOMPANY_DIR="), std::string::npos) << cfg;
  EXPECT_EQ(config::chosen().name, "Other");
}

// The chosen row, the select flag and the width all equal what is stored, so the configuration
// stays byte for byte the same, blank line included.
TEST_F(AutoSelectTest, ChoosingTheRememberedCompanyAgainWritesNothing) {
  Install("0");
  // A stored width equal to the grid's, and a blank line that a rewrite of
  // the file would drop.
  const std::string cfg = "LOOKANDFEEL=0\r\n\r\n" + cfg_("0", "") + "OPENCOMPANY_COLPOSITION=335\r\n";
  WriteFile(config::folders().cfg_file, cfg);
  WriteFile(*env_ / "USERDRV.INI", "Other;/x\r\naBc;" + dir_ + "\r\n");
  ScriptedUi ui;
  OpenCompanyLogic logic;
  ASSERT_TRUE(logic.Show());
  ASSERT_TRUE(logic.Choose());
  logic.Close();
  EXPECT_EQ(env_->Cfg(), cfg);
  // Nothing changed in the list either: it is not rewritten.
  EXPECT_EQ(ReadFile(*env_ / "USERDRV.INI"), "Other;/x\r\naBc;" + dir_ + "\r\n");
}

// Choosing row 1 over the remembered row 2 marks the list changed, so Close saves it: two rows
// plus 88 blank lines make 90. The working directory set before Show is back in place after Close.
TEST_F(AutoSelectTest, ChoosingAnotherRowSavesTheListAtClose) {
  Install("0");
  ScriptedUi ui;
  OpenCompanyLogic logic;
  std::filesystem::current_path(env_->scratch().path());
  ASSERT_TRUE(logic.Show());
  logic.list().SetCurrent(1);
  ASSERT_TRUE(logic.Choose());
  EXPECT_TRUE(logic.list().changed());
  logic.Close();
  EXPECT_EQ(std::filesystem::current_path().string(), env_->scratch().path());
  EXPECT_EQ(ReadFile(*env_ / "USERDRV.INI"),
            "Other;" + env_->scratch().File("other") + "\r\nABC;" + dir_ + "|" + dir_ +
                "/tpl\r\n" + Repeat("\r\n", 88));
}

// Choosing an empty row asks whether to create an entry. Yes opens the editor, no does not, and
// Choose stays false either way.
TEST_F(AutoSelectTest, ChooseOnAnEmptyOrMissingDirectoryKeepsTheDialogOpen) {
  Install("0");
  ScriptedUi ui;
  FakeView view;
  OpenCompanyLogic logic;
  logic.set_view(&view);
  ASSERT_TRUE(logic.Show());

  logic.list().SetCurrent(3);  // empty row: offer to create an entry
  ui.QueueAnswer(true);
  EXPECT_FALSE(logic.Choose());
  EXPECT_EQ(ui.Questions(), std::vector<std::string>{kAskCreateEntry});
  EXPECT_EQ(view.editor_calls.size(), 1u);
  ui.QueueAnswer(false);
  EXPECT_FALSE(logic.Choose());
  EXPECT_EQ(view.editor_calls.size(), 1u);

  ui.Clear();
  // With the directory gone, choosing row 2 reports it and leaves nothing chosen.
  std::filesystem::remove(dir_);
  logic.list().SetCurrent(2);
  EXPECT_FALSE(logic.Choose());
  EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgDirectoryNotFound});
  EXPECT_TRUE(config::chosen().directory.empty());
}

TEST_F(AutoSelectTest, EditRemoveSearchAndTemplateChangeTheRows) {
  Install("0");
  ScriptedUi ui;
  FakeView view;
  OpenCompanyLogic logic;
  logic.set_view(&view);
  ASSERT_TRUE(logic.Show());

  // A new entry in a list with real companies starts at the home directory.
  logic.list().SetCurrent(3);
  view.editor_ok = true;
  view.editor_name = "New";
  view.editor_directory = "/n";
  logic.Edit();
  EXPECT_EQ(view.editor_calls.back().directory, env_->home());
  EXPECT_EQ(logic.list().row(3), (ListRow{"New", "/n", ""}));

  // The search answer NE leads to row 3, named New, and Search returns that row. An empty answer
  // returns 0 and leaves the current row where it was.
  view.search_answer = "NE";
  EXPECT_EQ(logic.Search("n"), 3);
  EXPECT_EQ(view.search_typed.back(), "n");
  view.search_answer = "";
  logic.list().SetCurrent(1);
  EXPECT_EQ(logic.Search(), 0);
  EXPECT_EQ(logic.list().current(), 1);

  // The template folder goes to the current row, row 1.
  view.template_ok = true;
  view.template_answer = "/t";
  logic.ReportTemplate();
  EXPECT_EQ(logic.list().row(1).template_folder, "/t");

  // Removing a filled row asks first. No keeps it; yes removes it and the rows below move up, so
  // ABC becomes row 1.
  ui.QueueAnswer(false);  // keep it after all
  logic.Remove();
  EXPECT_EQ(logic.list().row(1).name, "Other");
  ui.QueueAnswer(true);
  logic.Remove();
  EXPECT_EQ(logic.list().row(1).name, "ABC");
  EXPECT_EQ(ui.Questions(), (std::vector<std::string>{kAskRemove, kAskRemove}));
  logic.list().SetCurrent(5);  // an empty row goes without a question
  logic.Remove();
  EXPECT_EQ(ui.Questions().size(), 2u);
}

// A width that differs from the stored one is written at Close and also copied into the settings
// held in memory.
TEST_F(AutoSelectTest, ClosingStoresAChangedColumnWidth) {
  Install("0");
  ScriptedUi ui;
  OpenCompanyLogic logic;
  ASSERT_TRUE(logic.Show());
  logic.set_name_column_width(250);
  logic.Close();
  EXPECT_NE(env_->Cfg().find("OPENCOMPANY_COLPOSITION=250\r\n"), std::string::npos);
  EXPECT_EQ(config::settings().open_company_col_position, 250);
}

// Insert changes the list, so Close tries to save it through USERDRV.INI.new. When that file
// cannot be made, the save is reported and USERDRV.INI keeps its earlier contents.
TEST_F(AutoSelectTest, AFailedSaveIsReportedAndLeavesTheOldListWhole) {
  Install("0");
  const std::string before = ReadFile(*env_ / "USERDRV.INI");
  ScriptedUi ui;
  OpenCompanyLogic logic;
  ASSERT_TRUE(logic.Show());
  logic.Insert();
  // The temporary file cannot be made: a folder stands in its place.
  std::filesystem::create_directory(*env_ / "USERDRV.INI.new");
  logic.Close();
  EXPECT_EQ(ui.Messages(), std::vector<std::string>{"ไม่สามารถบันทึกแฟ้ม USERDRV.INI"});
  EXPECT_EQ(ReadFile(*env_ / "USERDRV.INI"), before);
}

// The list separates directory from template folder with a bar (see Install), and the editor
// refuses a directory that contains one. It shows a message and creates no folder.
TEST(EditorLogicTest, RefusesABarInTheDirectoryAndTheListDropsLineBreaks) {
  ConfigEnv env;
  ScriptedUi ui;
  EditorLogic editor;
  editor.Show("");
  const std::string barred = env.scratch().path() + "/a|b";
  EXPECT_EQ(editor.Ok("Name", barred), EditorLogic::OkResult::kDirectoryRefused);
  EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgDirectoryInvalid});
  EXPECT_FALSE(std::filesystem::exists(barred));

  FakeView view;
  view.editor_ok = true;
  view.editor_name = "A\r\nB";
  view.editor_directory = "/x\n";
  // Edit works here without Show, and it strips CR and LF from the name and the directory before
  // storing row 1.
  OpenCompanyLogic logic;
  logic.set_view(&view);
  logic.Edit();
  EXPECT_EQ(logic.list().row(1), (ListRow{"AB", "/x", ""}));
}

// With the first argument false, any folder passes. With it true, a folder named _Default in any
// case, even with a trailing slash, is refused with a message and not created. A name that only
// ends in _Default passes. The default folder is Template under the given path.
TEST(ReportTemplateCheckTest, RefusesDefaultAsFolderName) {
  ConfigEnv env;
  ScriptedUi ui;
  EXPECT_TRUE(CheckReportTemplateFolder(false, "", env.home()));
  for (const std::string name : {"_Default", "_DEFAULT", "_default/"}) {
    SCOPED_TRACE(name);
    ui.Clear();
    EXPECT_FALSE(CheckReportTemplateFolder(true, env.scratch().path() + "/" + name, env.home()));
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgDefaultNotAllowed});
  }
  EXPECT_FALSE(std::filesystem::exists(env.scratch().path() + "/_Default"));
  const std::string mine = env.MakeDir("Reports_Default");
  EXPECT_TRUE(CheckReportTemplateFolder(true, mine, env.home()));
  EXPECT_EQ(DefaultTemplateFolder("/acc"), isam::JoinPath("/acc", "Template"));
}

}  // namespace
}  // namespace company
