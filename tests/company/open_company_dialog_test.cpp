// The open-company dialog and its sub-forms, driven through their widgets
// with QTest on the offscreen platform; messages and questions go to the
// scripted backend.
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "company/directory_rules.h"
#include "company/open_company.h"
#include "company/zq_open_company.h"
#include "company/zq_open_company_edit.h"
#include "company/zq_open_company_report_template.h"
#include "company/zq_open_company_search.h"
#include "config/myconfig.h"
#include "config_env.h"
#include "tests/support/scripted_ui.h"

namespace company {
namespace {

using company_test::ConfigEnv;
using company_test::ReadFile;
using company_test::WriteFile;
using testing_support::ScriptedUi;

// Forms without a loading step count as ready as soon as they are the active modal widget.
template <class Form>
bool Ready(Form*) { return true; }
// The list dialog loads its list just after it appears.
bool Ready(TForm_OpenCompany* f) { return f->Loaded(); }

// Runs steps on the modal dialogs as they come up: each step waits until the
// active modal widget is of its type, then acts on it (and may close it).
// Gives up after a few seconds, closing whatever is open, so that a test
// that goes wrong fails instead of hanging.
class ModalDriver {
 public:
  // Polling every 5 ms works while a modal dialog's event loop runs, so steps act on dialogs
  // opened inside the blocking ChooseCompanyWithDialog call.
  ModalDriver() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
  }
  ~ModalDriver() {
    timer_.stop();
    // A queued step that never found its dialog fails the test here.
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps did not run";
  }

  template <class Form>
  void Then(std::function<void(Form*)> action) {
    Step step;
    step.matches = [](QWidget* w) {
      auto* form = qobject_cast<Form*>(w);
      // For TForm_OpenCompany the non-template Ready overload is chosen, so that dialog matches
      // only once its list has loaded.
      return form != nullptr && Ready(form);
    };
    step.run = [action](QWidget* w) { action(qobject_cast<Form*>(w)); };
    steps_.push_back(std::move(step));
  }

 private:
  struct Step {
    std::function<bool(QWidget*)> matches;
    std::function<void(QWidget*)> run;
  };

  // A step may open a dialog of its own and wait in it; the next step then
  // runs from inside that wait. So a step runs from an event of its own (a
  // timer does not fire again while its handler runs), after leaving the
  // queue, and no other step starts before it has.
  void Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    // Nothing is queued, posted or running, so the only remaining job is to catch a dialog that
    // should have closed.
    if (steps_.empty() && !pending_ && busy_.empty()) {
      // Every step ran: the dialogs must close by themselves.
      if (modal != nullptr && ++idle_ > 1000) {
        ADD_FAILURE() << "a dialog stayed open after the last step";
        CloseAll();
      }
      return;
    }
    // A posted step that has not started yet holds back the next one, so two steps never target
    // the same dialog.
    if (steps_.empty() || pending_) return;
    // A dialog whose step still runs (waiting in a dialog it opened) takes
    // no other step until that one has returned.
    if (modal != nullptr && busy_.count(modal) == 0 && steps_.front().matches(modal)) {
      // The step leaves the queue before it runs, so a nested Tick inside it sees the following
      // step at the front.
      auto step = std::make_shared<Step>(std::move(steps_.front()));
      steps_.pop_front();
      idle_ = 0;
      pending_ = true;
      // The QPointer becomes null if the dialog is destroyed before the posted call runs, and the
      // call then does nothing.
      QPointer<QWidget> target(modal);
      QTimer::singleShot(0, [this, step, target] {
        pending_ = false;
        if (!target) return;
        // busy_ marks the dialog while its step runs, so nested Ticks skip it even though it may
        // be the active modal widget.
        busy_.insert(target.data());
        step->run(target);
        busy_.erase(target.data());
      });
      return;
    }
    if (++idle_ > 1000) {  // about five seconds without progress
      ADD_FAILURE() << "a dialog step did not come";
      steps_.clear();
      CloseAll();
    }
  }

