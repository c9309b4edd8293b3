// The main window TForm1 under the offscreen platform: its controls, the
// secure code arming Start, the one file dialog serving both file fields,
// and a whole run on a company: delimiter, imports, completion message,
// close sequence.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>

#include <gtest/gtest.h>

#include "access/myfiler.h"
#include "access/run_control.h"
#include "app/chgmstmain.h"
#include "app/demo.h"
#include "app/program.h"
#include "app_test_util.h"
#include "config/myconfig.h"
#include "datafiles/invfile.h"
#include "datafiles/real10.h"
#include "datafiles/text.h"
#include "index_reader.h"
#include "app/before_run.h"
#include "base/os.h"
#include "base/os_fault.h"
#include "tests/support/scripted_ui.h"
#include "ui/program_end.h"
#include "ui/startup.h"
#include "company/zq_open_company.h"

namespace app {
namespace {

namespace fs = std::filesystem;

void TypeText(QWidget* w, const QString& text) {
  for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

TEST(TForm1, ControlsAsDesigned) {
  TForm1 form;
  EXPECT_EQ(form.size(), QSize(552, 169));
  EXPECT_EQ(form.Inp_1->count(), 4);
  const QStringList items{"Comma (,)", "Pipe (|)", "Semi-Colon (;)", "Tab"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.Inp_1->itemText(i), items[i]);
  EXPECT_EQ(form.Inp_1->currentText(), "Comma (,)");
  EXPECT_EQ(form.Inp_0->echoMode(), QLineEdit::Password);  // the code is a secret
  EXPECT_EQ(form.Inp_0->width(), 69);
  EXPECT_EQ(form.cxButton1->text(), "Start");
  EXPECT_FALSE(form.cxButton1->isEnabled());
  EXPECT_TRUE(form.cxButton1->isDefault());
  EXPECT_EQ(form.cxButton2->text(), "Exit");
  EXPECT_EQ(form.cxLabel4->text(), "Comma Seperate:");
  EXPECT_EQ(form.Label1->text(), "*** WARNING: FOR TECHNICAL SUPPORT ONLY! ***");
  EXPECT_TRUE(form.Label1->font().bold());
  EXPECT_EQ(form.Label3->text(), "V 2.00");
  EXPECT_EQ(form.label_code->text(), "Secure Code:");
  EXPECT_EQ(form.label_ic->text(), "Text file for IC:");
  EXPECT_EQ(form.label_ar->text(), "Text file for AR:");
  EXPECT_EQ(form.Inp_2->toolTip(),
            QString::fromUtf8("รหัสสินค้า,รหัสผู้ขาย,รหัสสินค้าของผู้ขาย,ราคาขาย A, ราคาขาย B, ราคาขาย C"));
  EXPECT_EQ(form.Inp_3->toolTip(), QString::fromUtf8("รหัสลูกค้า,ประเภทลูกค้า,รหัสพนักงานขาย"));
  EXPECT_EQ(form.OpenDialog1->nameFilters(),
            QStringList({"*.txt; *.csv (*.txt *.csv)", "*.* (*)"}));
  EXPECT_EQ(form.OpenDialog1->fileMode(), QFileDialog::ExistingFile);
}

TEST(TForm1, TabOrderDelimiterCodeIcFileArFile) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // A look at the window, on request.
  if (const char* png = std::getenv("CHGMST_FORM_PNG")) form.grab().save(QString::fromLocal8Bit(png));
  form.activateWindow();
  form.Inp_1->setFocus();
  QWidget* expected[] = {form.Inp_0, form.Inp_2->edit(), form.Inp_3->edit()};
  for (QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
}

// Start is armed by any text; the code itself is checked when it is pressed.
TEST(TForm1, StartIsEnabledWhileTheCodeFieldIsNotEmpty) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(QApplication::focusWidget(), form.Inp_0);  // FormShow
  struct Case {
    const char* text;
    bool enabled;
  } cases[] = {{"79460", true}, {" 79460", true}, {"7", true}, {"", false}};
  for (const auto& c : cases) {
    form.Inp_0->clear();
    TypeText(form.Inp_0, QString::fromUtf8(c.text));
    EXPECT_EQ(form.cxButton1->isEnabled(), c.enabled) << c.text;
  }
  form.Inp_0->clear();
  TypeText(form.Inp_0, "7");
  ASSERT_TRUE(form.cxButton1->isEnabled());
  QTest::keyClick(form.Inp_0, Qt::Key_Backspace);
  EXPECT_FALSE(form.cxButton1->isEnabled());
}

TEST(TForm1, DelimiterOfEachItem) {
  EXPECT_EQ(DelimiterForItem(0, 0), ',');
  EXPECT_EQ(DelimiterForItem(1, 0), '|');
  EXPECT_EQ(DelimiterForItem(2, 0), ';');
  EXPECT_EQ(DelimiterForItem(3, 0), '\t');
  EXPECT_EQ(DelimiterForItem(-1, ';'), ';');
  EXPECT_EQ(DelimiterForItem(4, '|'), '|');
}

// Answers the next modal file dialog with `file` (empty: cancel).
void AnswerFileDialog(const QString& file) {
  QTimer::singleShot(0, [file] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      ADD_FAILURE() << "no file dialog";
      return;
    }
    if (file.isEmpty()) {
      dialog->reject();
    } else {
      dialog->selectFile(file);
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(file);
      QMetaObject::invokeMethod(dialog, "accept");
    }
  });
}