  void CloseAll() {
    idle_ = 0;
    // Rejecting a dialog ends its exec, which lets the blocked call under test return. The loop
    // repeats until no modal widget is left.
    while (QWidget* w = QApplication::activeModalWidget()) {
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject(); else w->close();
    }
  }

  QTimer timer_;
  std::deque<Step> steps_;
  // idle_ counts ticks without progress, pending_ is set from posting a step until it starts, and
  // busy_ holds the dialogs whose steps are running.
  int idle_ = 0;
  bool pending_ = false;
  std::set<QWidget*> busy_;
};

// Converts from UTF-8, so Thai literals and paths compare correctly with widget text.
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::keyClick(w, key, mods);
}

// Types text one character at a time (Thai included).
void Type(QWidget* w, const QString& text) {
  for (QChar ch : text) {
    // Key_unknown plus the character as text delivers characters that have no Qt key code, such as
    // Thai, as typed input.
    QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  // CR LF ends every line, as in the list files.
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Grid rows are 0-based and list rows are 1-based.
int CurrentGridRow(TForm_OpenCompany* f) { return f->Grid1->currentIndex().row() + 1; }

bool Bold(TForm_OpenCompany* f, int row) {
  // The remembered row is shown by a bold font in column 0.
  return f->model()->index(row - 1, 0).data(Qt::FontRole).value<QFont>().bold();
}

TEST(OpenCompanyDialogTest, CaptionLayoutAndGridForCapacities90And200) {
  struct Case {
    const char* ini;
    int rows;
    const char* caption;
  };
  // USERDRV_INI=2 in ZQACC.INI selects USERDRV2.INI with 200 rows and puts its name in the
  // caption. Without it, the 90-row default list is used.
  for (const Case& c : {Case{"", 90, "Select Directory"},
                        Case{"USERDRV_INI=2\r\n", 200, "Select Directory (USERDRV2.INI)"}}) {
    SCOPED_TRACE(c.caption);
    ConfigEnv env("", c.ini);
    ScriptedUi ui;
    if (c.rows > 100) ui.QueueAnswer(false);  // no copy of USERDRV.INI
    TForm_OpenCompany form;
    EXPECT_EQ(form.windowTitle(), QString(c.caption));
    EXPECT_EQ(form.size(), QSize(714, 367));
    EXPECT_EQ(form.model()->rowCount(), c.rows);
    EXPECT_EQ(form.Grid1->geometry(), QRect(8, 20, 681, 264));
    EXPECT_EQ(form.GroupBox1->title(), QString("เลือกแฟ้มข้อมูลกิจการ"));
    EXPECT_EQ(form.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString("ชื่อกิจการ"));
    EXPECT_EQ(form.model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString("แฟ้มข้อมูล"));
    // Column 2 holds the template and stays hidden.
    EXPECT_TRUE(form.Grid1->isColumnHidden(2));
    EXPECT_EQ(form.Grid1->columnWidth(0), 335);
    EXPECT_EQ(form.Grid1->verticalHeader()->defaultSectionSize(), 26);
    EXPECT_TRUE(form.Btn_Select->isDefault());
    EXPECT_EQ(form.Btn_Select->geometry(), QRect(240, 333, 75, 26));
    EXPECT_EQ(form.Btn_Exit->text(), QString("ออก"));
  }
}

TEST(OpenCompanyDialogTest, EmptyListOpensTheEditorOnRowOneWithDatafile) {
  ConfigEnv env;
  ScriptedUi ui;
  ModalDriver driver;
  driver.Then<TForm_OpenCompany_Edit>([&](TForm_OpenCompany_Edit* e) {
    EXPECT_EQ(e->windowTitle(), QString("Edit Company"));
    EXPECT_EQ(e->size(), QSize(494, 150));
    EXPECT_EQ(e->Edit1->text(), QString());
    // No list existed, so the default entry was created and its directory, home/DATAFILE, is
    // offered without following the name.
    EXPECT_EQ(e->Edit2->text(), Q(env.home() + "/DATAFILE"));
    EXPECT_TRUE(e->Edit2->isEnabled());
    EXPECT_FALSE(e->logic().following());
    // With an empty name the OK button is disabled; typing a name enables it, as the next test
    // shows.
    EXPECT_FALSE(e->cxButton1->isEnabled());
    // The list dialog is still open under the editor, with row 1 current.
    EXPECT_EQ(Form_OpenCompany->logic().list().current(), 1);
    Key(e->Edit1, Qt::Key_Escape);
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    EXPECT_EQ(CurrentGridRow(f), 1);
    EXPECT_TRUE(f->Btn_Select->isEnabled());  // the default entry has a directory
    Key(f->Grid1, Qt::Key_Escape);
  });
  // Both dialogs were left with Escape, so nothing is chosen, but the created list stays on disk.
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
  EXPECT_EQ(ReadFile(env / "USERDRV.INI"), ";" + env.home() + "/DATAFILE\r\n");
}

TEST(OpenCompanyDialogTest, EditorFollowsTheNameAndCreatesTheDirectory) {
  ConfigEnv env;
  ScriptedUi ui;
  const std::string a = env.MakeDir("A"), b = env.MakeDir("B");
  WriteFile(env / "USERDRV.INI", Lines({"A;" + a, "B;" + b}));
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    // Row 3 lies past both entries, so the editor opens on an empty row and follows the name.
    f->logic().list().SetCurrent(3);
    Key(f->Grid1, Qt::Key_F5);
  });
  driver.Then<TForm_OpenCompany_Edit>([&](TForm_OpenCompany_Edit* e) {
    EXPECT_TRUE(e->logic().following());
    EXPECT_EQ(e->Edit2->text(), QString());
    EXPECT_FALSE(e->Edit2->isEnabled());
    // '/' and ':' are dropped from the followed directory, while the Thai letter is kept.
    Type(e->Edit1, "A/B:Cก");
    EXPECT_EQ(e->Edit2->text(), Q(env.home() + "/ABCก"));
    EXPECT_TRUE(e->Edit2->isEnabled());
    EXPECT_TRUE(e->cxButton1->isEnabled());
    ui.QueueAnswer(true);  // create the directory
    QTest::mouseClick(e->cxButton1, Qt::LeftButton);
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    EXPECT_EQ(f->model()->index(2, 0).data().toString(), QString("A/B:Cก"));
    EXPECT_TRUE(f->Btn_Select->isEnabled());
    Key(f->Grid1, Qt::Key_Escape);
  });
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
  // The directory is created under its UTF-8 name, while the list holds the letter as byte 0xA1.
  // The new line starts right after the two existing lines.
  EXPECT_TRUE(std::filesystem::is_directory(env.home() + "/ABCก"));
  EXPECT_EQ(ui.Questions(), std::vector<std::string>{kAskCreateDirectory});
  // Saved in code page 874.
  EXPECT_EQ(ReadFile(env / "USERDRV.INI").find("A/B:C\xA1;" + env.home() + "/ABC\xA1\r\n"),
            Lines({"A;" + a, "B;" + b}).size());
}

TEST(OpenCompanyDialogTest, TypedDirectoryEndsFollowingAndNameWithSemicolonIsRefused) {
  ConfigEnv env;
  ScriptedUi ui;
  WriteFile(env / "USERDRV.INI", Lines({"A;" + env.MakeDir("A"), "B;" + env.MakeDir("B")}));
  const std::string mine = env.MakeDir("mine");
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    f->logic().list().SetCurrent(4);
    f->Btn_EditClick();
  });
  driver.Then<TForm_OpenCompany_Edit>([&](TForm_OpenCompany_Edit* e) {
    Type(e->Edit1, "X");
    // Setting the directory by hand ends following, so later typing in the name leaves the
    // directory as it is.
    e->Edit2->setText(Q(mine));
    e->activateWindow();
    e->Edit2->setFocus();
    e->Edit1->setFocus();  // entering the name again keeps the typed directory
    Type(e->Edit1, "Y");
    EXPECT_EQ(e->Edit2->text(), Q(mine));
    // A ';' in the name would split the name;directory line in the wrong place, so F10 is refused
    // with a message and the editor stays open.
    Type(e->Edit1, ";");
    Key(e->Edit1, Qt::Key_F10);
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgNameHasSemicolon});
    EXPECT_TRUE(e->isVisible());
    Key(e->Edit1, Qt::Key_Backspace);
    Key(e->Edit1, Qt::Key_F10);
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) { f->reject(); });
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
  EXPECT_NE(ReadFile(env / "USERDRV.INI").find("\r\n\r\nXY;" + mine + "\r\n"),
            std::string::npos);
}