TEST(TForm1, OneFileDialogServesBothFields) {
  apptest::ScratchDir dir;
  apptest::WriteFile(dir.File("ic.txt"), "x\n");
  apptest::WriteFile(dir.File("ar.csv"), "y\n");
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QString cwd = QDir::currentPath();
  AnswerFileDialog(QString::fromStdString(dir.File("ic.txt")));
  QTest::mouseClick(form.Inp_2->button(), Qt::LeftButton);
  EXPECT_EQ(form.Inp_2->text(), QString::fromStdString(dir.File("ic.txt")));
  EXPECT_EQ(form.Inp_3->text(), "");
  AnswerFileDialog(QString::fromStdString(dir.File("ar.csv")));
  QTest::mouseClick(form.Inp_3->button(), Qt::LeftButton);
  EXPECT_EQ(form.Inp_3->text(), QString::fromStdString(dir.File("ar.csv")));
  EXPECT_EQ(form.Inp_2->text(), QString::fromStdString(dir.File("ic.txt")));
  AnswerFileDialog(QString());  // cancel changes nothing
  QTest::mouseClick(form.Inp_3->button(), Qt::LeftButton);
  EXPECT_EQ(form.Inp_3->text(), QString::fromStdString(dir.File("ar.csv")));
  EXPECT_EQ(form.findChildren<QFileDialog*>().size(), 1);
  EXPECT_EQ(QDir::currentPath(), cwd);  // the dialog leaves the working directory alone
}

TEST(TForm1, NoCompanyChosenEndsWithCodeZero) {
  TForm1 form;
  form.set_company_chooser([] { return std::string(); });
  try {
    form.FormCreate();
    ADD_FAILURE() << "FormCreate returned";
  } catch (const ui::ProgramEnd& end) {
    EXPECT_EQ(end.exit_code, 0);
  }
  EXPECT_FALSE(CompanyOpen());
}

// A demo company for the runs below, made once.
class TForm1Run : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = new apptest::ScratchDir();
    ASSERT_EQ(CreateDemoCommand(demo_->File("demo")), 0);
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  void SetUp() override {
    start_ = isam::CurrentOs().CurrentDirectory();
    data_ = scratch_.File("DATA");
    fs::copy(demo_->File("demo/DATADEMO"), data_, fs::copy_options::recursive);
    filer::ResetProgramClosing();
  }
  void TearDown() override { isam::CurrentOs().SetCurrentDirectory(start_); }

  std::string ProductVendor(const std::string& code) {
    const std::string dat = apptest::ReadFile(data_ + "/ICFILE01.DAT");
    const auto trees = apptest::ReadIndex(apptest::ReadFile(data_ + "/ICFILE01.IX"), {30, 60, 32, 80, 80});
    for (const auto& e : trees[0].entries)
      if (e.key == code)
        return datafiles::GetText(dat.substr(static_cast<std::size_t>(e.record) * 3411, 3411),
                                  datafiles::product::kVendor, 30);
    return "?";
  }

  static apptest::ScratchDir* demo_;
  apptest::ScratchDir scratch_;
  std::string data_;
  std::string start_;
};
apptest::ScratchDir* TForm1Run::demo_ = nullptr;