TEST(OpenCompanyDialogTest, DemoOnlyListStartsANewEntryInDatafile) {
  ConfigEnv env;
  ScriptedUi ui;
  // Only the demo entry has a directory, so a new entry starts in home/DATAFILE.
  WriteFile(env / "USERDRV.INI", Lines({"Demo;" + env.MakeDir("DATADEMO")}));
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([&](TForm_OpenCompany* f) {
    // Row 2 is empty, which disables Select.
    f->Grid1->setCurrentIndex(f->model()->index(1, 0));
    EXPECT_FALSE(f->Btn_Select->isEnabled());
    ui.QueueAnswer(false);  // Enter on an empty row offers to create an entry
    Key(f->Grid1, Qt::Key_Return);
    EXPECT_EQ(ui.Questions(), std::vector<std::string>{kAskCreateEntry});
    // After the question is declined, F5 opens the editor on the same empty row.
    Key(f->Grid1, Qt::Key_F5);
  });
  driver.Then<TForm_OpenCompany_Edit>([&](TForm_OpenCompany_Edit* e) {
    EXPECT_FALSE(e->logic().following());
    EXPECT_EQ(e->Edit2->text(), Q(env.home() + "/DATAFILE"));
    e->reject();
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) { f->reject(); });
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
}

TEST(OpenCompanyDialogTest, EditorRefusesTheHomeDirectoryAndItsRoot) {
  ConfigEnv env;
  ScriptedUi ui;
  WriteFile(env / "USERDRV.INI", Lines({"A;" + env.MakeDir("A")}));
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) { Key(f->Grid1, Qt::Key_F5); });
  driver.Then<TForm_OpenCompany_Edit>([&](TForm_OpenCompany_Edit* e) {
    // The home, the root and the home with a trailing "." are each refused, and the editor stays
    // open after every attempt.
    for (const std::string& dir : {env.home(), std::string("/"), env.home() + "/."}) {
      ui.Clear();
      e->Edit2->setText(Q(dir));
      Key(e->Edit1, Qt::Key_F10);
      EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgDirectoryInvalid}) << dir;
      EXPECT_TRUE(e->isVisible());
    }
    ui.Clear();
    e->Edit2->setText("D:\\ACC\\SAMPLE");  // a Windows path in a shared list
    Key(e->Edit1, Qt::Key_F10);
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgDirectoryInvalid});
    Key(e->Edit1, Qt::Key_Escape);
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) { f->reject(); });
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
  // The list still begins with entry A, so no refused directory was saved.
  EXPECT_EQ(ReadFile(env / "USERDRV.INI").substr(0, 2), "A;");
}

TEST(OpenCompanyDialogTest, MissingDirectoryOnChooseKeepsTheDialogOpen) {
  ConfigEnv env;
  ScriptedUi ui;
  const std::string there = env.MakeDir("there");
  WriteFile(env / "USERDRV.INI",
            Lines({"Gone;" + env.scratch().path() + "/gone", "Win;D:\\ACC\\SAMPLE", "There;" + there}));
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([&](TForm_OpenCompany* f) {
    Key(f->Grid1, Qt::Key_Return);
    EXPECT_TRUE(f->isVisible());
    Key(f->Grid1, Qt::Key_Down);
    Key(f->Grid1, Qt::Key_F10);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(ui.Messages(),
              (std::vector<std::string>{kMsgDirectoryNotFound, kMsgDirectoryNotFound}));
    Key(f->Grid1, Qt::Key_Down);
    Key(f->Grid1, Qt::Key_Return);
  });
  EXPECT_TRUE(ChooseCompanyWithDialog(true).has_value());
  // The choice is recorded in config::chosen and as OPENCOMPANY_DIR in ZQACC.CFG, and the current
  // directory is back at the home.
  EXPECT_EQ(config::chosen().directory, there);
  EXPECT_EQ(config::chosen().name, "There");
  EXPECT_EQ(std::filesystem::current_path().string(), env.home());
  EXPECT_NE(env.Cfg().find("OPENCOMPANY_DIR=" + there + "\r\n"), std::string::npos);
}

TEST(OpenCompanyDialogTest, MovesCarryTheBoldRememberedRow) {
  // ZQACC.CFG remembers B with /b, so row 2 opens current and bold.
  ConfigEnv env("OPENCOMPANY_DIR=/b\r\nOPENCOMPANY_COMPANY=B\r\n");
  ScriptedUi ui;
  WriteFile(env / "USERDRV.INI", Lines({"A;/a", "B;/b", "C;/c"}));
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    EXPECT_EQ(CurrentGridRow(f), 2);
    EXPECT_TRUE(Bold(f, 2));
    EXPECT_FALSE(Bold(f, 1));
    // Ctrl+Down and Ctrl+Up move the current entry, and the bold mark moves with it.
    Key(f->Grid1, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(CurrentGridRow(f), 3);
    EXPECT_TRUE(Bold(f, 3));
    EXPECT_EQ(f->model()->index(2, 0).data().toString(), QString("B"));
    Key(f->Grid1, Qt::Key_Up, Qt::ControlModifier);
    Key(f->Grid1, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(CurrentGridRow(f), 1);
    EXPECT_TRUE(Bold(f, 1));
    EXPECT_FALSE(Bold(f, 2));
    Key(f->Grid1, Qt::Key_Up, Qt::ControlModifier);  // nothing above row 1
    EXPECT_EQ(CurrentGridRow(f), 1);
    Key(f->Grid1, Qt::Key_Escape);
  });
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
  // The first 18 characters cover three 6-character lines, which now read B, A, C.
  EXPECT_EQ(ReadFile(env / "USERDRV.INI").substr(0, 18), Lines({"B;/b", "A;/a", "C;/c"}));
}

TEST(OpenCompanyDialogTest, InsertAndRemoveInAFullList) {
  ConfigEnv env;
  ScriptedUi ui;
  std::string text;
  for (int k = 1; k <= 90; ++k) text += "N" + std::to_string(k) + ";/d" + std::to_string(k) + "\r\n";
  // 90 rows fill the capacity, so N91 is carried in the tail.
  WriteFile(env / "USERDRV.INI", text + "N91;/d91\r\n");  // one line of a larger list
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([&](TForm_OpenCompany* f) {
    f->Grid1->setCurrentIndex(f->model()->index(4, 0));
    ui.QueueAnswer(true);
    // Removing N5 moves N6 up into row 5 and empties row 90.
    Key(f->Grid1, Qt::Key_Delete);
    EXPECT_EQ(ui.Questions(), std::vector<std::string>{kAskRemove});
    EXPECT_EQ(f->model()->index(4, 0).data().toString(), QString("N6"));
    EXPECT_EQ(f->model()->index(89, 0).data().toString(), QString());
    EXPECT_EQ(f->model()->index(89, 1).data().toString(), QString());
    // Insert adds an empty row 5 and pushes N6 down. Row 90 was already empty, so no entry is
    // lost.
    Key(f->Grid1, Qt::Key_Insert);
    EXPECT_EQ(f->model()->index(4, 0).data().toString(), QString());
    EXPECT_EQ(f->model()->index(5, 0).data().toString(), QString("N6"));
    EXPECT_FALSE(f->Btn_Select->isEnabled());
    Key(f->Grid1, Qt::Key_Delete);  // an empty row goes without asking
    EXPECT_EQ(ui.Questions().size(), 1u);
    Key(f->Grid1, Qt::Key_Escape);
  });
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
  std::vector<std::string> lines = SplitLines(ReadFile(env / "USERDRV.INI"));
  // 90 rows plus the one tail line, with N91 still last.
  ASSERT_EQ(lines.size(), 91u);
  EXPECT_EQ(lines[4], "N6;/d6");
  EXPECT_EQ(lines[88], "N90;/d90");
  EXPECT_EQ(lines[89], "");
  EXPECT_EQ(lines[90], "N91;/d91");
}