TEST_F(TForm1Run, StartRunsBothImportsShowsCompletionAndCloses) {
  apptest::WriteFile(scratch_.File("ic.txt"), "P0041\tTAB-VENDOR\t\t\t\t\n");
  apptest::WriteFile(scratch_.File("ar.txt"), "C0001\t2\tS77\n");
  testing_support::ScriptedUi ui;
  TForm1 form;
  form.set_company_chooser([this] { return data_; });
  form.FormCreate();
  EXPECT_EQ(form.windowTitle(), QString::fromStdString(data_));
  QSignalSpy closed(&form, &TForm1::closed);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.Inp_1->setCurrentIndex(3);  // Tab
  form.Inp_2->setText(QString::fromStdString(scratch_.File("ic.txt")));
  form.Inp_3->setText(QString::fromStdString(scratch_.File("ar.txt")));
  TypeText(form.Inp_0, "79460");
  QTest::mouseClick(form.cxButton1, Qt::LeftButton);

  EXPECT_EQ(form.field_delimiter(), '\t');
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(CompanyOpen());  // the close sequence ran
  EXPECT_EQ(form.exit_code(), 0);
  std::vector<testing_support::UiEvent::Type> types;
  for (const auto& e : ui.events()) types.push_back(e.type);
  ASSERT_EQ(ui.Messages(), std::vector<std::string>{"การทำงานเสร็จเรียบร้อยแล้ว"});
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], testing_support::UiEvent::kWaitShown);
  EXPECT_EQ(types[1], testing_support::UiEvent::kWaitClosed);
  EXPECT_EQ(types[2], testing_support::UiEvent::kMessage);
  EXPECT_EQ(ProductVendor("P0041"), "TAB-VENDOR");
  // Closing again does nothing more.
  form.close();
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(TForm1Run, ExitClosesWithoutCompletionMessage) {
  testing_support::ScriptedUi ui;
  const std::string ic_info = apptest::ReadFile(data_ + "/ICINFO.DAT");
  TForm1 form;
  form.set_company_chooser([this] { return data_; });
  form.FormCreate();
  QSignalSpy closed(&form, &TForm1::closed);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::mouseClick(form.cxButton2, Qt::LeftButton);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(CompanyOpen());
  EXPECT_TRUE(ui.Messages().empty());
  // Nothing changed the info record, so it is not rewritten.
  EXPECT_EQ(apptest::ReadFile(data_ + "/ICINFO.DAT"), ic_info);
}

// A signal while the window waits: the window is closed (the close sequence
// runs) and the program ends with 23.
TEST_F(TForm1Run, SignalWhileTheWindowWaitsEndsWith23) {
  testing_support::ScriptedUi ui;
  TForm1 form;
  form.set_company_chooser([this] { return data_; });
  form.FormCreate();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  filer::RequestStop(filer::StopReason::kSignal);
  form.close();
  filer::ClearStopRequest();
  EXPECT_FALSE(CompanyOpen());
  EXPECT_EQ(form.exit_code(), kExitInterrupted);
  EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(TForm1Run, BothFieldsEmptyStillCompletes) {
  testing_support::ScriptedUi ui;
  TForm1 form;
  form.set_company_chooser([this] { return data_; });
  form.FormCreate();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TypeText(form.Inp_0, "79460");
  QTest::keyClick(form.Inp_0, Qt::Key_Return);  // Start is the default button
  EXPECT_EQ(ui.Messages(), std::vector<std::string>{"การทำงานเสร็จเรียบร้อยแล้ว"});
  EXPECT_FALSE(CompanyOpen());
}

// A wrong code at Start is refused after a second on the OS layer's clock,
// and nothing runs; the window stays, and the right code then runs.
TEST_F(TForm1Run, WrongCodeAtStartWaitsASecondAndRunsNothing) {
  apptest::WriteFile(scratch_.File("ic.txt"), "P0041,CODED,,,,\n");
  testing_support::ScriptedUi ui;
  TForm1 form;
  form.set_company_chooser([this] { return data_; });
  form.FormCreate();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.Inp_2->setText(QString::fromStdString(scratch_.File("ic.txt")));
  const std::string before = apptest::ReadFile(data_ + "/ICFILE01.DAT");
  for (const char* wrong : {"79461", " 79460", "79460 ", "7946", "x"}) {
    SCOPED_TRACE(wrong);
    isam::FaultOs os;
    os.UseVirtualClock();
    isam::ScopedOs installed(&os);
    ui.Clear();
    form.Inp_0->clear();
    TypeText(form.Inp_0, QString::fromUtf8(wrong));
    QTest::mouseClick(form.cxButton1, Qt::LeftButton);
    EXPECT_EQ(os.SleptMs(), 1000u);
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgWrongCode});
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(CompanyOpen());
  }
  EXPECT_EQ(apptest::ReadFile(data_ + "/ICFILE01.DAT"), before);
  ui.Clear();
  form.Inp_0->clear();
  TypeText(form.Inp_0, "79460");
  QTest::mouseClick(form.cxButton1, Qt::LeftButton);
  EXPECT_EQ(ui.Messages(), std::vector<std::string>{"การทำงานเสร็จเรียบร้อยแล้ว"});
  EXPECT_EQ(ProductVendor("P0041"), "CODED");
}