TEST(OpenCompanyDialogTest, SearchFindsABeginningBeforeAContainedText) {
  ConfigEnv env;
  ScriptedUi ui;
  std::string text = "Trading AB;/t\r\n";
  for (int k = 2; k <= 40; ++k) text += "Z" + std::to_string(k) + ";/z\r\n";
  // Row 1 only contains "ab", while row 41 begins with it.
  WriteFile(env / "USERDRV.INI", text + "ABC Trading;/a\r\n");
  ModalDriver driver;
  // A letter typed on the grid opens the search form with that letter already in it.
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) { Type(f->Grid1, "a"); });
  driver.Then<TForm_OpenCompany_Search>([](TForm_OpenCompany_Search* s) {
    EXPECT_EQ(s->windowTitle(), QString("ค้นหาชื่อกิจการ"));
    EXPECT_EQ(s->size(), QSize(329, 27));
    EXPECT_EQ(s->Edit1->text(), QString("a"));
    Type(s->Edit1, "b");
    Key(s->Edit1, Qt::Key_Return);
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    EXPECT_EQ(CurrentGridRow(f), 41);
    EXPECT_EQ(f->Grid1->TopRow(), 41);  // scrolled to the top
    // F8 opens the search form with an empty field.
    Key(f->Grid1, Qt::Key_F8);
  });
  driver.Then<TForm_OpenCompany_Search>([](TForm_OpenCompany_Search* s) {
    EXPECT_EQ(s->Edit1->text(), QString());
    Type(s->Edit1, "g a");
    Key(s->Edit1, Qt::Key_Return);
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    EXPECT_EQ(CurrentGridRow(f), 1);  // only contained
    Key(f->Grid1, Qt::Key_F8);
  });
  driver.Then<TForm_OpenCompany_Search>([](TForm_OpenCompany_Search* s) {
    Type(s->Edit1, "abc");
    Key(s->Edit1, Qt::Key_Escape);  // nothing searched
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    EXPECT_EQ(CurrentGridRow(f), 1);
    f->reject();
  });
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
}

TEST(OpenCompanyDialogTest, NoAutoSelectFlagShowsTheDialogWithTheBoxTicked) {
  ConfigEnv env;
  ScriptedUi ui;
  const std::string dir = env.MakeDir("abc");
  // The remembered name "abc" matches ABC in row 2 when case is ignored. OPENCOMPANY_SELECT=1
  // makes the dialog show with the box ticked.
  WriteFile(config::folders().cfg_file, "LOOKANDFEEL=0\r\nOPENCOMPANY_DIR=" + dir +
                                            "\r\nOPENCOMPANY_COMPANY=abc\r\nOPENCOMPANY_SELECT=1\r\n");
  WriteFile(env / "USERDRV.INI", Lines({"Other;/o", "ABC;" + dir}));
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    EXPECT_TRUE(f->cxCheckBox1->isChecked());
    EXPECT_EQ(CurrentGridRow(f), 2);
    QTest::mouseClick(f->cxCheckBox1, Qt::LeftButton);  // untick and choose
    Key(f->Grid1, Qt::Key_Return);
  });
  EXPECT_TRUE(ChooseCompanyWithDialog(true).has_value());
  // Unticking the box was stored as OPENCOMPANY_SELECT=0 when the company was chosen.
  EXPECT_NE(env.Cfg().find("OPENCOMPANY_SELECT=0\r\n"), std::string::npos);
  // Without the flag the remembered company would have been taken at once;
  // now the record says no.
  ModalDriver second;
  second.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    EXPECT_FALSE(f->cxCheckBox1->isChecked());
    f->reject();
  });
  EXPECT_FALSE(ChooseCompanyWithDialog(false).has_value());
}

TEST(OpenCompanyDialogTest, ContextMenuStatesFollowTheCurrentRow) {
  ConfigEnv env;
  ScriptedUi ui;
  WriteFile(env / "USERDRV.INI", Lines({"A;/a|/tpl", "B;/b", "", "Named;"}));
  // The form is shown without the driver and is not modal, so the test calls its handlers
  // directly.
  TForm_OpenCompany form;
  form.set_no_auto_select(true);
  form.show();
  // QTRY_VERIFY spins the event loop until the list has loaded.
  QTRY_VERIFY(form.logic().list().row(1).name == "A");
  struct Case {
    int row;
    bool select, template_checked;
    const char* remove_caption;
  };
  // Select and the template item need a directory (row 4 has only a name). The remove caption
  // changes only on a fully empty row (row 3). The template tick follows a non-empty template (row
  // 1).
  for (const Case& c : {Case{1, true, true, "นำออก..."}, Case{2, true, false, "นำออก..."},
                        Case{3, false, false, "ลบ"}, Case{4, false, false, "นำออก..."}}) {
    SCOPED_TRACE(c.row);
    const QRect cell = form.Grid1->visualRect(form.model()->index(c.row - 1, 1));
    QTest::mousePress(form.Grid1->viewport(), Qt::RightButton, {}, cell.center());
    EXPECT_EQ(CurrentGridRow(&form), c.row);  // the right click selected it
    // Called directly, this updates the menu items the same way opening the menu would.
    form.PopupMenu1Popup();
    EXPECT_EQ(form.Select1->isEnabled(), c.select);
    EXPECT_EQ(form.ReportTemplate1->isEnabled(), c.select);
    EXPECT_EQ(form.ReportTemplate1->isChecked(), c.template_checked);
    EXPECT_EQ(form.RemoveRow1->text(), QString(c.remove_caption));
    EXPECT_EQ(form.Btn_Select->isEnabled(), c.select);
  }
  // The keys of the menu follow its last state: F9 on an empty row does nothing.
  Key(form.Grid1, Qt::Key_F9);
  // No modal dialog opened, so the template form did not come up.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  form.reject();
}

TEST(OpenCompanyDialogTest, ReportTemplateFolderOfARow) {
  ConfigEnv env;
  ScriptedUi ui;
  const std::string a = env.MakeDir("a"), reports = env.MakeDir("reports");
  WriteFile(env / "USERDRV.INI", Lines({"A;" + a}));
  ModalDriver driver;
  // F9 opens the template form for row 1.
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) { Key(f->Grid1, Qt::Key_F9); });
  driver.Then<TForm_OpenCompany_ReportTemplate>([&](TForm_OpenCompany_ReportTemplate* t) {
    EXPECT_EQ(t->windowTitle(), QString("Report Template"));
    EXPECT_EQ(t->size(), QSize(491, 158));
    EXPECT_TRUE(t->cxRadioButton1->isChecked());
    EXPECT_FALSE(t->Edit1->isEnabled());
    // By default the folder is home/Template, shown but not editable.
    EXPECT_EQ(t->Edit1->text(), Q(env.home() + "/Template"));
    QTest::mouseClick(t->cxRadioButton2, Qt::LeftButton);
    EXPECT_TRUE(t->Edit1->isEnabled());
    t->Edit1->setText(Q(env.scratch().path() + "/_Default"));
    // F10 is sent to the editor inside Edit1, where the key is handled.
    Key(t->Edit1->edit(), Qt::Key_F10);
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgDefaultNotAllowed});
    t->Edit1->setText(Q(reports));
    QTest::mouseClick(t->cxButton1, Qt::LeftButton);
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    f->PopupMenu1Popup();
    EXPECT_TRUE(f->ReportTemplate1->isChecked());
    Key(f->Grid1, Qt::Key_F9);
  });
  driver.Then<TForm_OpenCompany_ReportTemplate>([&](TForm_OpenCompany_ReportTemplate* t) {
    EXPECT_TRUE(t->cxRadioButton2->isChecked());
    EXPECT_EQ(t->Edit1->text(), Q(reports));
    QTest::mouseClick(t->cxRadioButton1, Qt::LeftButton);
    // Choosing the default again clears the template, so the saved line has no '|' part.
    Key(t->cxRadioButton1, Qt::Key_F10);  // back to the default
  });
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) { Key(f->Grid1, Qt::Key_Escape); });
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
  EXPECT_EQ(ReadFile(env / "USERDRV.INI").substr(0, a.size() + 4), "A;" + a + "\r\n");
}