// Relative names are taken from the start folder, not from the company
// folder that is current by then; a file that cannot be read is reported
// before anything is changed, and the window stays for another name.
TEST_F(TForm1Run, ImportFilesFromTheStartFolderCheckedBeforeTheRun) {
  const std::string start = scratch_.File("start");
  fs::create_directories(start);
  apptest::WriteFile(start + "/ic.txt", "P0041,FROM-START,,,,\n");
  apptest::WriteFile(data_ + "/company.txt", "P0041,FROM-COMPANY,,,,\n");
  struct RestoreFolders {
    config::Folders saved = config::folders();
    ~RestoreFolders() { config::folders() = saved; }
  } restore;
  config::folders().start_directory = start;
  testing_support::ScriptedUi ui;
  TForm1 form;
  form.set_company_chooser([this] { return data_; });
  form.FormCreate();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TypeText(form.Inp_0, "79460");
  const std::string before = apptest::ReadFile(data_ + "/ICFILE01.DAT");
  const struct Case {
    const char* name;
    std::string ic;
    std::string ar;
    bool deny_open;  // the OS layer refuses the first open with access denied
    std::string message;
  } cases[] = {
      {"relative name only in the company folder", "company.txt", "", false,
       "ไม่สามารถเปิดแฟ้ม " + start + "/company.txt: file not found"},
      {"AR file missing", "ic.txt", "none.txt", false,
       "ไม่สามารถเปิดแฟ้ม " + start + "/none.txt: file not found"},
      {"a folder", start, "", false, "ไม่สามารถเปิดแฟ้ม " + start + ": a folder, not a file"},
      {"no permission", "ic.txt", "", true,
       "ไม่สามารถเปิดแฟ้ม " + start + "/ic.txt: access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    isam::FaultOs os;
    isam::ScopedOs installed(&os);
    if (c.deny_open) os.FailNth(isam::OsCall::kOpen, 1, isam::kOsAccessDenied);
    ui.Clear();
    form.Inp_2->setText(QString::fromStdString(c.ic));
    form.Inp_3->setText(QString::fromStdString(c.ar));
    QTest::mouseClick(form.cxButton1, Qt::LeftButton);
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(CompanyOpen());
  }
  EXPECT_EQ(apptest::ReadFile(data_ + "/ICFILE01.DAT"), before);
  ui.Clear();
  form.Inp_2->setText("ic.txt");
  form.Inp_3->setText("");
  QTest::mouseClick(form.cxButton1, Qt::LeftButton);
  EXPECT_EQ(ui.Messages(), std::vector<std::string>{"การทำงานเสร็จเรียบร้อยแล้ว"});
  EXPECT_EQ(form.ic_file_name(), "");  // cleared by the close sequence
  EXPECT_EQ(ProductVendor("P0041"), "FROM-START");
}

// Started in the demo folder, the company dialog lists the demo company;
// choosing it makes its directory the working directory and the caption.
TEST_F(TForm1Run, CompanyDialogChoosesTheCompanyOfTheList) {
  testing_support::ScriptedUi ui;
  const std::string folder = demo_->File("demo");
  ASSERT_EQ(isam::CurrentOs().SetCurrentDirectory(folder), isam::kOsOk);
  config::SettleFolders();
  ui::RunStartupSteps();  // the home directory: the start directory
  TForm1 form;
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<company::TForm_OpenCompany*>(QApplication::activeModalWidget());
    if (!dialog) {
      ADD_FAILURE() << "no company dialog";
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
      return;
    }
    QTest::mouseClick(dialog->Btn_Select, Qt::LeftButton);
  });
  form.FormCreate();
  const std::string chosen = folder + "/DATADEMO";
  EXPECT_EQ(form.windowTitle().toStdString(), chosen);
  EXPECT_EQ(isam::CurrentOs().CurrentDirectory(), chosen);
  EXPECT_TRUE(CompanyOpen());
  form.show();
  QTest::mouseClick(form.cxButton2, Qt::LeftButton);
  EXPECT_FALSE(CompanyOpen());
  EXPECT_TRUE(ui.Messages().empty());
  config::SettleFolders();
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Settings and temporary folders of the test's own.
  apptest::ScratchDir home;
  setenv("APPDATA", home.path().c_str(), 1);
  setenv("TEMP", home.path().c_str(), 1);
  QApplication application(argc, argv);
  config::SettleFolders();
  config::ResetSettings();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