TEST(OpenCompanyDialogTest, GridHintsLongCellsIgnoresTheWheelAndChoosesOnDoubleClick) {
  ConfigEnv env;
  ScriptedUi ui;
  const std::string there = env.MakeDir("there");
  // The 120-character name overflows column 0, and 60 rows leave the grid room to scroll.
  std::string text = "Short;" + there + "\r\n" + std::string(120, 'W') + ";/w\r\n";
  for (int k = 3; k <= 60; ++k) text += "N" + std::to_string(k) + ";/n\r\n";
  WriteFile(env / "USERDRV.INI", text);
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    QWidget* viewport = f->Grid1->viewport();
    auto hint_at = [&](int row) {
      const QRect cell = f->Grid1->visualRect(f->model()->index(row - 1, 0));
      QHelpEvent help(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
      QApplication::sendEvent(viewport, &help);
      return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(hint_at(1), QString());  // fits: no hint
    EXPECT_EQ(hint_at(2), QString(120, 'W'));

    const int top = f->Grid1->TopRow();
    QWheelEvent wheel(QPointF(50, 50), viewport->mapToGlobal(QPoint(50, 50)), QPoint(0, -120),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    // The wheel event leaves the top row unchanged, so the grid ignored it.
    EXPECT_EQ(f->Grid1->TopRow(), top);

    const QRect first = f->Grid1->visualRect(f->model()->index(0, 1));
    // A click followed by a double click on row 1 chooses that row.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, first.center());
  });
  EXPECT_TRUE(ChooseCompanyWithDialog(true).has_value());
  EXPECT_EQ(config::chosen().directory, there);
}

TEST(OpenCompanyDialogTest, StoredColumnWidthIsUsedAndAChangeIsStored) {
  // OPENCOMPANY_COLPOSITION in ZQACC.CFG sets the width of column 0.
  ConfigEnv env("OPENCOMPANY_COLPOSITION=200\r\n");
  ScriptedUi ui;
  WriteFile(env / "USERDRV.INI", Lines({"A;/a"}));
  ModalDriver driver;
  driver.Then<TForm_OpenCompany>([](TForm_OpenCompany* f) {
    EXPECT_EQ(f->Grid1->columnWidth(0), 200);
    f->Grid1->horizontalHeader()->resizeSection(0, 260);
    Key(f->Grid1, Qt::Key_Escape);
  });
  EXPECT_FALSE(ChooseCompanyWithDialog(true).has_value());
  EXPECT_NE(env.Cfg().find("OPENCOMPANY_COLPOSITION=260\r\n"), std::string::npos) << env.Cfg();
  // The list itself did not change and is not rewritten.
  EXPECT_EQ(ReadFile(env / "USERDRV.INI"), Lines({"A;/a"}));
}

}  // namespace
}  // namespace company

int main(int argc, char** argv) {
  // The offscreen platform is used unless the caller set one. It must be set before QApplication
  // is constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets need the QApplication, so it is created first and lives until every test has run.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
