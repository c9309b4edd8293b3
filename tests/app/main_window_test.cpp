// The main window TForm1 under the offscreen platform: its controls, the
// secure code checked at Start, the one file dialog serving both file
// fields, and whole runs on a company: the confirmation naming the company,
// the run on its own thread while the window stays responsive, Cancel, the
// notice of a lock held by another process, the summary and its report, a
// second run in the same window, and the close sequence.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <QProgressBar>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "access/myfiler.h"
#include "access/run_control.h"
#include "app/chgmstmain.h"
#include "app/demo.h"
#include "app/preview_form.h"
#include "app/program.h"
#include "app/run_report.h"
#include "app_test_util.h"
#include "config/myconfig.h"
#include "datafiles/invfile.h"
#include "datafiles/real10.h"
#include "datafiles/text.h"
#include "index_reader.h"
#include "app/before_run.h"
#include "base/cp874.h"
#include "base/os.h"
#include "base/os_fault.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"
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
  EXPECT_EQ(form.size(), QSize(552, 242));
  EXPECT_EQ(form.Cmb_Delimiter->count(), 4);
  const QStringList items{"Comma (,)", "Pipe (|)", "Semi-Colon (;)", "Tab"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.Cmb_Delimiter->itemText(i), items[i]);
  EXPECT_EQ(form.Cmb_Delimiter->currentText(), "Comma (,)");
  EXPECT_EQ(form.Edit_Code->echoMode(), QLineEdit::Password);  // the code is a secret
  EXPECT_EQ(form.Edit_Code->width(), 69);
  EXPECT_EQ(form.cxButton1->text(), "Start");
  EXPECT_FALSE(form.cxButton1->isEnabled());
  EXPECT_FALSE(form.cxButton1->isDefault());  // Enter in a field starts nothing
  EXPECT_FALSE(form.Label_Reason->text().isEmpty());  // why Start is disabled
  EXPECT_EQ(form.cxButton2->text(), "Exit");
  EXPECT_EQ(form.cxLabel4->text(), "Comma Seperate:");
  EXPECT_EQ(form.Label1->text(), "*** WARNING: FOR TECHNICAL SUPPORT ONLY! ***");
  EXPECT_TRUE(form.Label1->font().bold());
  EXPECT_EQ(form.Label3->text(), "V 2.00");
  EXPECT_EQ(form.label_code->text(), "Secure Code:");
  EXPECT_EQ(form.label_ic->text(), "Text file for IC:");
  EXPECT_EQ(form.label_ar->text(), "Text file for AR:");
  EXPECT_EQ(form.Edit_IcFile->toolTip(),
            QString::fromUtf8("รหัสสินค้า,รหัสผู้ขาย,รหัสสินค้าของผู้ขาย,ราคาขาย A, ราคาขาย B, ราคาขาย C"));
  EXPECT_EQ(form.Edit_ArFile->toolTip(), QString::fromUtf8("รหัสลูกค้า,ประเภทลูกค้า,รหัสพนักงานขาย"));
  EXPECT_EQ(form.OpenDialog1->nameFilters(),
            QStringList({"*.txt; *.csv (*.txt *.csv)", "*.* (*)"}));
  EXPECT_EQ(form.OpenDialog1->fileMode(), QFileDialog::ExistingFile);
  // How the files are read: detected, quoted fields on.
  ASSERT_EQ(form.Cmb_Encoding->count(), 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(form.Cmb_Encoding->itemText(i), QString::fromUtf8(kEncodingChoices[i].label));
  EXPECT_EQ(form.Cmb_Encoding->currentIndex(), 0);
  EXPECT_TRUE(form.Chk_Quotes->isChecked());
  EXPECT_EQ(form.text_options().encoding, TextEncoding::kAuto);
  EXPECT_TRUE(form.text_options().quotes);
  // Every control inside the window, none over another.
  const QList<QWidget*> controls = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* a : controls) {
    if (a->isWindow()) continue;
    EXPECT_TRUE(form.rect().contains(a->geometry())) << a->objectName().toStdString();
    for (QWidget* b : controls)
      if (a != b && !b->isWindow())
        EXPECT_FALSE(a->geometry().intersects(b->geometry()))
            << a->objectName().toStdString() << " " << b->objectName().toStdString();
  }
}

TEST(TForm1, TabOrderDelimiterCodeIcFileArFile) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // A look at the window, on request.
  if (const char* png = std::getenv("CHGMST_FORM_PNG")) form.grab().save(QString::fromLocal8Bit(png));
  form.activateWindow();
  form.Cmb_Delimiter->setFocus();
  QWidget* expected[] = {form.Edit_Code, form.Edit_IcFile->edit(), form.Edit_ArFile->edit()};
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
  EXPECT_EQ(QApplication::focusWidget(), form.Edit_Code);  // FormShow
  struct Case {
    const char* text;
    bool enabled;
  } cases[] = {{"79460", true}, {" 79460", true}, {"7", true}, {"", false}};
  for (const auto& c : cases) {
    form.Edit_Code->clear();
    TypeText(form.Edit_Code, QString::fromUtf8(c.text));
    EXPECT_EQ(form.cxButton1->isEnabled(), c.enabled) << c.text;
  }
  form.Edit_Code->clear();
  TypeText(form.Edit_Code, "7");
  ASSERT_TRUE(form.cxButton1->isEnabled());
  QTest::keyClick(form.Edit_Code, Qt::Key_Backspace);
  EXPECT_FALSE(form.cxButton1->isEnabled());
  EXPECT_FALSE(form.Label_Reason->text().isEmpty());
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
  QTest::mouseClick(form.Edit_IcFile->button(), Qt::LeftButton);
  EXPECT_EQ(form.Edit_IcFile->text(), QString::fromStdString(dir.File("ic.txt")));
  EXPECT_EQ(form.Edit_ArFile->text(), "");
  AnswerFileDialog(QString::fromStdString(dir.File("ar.csv")));
  QTest::mouseClick(form.Edit_ArFile->button(), Qt::LeftButton);
  EXPECT_EQ(form.Edit_ArFile->text(), QString::fromStdString(dir.File("ar.csv")));
  EXPECT_EQ(form.Edit_IcFile->text(), QString::fromStdString(dir.File("ic.txt")));
  AnswerFileDialog(QString());  // cancel changes nothing
  QTest::mouseClick(form.Edit_ArFile->button(), Qt::LeftButton);
  EXPECT_EQ(form.Edit_ArFile->text(), QString::fromStdString(dir.File("ar.csv")));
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

  std::string ProductVendor(const std::string& code) { return apptest::ProductVendor(data_, code); }

  // The window on the company, shown, with the code typed.
  void Open(TForm1& form) {
    form.set_company_chooser([this] { return data_; });
    form.FormCreate();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TypeText(form.Edit_Code, "79460");
  }
  // Presses Start and waits for the confirmation (null when none came).
  static TForm_Confirm* StartUntilConfirmation(TForm1& form) {
    QTest::mouseClick(form.cxButton1, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return form.confirm_window() != nullptr || !form.busy(); }, 60000))
      ADD_FAILURE() << "the window stayed busy";
    return form.confirm_window();
  }
  // Answers the confirmation Yes and waits for the summary.
  static TForm_Summary* ConfirmUntilSummary(TForm1& form, TForm_Confirm* confirm) {
    QSignalSpy finished(&form, &TForm1::runFinished);
    QTest::mouseClick(confirm->cxButton1, Qt::LeftButton);
    if (finished.count() == 0 && !finished.wait(120000)) return nullptr;
    return form.summary_window();
  }
  // Every fileblock of the company, checked by isamtool.
  void ExpectSoundFileblocks() {
    const std::string isamtool = std::string(CHGMST_BINARY_DIR) + "/tools/isamtool";
    ASSERT_TRUE(fs::exists(isamtool));
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().extension() != ".IX") continue;
      const std::string name = entry.path().stem().string();
      const std::string cmd =
          "cd '" + data_ + "' && '" + isamtool + "' check " + name + " >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << "isamtool check " << name;
      ++checked;
    }
    EXPECT_GE(checked, 10);
  }
  // An IC file of `lines` lines, line i changing the vendor code of one of
  // the demo's 300 products to TAG followed by i.
  std::string LongIcFile(int lines, const std::string& tag) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "P%04d,%s%d,,,,\n", i % 300 + 1, tag.c_str(), i);
      text += line;
    }
    const std::string path = scratch_.File(tag + ".txt");
    apptest::WriteFile(path, text);
    return path;
  }

  static apptest::ScratchDir* demo_;
  apptest::ScratchDir scratch_;
  std::string data_;
  std::string start_;
};
apptest::ScratchDir* TForm1Run::demo_ = nullptr;

// Holds the run's thread at one line until the test lets it go (or a minute
// has passed, so that a broken test cannot hang).
class LineGate {
 public:
  explicit LineGate(long line) : line_(line) {}
  void operator()(const LineResult& r) { Arrive(r.line); }
  // The run's thread is at line (or entry) `n`.
  void Arrive(long n) {
    std::unique_lock<std::mutex> lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    if (n != line_) return;
    held_ = true;
    open_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
  }
  bool held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  // The threads the lines came on.
  std::set<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    open_.notify_all();
  }

 private:
  const long line_;
  std::mutex mutex_;
  std::condition_variable open_;
  bool held_ = false;
  bool released_ = false;
  std::set<std::thread::id> threads_;
};

const char kDemoName[] = "บริษัท ตัวอย่าง จำกัด (Demo Co., Ltd.)";

// The company's name is shown; the code, once accepted, is not asked again.
// Enter starts nothing from a field, only from Start itself.
TEST_F(TForm1Run, EnterStartsOnlyFromStartAndTheCodeIsAskedOnce) {
  apptest::WriteFile(scratch_.File("ic.txt"), "P0041,NEVER,,,,\n");
  testing_support::ScriptedUi ui;
  TForm1 form;
  form.set_company_chooser([this] { return data_; });
  form.FormCreate();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.Label_Company->text(), QString::fromUtf8(kDemoName));
  EXPECT_FALSE(form.cxButton1->isEnabled());
  EXPECT_FALSE(form.Label_Reason->text().isEmpty());  // why Start is disabled
  form.Edit_IcFile->setText(QString::fromStdString(scratch_.File("ic.txt")));

  TypeText(form.Edit_Code, "79460");
  // Enter in a field does not start the run.
  for (QWidget* field : std::vector<QWidget*>{form.Edit_Code, form.Edit_IcFile->edit()}) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_FALSE(form.busy());
    EXPECT_EQ(form.confirm_window(), nullptr);
  }
  // Enter on Start itself does.
  form.cxButton1->setFocus();
  QTest::keyClick(form.cxButton1, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.confirm_window() != nullptr; }, 60000));
  EXPECT_TRUE(form.code_accepted());
  EXPECT_FALSE(form.Edit_Code->isEnabled());
  QTest::mouseClick(form.confirm_window()->cxButton2, Qt::LeftButton);  // No
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));
  EXPECT_TRUE(form.cxButton1->isEnabled());  // no code to type again
  EXPECT_TRUE(ui.events().empty());
  form.close();
  EXPECT_NE(ProductVendor("P0041"), "NEVER");
}

// Before the first change the confirmation names the company, its folder,
// the files with their lines and the delimiter; No changes nothing.
TEST_F(TForm1Run, ConfirmationNamesTheCompanyAndTheFiles) {
  apptest::WriteFile(scratch_.File("ic.txt"), "P0041,NEVER,,,,\r\nP0042,NEVER,,,,\r\n");
  apptest::WriteFile(scratch_.File("ar.txt"), "C0001;2;NEVER");
  const std::string products = apptest::ReadFile(data_ + "/ICFILE01.DAT");
  const std::string customers = apptest::ReadFile(data_ + "/ARFILE01.DAT");
  testing_support::ScriptedUi ui;
  TForm1 form;
  Open(form);
  form.Cmb_Delimiter->setCurrentIndex(2);  // Semi-Colon
  form.Edit_IcFile->setText(QString::fromStdString(scratch_.File("ic.txt")));
  form.Edit_ArFile->setText(QString::fromStdString(scratch_.File("ar.txt")));
  TForm_Confirm* confirm = StartUntilConfirmation(form);
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(confirm->isVisible());
  EXPECT_EQ(confirm->Label_Company->text(), QString::fromUtf8(kDemoName));
  EXPECT_EQ(confirm->Label_Folder->text(), QString::fromStdString(data_));
  EXPECT_EQ(confirm->Label_IcFile->text(),
            QString::fromStdString(scratch_.File("ic.txt")) + "  (2 lines)");
  EXPECT_EQ(confirm->Label_ArFile->text(),
            QString::fromStdString(scratch_.File("ar.txt")) + "  (1 line)");
  EXPECT_EQ(confirm->Label_Delimiter->text(), "Semi-Colon (;)");
  EXPECT_TRUE(confirm->cxButton2->isDefault());  // No
  if (const char* png = std::getenv("CHGMST_FORM_PNG")) confirm->grab().save(QString::fromLocal8Bit(png));
  QTest::mouseClick(confirm->cxButton2, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));
  EXPECT_EQ(form.summary_window(), nullptr);
  EXPECT_TRUE(ui.events().empty());
  QTest::mouseClick(form.cxButton2, Qt::LeftButton);
  EXPECT_EQ(apptest::ReadFile(data_ + "/ICFILE01.DAT"), products);
  EXPECT_EQ(apptest::ReadFile(data_ + "/ARFILE01.DAT"), customers);
}

// A run ends in a summary with the counts and the lines not changed, which
// can be saved as the report; the window then stays for another run on the
// same company without the code, and Exit closes the files.
TEST_F(TForm1Run, RunShowsTheSummaryAndTheWindowStaysForAnotherRun) {
  apptest::WriteFile(scratch_.File("ic.txt"), "P0041\tRUN1\t\t\t\t\nNOPE\tX\t\t\t\t\nP0042\t\t\t\t\tabc\n");
  apptest::WriteFile(scratch_.File("ar.txt"), "C0001\t2\tS77\n");
  apptest::WriteFile(scratch_.File("ic2.txt"), "P0041\tRUN2\t\t\t\t\n");
  testing_support::ScriptedUi ui;
  TForm1 form;
  QSignalSpy closed(&form, &TForm1::closed);
  Open(form);
  form.Cmb_Delimiter->setCurrentIndex(3);  // Tab
  form.Edit_IcFile->setText(QString::fromStdString(scratch_.File("ic.txt")));
  form.Edit_ArFile->setText(QString::fromStdString(scratch_.File("ar.txt")));
  TForm_Confirm* confirm = StartUntilConfirmation(form);
  ASSERT_NE(confirm, nullptr);
  TForm_Summary* summary = ConfirmUntilSummary(form, confirm);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(form.field_delimiter(), '\t');
  EXPECT_TRUE(summary->isVisible());
  EXPECT_EQ(form.progress_window(), nullptr);
  EXPECT_EQ(summary->Label_Result->text().toStdString(), kMsgCompleted);
  const RunResult& r = summary->summary().result;
  EXPECT_EQ(r.ic.read, 3);
  EXPECT_EQ(r.ic.changed, 1);
  EXPECT_EQ(r.ic.not_found, 1);
  EXPECT_EQ(r.ar.changed, 1);
  const QString counts = summary->CountsText();
  for (const char* row : {"lines read\t3\t1\n", "changed\t1\t1\n", "not found\t1\t0\n",
                          "lines with a number left unchanged (not a number)\t1\t\n"})
    EXPECT_TRUE(counts.contains(QString::fromUtf8(row))) << row << "\n" << counts.toStdString();
  EXPECT_EQ(summary->Grid_Lines->model()->rowCount(), 2);
  // The undo file of the run is named as chgmst-cli names it.
  ASSERT_FALSE(r.undo_file.empty());
  EXPECT_TRUE(fs::is_regular_file(r.undo_file)) << r.undo_file;
  EXPECT_EQ(fs::path(r.undo_file).parent_path(), fs::path(data_) / "CHGMSTUNDO");
  EXPECT_EQ(summary->Label_UndoFile->text().toStdString(), "undo file: " + r.undo_file);
  EXPECT_FALSE(summary->Label_UndoFile->isHidden());
  const std::string report = scratch_.File("report.txt");
  ASSERT_TRUE(summary->SaveReport(QString::fromStdString(report)));
  EXPECT_EQ(apptest::ReadFile(report),
            "ic\t2\tcode not found\tNOPE\n"
            "ic\t3\tfound, nothing to change; price C is not a number, left unchanged\tP0042\n");
  if (const char* png = std::getenv("CHGMST_SUMMARY_PNG")) summary->grab().save(QString::fromLocal8Bit(png));
  // The completion is the summary's heading, not a message of its own.
  EXPECT_TRUE(ui.Messages().empty());
  // Never over an import file or into the company's folder.
  const std::string ic_before = apptest::ReadFile(scratch_.File("ic.txt"));
  for (const std::string& refused : {scratch_.File("ic.txt"), data_ + "/report.txt"}) {
    ui.Clear();
    EXPECT_FALSE(summary->SaveReport(QString::fromStdString(refused))) << refused;
    EXPECT_EQ(ui.Messages().size(), 1u);
  }
  EXPECT_EQ(apptest::ReadFile(scratch_.File("ic.txt")), ic_before);
  EXPECT_FALSE(fs::exists(data_ + "/report.txt"));
  ui.Clear();
  QTest::mouseClick(summary->cxButton1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(CompanyOpen());
  EXPECT_EQ(closed.count(), 0);

  // Another run in the same window: no company to choose, no code to type.
  EXPECT_TRUE(form.cxButton1->isEnabled());
  EXPECT_FALSE(form.Edit_Code->isEnabled());
  form.Edit_IcFile->setText(QString::fromStdString(scratch_.File("ic2.txt")));
  form.Edit_ArFile->setText(QString());
  confirm = StartUntilConfirmation(form);
  ASSERT_NE(confirm, nullptr);
  summary = ConfirmUntilSummary(form, confirm);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->summary().result.ic.changed, 1);
  EXPECT_EQ(summary->Grid_Lines->model()->rowCount(), 0)
      << ReportText(summary->summary().entries) << summary->summary().plan.ic_file;
  QTest::mouseClick(summary->cxButton1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));
  // The same file again changes nothing, and the heading says so.
  confirm = StartUntilConfirmation(form);
  ASSERT_NE(confirm, nullptr);
  summary = ConfirmUntilSummary(form, confirm);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->summary().result.ic.unchanged, 1);
  EXPECT_TRUE(summary->summary().result.completed());
  EXPECT_TRUE(summary->Label_UndoFile->isHidden());  // nothing changed: no undo file
  EXPECT_NE(summary->Label_Result->text().toStdString(), kMsgCompleted);
  QTest::mouseClick(summary->cxButton1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));

  QTest::mouseClick(form.cxButton2, Qt::LeftButton);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(CompanyOpen());  // the close sequence ran
  EXPECT_EQ(form.exit_code(), 0);
  EXPECT_TRUE(ui.Messages().empty());
  EXPECT_EQ(ProductVendor("P0041"), "RUN2");
  form.close();  // closing again does nothing more
  EXPECT_EQ(closed.count(), 1);
  ExpectSoundFileblocks();
}

// The encoding chosen and the quoted-fields box are what Start reads the
// file with; the confirmation and the summary say how each file was read.
TEST_F(TForm1Run, EncodingAndQuotesChosenInTheWindowAreUsedByStart) {
  const std::string utf8 = scratch_.File("utf8.csv");
  apptest::WriteFile(utf8, "P0041,\"ผข,1\",,,,\n");
  const std::string utf16 = scratch_.File("utf16.txt");
  std::string wide;
  for (char c : std::string("P0041,V16,,,,\n")) wide += std::string{c, '\0'};
  apptest::WriteFile(utf16, wide);  // no byte-order mark: detection cannot tell
  const struct Case {
    const char* name;
    std::string file;
    int encoding;  // item of Cmb_Encoding
    bool quotes;
    std::string vendor;  // code page 874
    const char* read_as;
  } cases[] = {
      {"UTF-8 detected, quoted", utf8, 0, true, ui::Utf8ToCp874("ผข,1"), "UTF-8 (detected)"},
      {"UTF-8 detected, plain split", utf8, 0, false, ui::Utf8ToCp874("\"ผข"),
       "UTF-8 (detected)"},
      {"UTF-16LE chosen", utf16, 3, true, "V16", "UTF-16LE (chosen)"},
      {"code page 874 chosen for UTF-8 bytes", utf8, 1, true, "ผข,1",
       "code page 874 (chosen)"},
  };
  testing_support::ScriptedUi ui;
  TForm1 form;
  Open(form);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.Edit_IcFile->setText(QString::fromStdString(c.file));
    form.Cmb_Encoding->setCurrentIndex(c.encoding);
    form.Chk_Quotes->setChecked(c.quotes);
    TForm_Confirm* confirm = StartUntilConfirmation(form);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->Label_Encoding->text().toStdString(), c.read_as);
    EXPECT_EQ(confirm->Label_Quotes->text().startsWith(c.quotes ? "yes" : "no"), true);
    TForm_Summary* summary = ConfirmUntilSummary(form, confirm);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->summary().result.ic.changed, 1);
    EXPECT_TRUE(summary->CountsText().contains(QStringLiteral("encoding\t") +
                                                QString::fromUtf8(c.read_as) + "\t"))
        << summary->CountsText().toStdString();
    EXPECT_TRUE(summary->Label_Options->text().contains(c.quotes ? "Quoted fields: yes"
                                                                 : "Quoted fields: no"));
    EXPECT_EQ(summary->Label_IcFile->text().toStdString(),
              "IC: " + c.file + "  (read as " + c.read_as + ")");
    QTest::mouseClick(summary->cxButton1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));
    EXPECT_EQ(ProductVendor("P0041"), c.vendor);
  }
  QTest::mouseClick(form.cxButton2, Qt::LeftButton);
  EXPECT_TRUE(ui.Messages().empty());
}

// During a long run the window answers (a timer posted to it fires while the
// run is held in the middle of its file); the progress window shows the
// file and the lines; Cancel, closing the window or a signal stops the run
// after the line in progress, and every fileblock is sound afterwards.
TEST_F(TForm1Run, LongRunKeepsTheWindowAnsweringAndCancelStopsAfterTheLine) {
  constexpr long kHeldLine = 40;
  enum How { kCancel, kClosing, kSignal };
  for (const How how : {kCancel, kClosing, kSignal}) {
    const char* const tags[] = {"CANCEL", "CLOSE", "SIGNAL"};
    const std::string tag = tags[how];
    SCOPED_TRACE(tag);
    fs::remove_all(data_);
    fs::copy(demo_->File("demo/DATADEMO"), data_, fs::copy_options::recursive);
    const std::string ic = LongIcFile(3000, tag);
    testing_support::ScriptedUi ui;
    LineGate gate(kHeldLine);
    TForm1 form;
    QSignalSpy closed(&form, &TForm1::closed);
    form.set_line_observer([&gate](const LineResult& r) { gate(r); });
    Open(form);
    form.Edit_IcFile->setText(QString::fromStdString(ic));
    TForm_Confirm* confirm = StartUntilConfirmation(form);
    ASSERT_NE(confirm, nullptr);
    QSignalSpy finished(&form, &TForm1::runFinished);
    QTest::mouseClick(confirm->cxButton1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.held(); }, 60000));

    bool fired = false;
    bool running_then = false;
    QTimer::singleShot(0, &form, [&] {
      fired = true;
      running_then = form.running();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 60000));
    EXPECT_TRUE(running_then);
    TForm_Progress* progress = form.progress_window();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->Label_File->text().contains(QString::fromStdString(ic)));
    EXPECT_TRUE(progress->Label_Lines->text().endsWith(" of 3,000"))
        << progress->Label_Lines->text().toStdString();
    if (const char* png = std::getenv("CHGMST_PROGRESS_PNG")) progress->grab().save(QString::fromLocal8Bit(png));

    const filer::StopReason reason =
        how == kSignal ? filer::StopReason::kSignal : filer::StopReason::kCancel;
    if (how == kClosing) {
      form.close();
      EXPECT_TRUE(form.isVisible());  // closes once the run has ended
      EXPECT_TRUE(CompanyOpen());
    } else if (how == kCancel) {
      QTest::mouseClick(progress->cxButton1, Qt::LeftButton);
    } else {
      filer::RequestStop(filer::StopReason::kSignal);  // as the signal handler does
    }
    EXPECT_EQ(filer::StopRequested(), reason);
    if (how != kSignal) EXPECT_TRUE(progress->stopping());
    gate.Release();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(120000));
    TForm_Summary* summary = form.summary_window();
    ASSERT_NE(summary, nullptr);
    const RunResult& r = summary->summary().result;
    EXPECT_EQ(r.ic.read, kHeldLine);  // the line in progress, and not one more
    EXPECT_EQ(r.ic.changed, kHeldLine);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.stop_reason, reason);
    EXPECT_NE(summary->Label_Result->text().toStdString(), kMsgCompleted);
    EXPECT_EQ(form.progress_window(), nullptr);
    QTest::mouseClick(summary->cxButton1, Qt::LeftButton);
    if (how != kCancel) {
      // The window closes once the summary is closed; a signal ends with 23.
      ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 60000));
      EXPECT_EQ(form.exit_code(), how == kSignal ? kExitInterrupted : 0);
      filer::ClearStopRequest();
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));
      EXPECT_TRUE(form.isVisible());
      EXPECT_EQ(filer::StopRequested(), filer::StopReason::kNone);  // the next run starts afresh
      QTest::mouseClick(form.cxButton2, Qt::LeftButton);
    }
    EXPECT_FALSE(CompanyOpen());
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_EQ(ProductVendor("P0040"), tag + "39");
    EXPECT_NE(ProductVendor("P0041"), tag + "40");
    ExpectSoundFileblocks();
  }
}

// Preview works on the run's thread behind the progress window, as a run
// does: the window answers meanwhile, and Cancel, the close box or a signal
// stop it after the line in progress with nothing written. After Cancel the
// lines previewed so far are shown; after the others the window closes.
TEST_F(TForm1Run, PreviewRunsOnTheRunThreadAndStopsCleanly) {
  constexpr long kHeldLine = 40;
  enum How { kCancel, kClosing, kSignal };
  for (const How how : {kCancel, kClosing, kSignal}) {
    const char* const tags[] = {"CANCEL", "CLOSE", "SIGNAL"};
    SCOPED_TRACE(tags[how]);
    fs::remove_all(data_);
    fs::copy(demo_->File("demo/DATADEMO"), data_, fs::copy_options::recursive);
    const std::string ic = LongIcFile(3000, tags[how]);
    const std::string products = apptest::ReadFile(data_ + "/ICFILE01.DAT");
    testing_support::ScriptedUi ui;
    LineGate gate(kHeldLine);
    TForm1 form;
    QSignalSpy closed(&form, &TForm1::closed);
    form.set_line_observer([&gate](const LineResult& r) { gate(r); });
    bool shown = false;
    QString shown_summary, all_lines;
    form.set_preview_shower([&](QWidget& widget) {
      auto& p = static_cast<TForm_Preview&>(widget);
      shown = true;
      shown_summary = p.Label_Summary->text();
      all_lines = p.Cmb_Filter->itemText(0);
      EXPECT_EQ(apptest::ReadFile(data_ + "/ICFILE01.DAT"), products);
      return false;
    });
    Open(form);
    form.Edit_IcFile->setText(QString::fromStdString(ic));
    QTest::mouseClick(form.Btn_Preview, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.held(); }, 60000));

    bool fired = false;
    bool running_then = false;
    QTimer::singleShot(0, &form, [&] {
      fired = true;
      running_then = form.running();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 60000));
    EXPECT_TRUE(running_then);
    EXPECT_FALSE(form.cxButton1->isEnabled());
    EXPECT_FALSE(form.Btn_Preview->isEnabled());
    EXPECT_FALSE(form.Btn_Undo->isEnabled());
    const std::set<std::thread::id> threads = gate.threads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);  // not the GUI thread
    TForm_Progress* progress = form.progress_window();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->windowTitle(), "Preview...");
    EXPECT_TRUE(progress->Label_Lines->text().endsWith(" of 3,000"))
        << progress->Label_Lines->text().toStdString();

    if (how == kClosing) {
      form.close();
      EXPECT_TRUE(form.isVisible());  // closes once the preview has ended
    } else if (how == kCancel) {
      QTest::mouseClick(progress->cxButton1, Qt::LeftButton);
      EXPECT_TRUE(progress->stopping());
    } else {
      filer::RequestStop(filer::StopReason::kSignal);
    }
    gate.Release();
    if (how == kCancel) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 120000));
      EXPECT_EQ(all_lines, "All lines (40)");
      EXPECT_TRUE(shown_summary.contains("Stopped on request before the end"))
          << shown_summary.toStdString();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));
      EXPECT_TRUE(form.isVisible());
      EXPECT_EQ(form.progress_window(), nullptr);
      EXPECT_EQ(filer::StopRequested(), filer::StopReason::kNone);
      EXPECT_TRUE(form.Btn_Preview->isEnabled());
      QTest::mouseClick(form.cxButton2, Qt::LeftButton);
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 120000));
      EXPECT_FALSE(shown);
      EXPECT_EQ(form.exit_code(), how == kSignal ? kExitInterrupted : 0);
      filer::ClearStopRequest();
    }
    EXPECT_FALSE(CompanyOpen());
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_EQ(apptest::ReadFile(data_ + "/ICFILE01.DAT"), products);
    EXPECT_FALSE(fs::exists(data_ + "/CHGMSTUNDO"));  // nothing was changed
  }
}

// "Undo an import..." reads and checks its file, previews and undoes on the
// run's thread behind the progress window; Cancel stops the preview and the
// undo after the entry in progress, and the window stays.
TEST_F(TForm1Run, UndoAndItsPreviewRunOnTheRunThreadAndStopCleanly) {
  constexpr long kHeldEntry = 40;
  const std::string ic = LongIcFile(300, "UNDO");  // P0001..P0300, once each
  const std::string before_300 = ProductVendor("P0300");
  const std::string before_261 = ProductVendor("P0261");
  testing_support::ScriptedUi ui;
  TForm1 form;
  Open(form);
  form.Edit_IcFile->setText(QString::fromStdString(ic));
  TForm_Confirm* confirm = StartUntilConfirmation(form);
  ASSERT_NE(confirm, nullptr);
  TForm_Summary* summary = ConfirmUntilSummary(form, confirm);
  ASSERT_NE(summary, nullptr);
  ASSERT_EQ(summary->summary().result.ic.changed, 300);
  const std::string undo_file = summary->summary().result.undo_file;
  ASSERT_FALSE(undo_file.empty());
  QTest::mouseClick(summary->cxButton1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));

  // The undo's entries come last change first: the 40th is P0261's.
  LineGate preview_gate(kHeldEntry), undo_gate(kHeldEntry);
  form.set_undo_observer([&preview_gate, n = 0L](const UndoLine&) mutable { preview_gate.Arrive(++n); });
  form.set_undo_chooser([&] { return undo_file; });
  bool shown = false;
  QString shown_summary, all_lines;
  form.set_preview_shower([&](QWidget& widget) {
    auto& p = static_cast<TForm_Preview&>(widget);
    shown = true;
    shown_summary = p.Label_Summary->text();
    all_lines = p.Cmb_Filter->itemText(0);
    EXPECT_EQ(ProductVendor("P0300"), "UNDO299");  // nothing undone yet
    form.set_undo_observer([&undo_gate, n = 0L](const UndoLine&) mutable { undo_gate.Arrive(++n); });
    return true;  // "Undo now"
  });
  QTest::mouseClick(form.Btn_Undo, Qt::LeftButton);
  for (LineGate* gate : {&preview_gate, &undo_gate}) {
    const bool preview = gate == &preview_gate;
    SCOPED_TRACE(preview ? "undo preview" : "undo");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->held(); }, 60000));
    bool fired = false;
    QTimer::singleShot(0, &form, [&] { fired = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 60000));  // the window answers
    EXPECT_TRUE(form.running());
    const std::set<std::thread::id> threads = gate->threads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    TForm_Progress* progress = form.progress_window();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->windowTitle(), preview ? "Undo preview..." : "Undo...");
    EXPECT_TRUE(progress->Label_Lines->text().endsWith(" of 300"))
        << progress->Label_Lines->text().toStdString();
    QTest::mouseClick(progress->cxButton1, Qt::LeftButton);
    gate->Release();
    if (preview) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 120000));
      EXPECT_EQ(all_lines, "All lines (40)");
      EXPECT_TRUE(shown_summary.contains("40 records would get their values of before the run back"))
          << shown_summary.toStdString();
      EXPECT_TRUE(shown_summary.contains("Stopped on request before the end"));
    }
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 120000));
  ASSERT_FALSE(ui.Messages().empty());
  const std::string said = ui.Messages().back();
  EXPECT_NE(said.find("Restored: 40\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Stopped on request before the end"), std::string::npos) << said;
  EXPECT_NE(said.find("undo file: "), std::string::npos) << said;
  EXPECT_TRUE(form.isVisible());  // the window stays for the next run
  EXPECT_EQ(form.progress_window(), nullptr);
  EXPECT_EQ(filer::StopRequested(), filer::StopReason::kNone);
  EXPECT_TRUE(form.Btn_Undo->isEnabled());
  QTest::mouseClick(form.cxButton2, Qt::LeftButton);
  EXPECT_FALSE(CompanyOpen());
  EXPECT_EQ(form.exit_code(), 0);
  EXPECT_EQ(ProductVendor("P0300"), before_300);
  EXPECT_EQ(ProductVendor("P0261"), before_261);
  EXPECT_EQ(ProductVendor("P0260"), "UNDO259");  // the undo stopped before it
  ExpectSoundFileblocks();
}

// Another process holds the product file's lock: the progress window says
// so at once, naming the file and since when, and offers to stop; when the
// lock goes the run goes on by itself.
TEST_F(TForm1Run, LockWaitIsToldAtOnceAndOffersToStop) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Stop" : "the lock goes");
    fs::remove_all(data_);
    fs::copy(demo_->File("demo/DATADEMO"), data_, fs::copy_options::recursive);
    apptest::WriteFile(scratch_.File("ic.txt"), "P0041,WAITED,,,,\nP0042,WAITED,,,,\n");
    testing_support::ScriptedUi ui;
    TForm1 form;
    Open(form);
    form.Edit_IcFile->setText(QString::fromStdString(scratch_.File("ic.txt")));
    testing_support::ChildOptions in_data;
    in_data.cwd = data_;
    auto holder = std::make_unique<testing_support::ChildProcess>(
        ACCESS_LOCK_HOLDER, std::vector<std::string>{"ICFILE01", "fileblock"}, in_data);
    ASSERT_EQ(holder->ReadLine(), "locked");
    TForm_Confirm* confirm = StartUntilConfirmation(form);
    ASSERT_NE(confirm, nullptr);
    QSignalSpy finished(&form, &TForm1::runFinished);
    QTest::mouseClick(confirm->cxButton1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form.progress_window() && form.progress_window()->Panel_Lock->isVisible(); },
        60000));
    TForm_Progress* progress = form.progress_window();
    const QString notice = progress->Label_Lock->text();
    EXPECT_TRUE(notice.contains("ICFILE01.DAT")) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QRegularExpression("\\d\\d:\\d\\d:\\d\\d"))) << notice.toStdString();
    EXPECT_TRUE(progress->Btn_StopWaiting->isEnabled());
    if (const char* png = std::getenv("CHGMST_LOCK_PNG")) progress->grab().save(QString::fromLocal8Bit(png));
    if (stop) {
      QTest::mouseClick(progress->Btn_StopWaiting, Qt::LeftButton);
    } else {
      holder->WriteLine("release");
      EXPECT_EQ(holder->ReadLine(), "released");
    }
    ASSERT_TRUE(finished.count() == 1 || finished.wait(120000));
    holder.reset();
    TForm_Summary* summary = form.summary_window();
    ASSERT_NE(summary, nullptr);
    const RunResult& r = summary->summary().result;
    EXPECT_TRUE(ui.Questions().empty());  // no wait for the 901st attempt
    if (stop) {
      EXPECT_TRUE(r.stopped);
      EXPECT_EQ(r.stop_reason, filer::StopReason::kCancel);
      EXPECT_EQ(r.ic.read, 1);
      EXPECT_EQ(r.ic.changed, 0);
      EXPECT_EQ(r.ic.not_found, 0);
    } else {
      EXPECT_TRUE(r.completed());
      EXPECT_EQ(r.ic.changed, 2);
    }
    QTest::mouseClick(summary->cxButton1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));
    QTest::mouseClick(form.cxButton2, Qt::LeftButton);
    EXPECT_FALSE(CompanyOpen());
    EXPECT_EQ(ProductVendor("P0041") == "WAITED", !stop);
    ExpectSoundFileblocks();
  }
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
  form.Edit_IcFile->setText(QString::fromStdString(scratch_.File("ic.txt")));
  const std::string before = apptest::ReadFile(data_ + "/ICFILE01.DAT");
  for (const char* wrong : {"79461", " 79460", "79460 ", "7946", "x"}) {
    SCOPED_TRACE(wrong);
    isam::FaultOs os;
    os.UseVirtualClock();
    isam::ScopedOs installed(&os);
    ui.Clear();
    form.Edit_Code->clear();
    TypeText(form.Edit_Code, QString::fromUtf8(wrong));
    EXPECT_EQ(StartUntilConfirmation(form), nullptr);
    EXPECT_EQ(os.SleptMs(), 1000u);
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{kMsgWrongCode});
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(CompanyOpen());
    // Typed again: the field is emptied, Start waits for a code.
    EXPECT_TRUE(form.Edit_Code->text().isEmpty());
    EXPECT_FALSE(form.cxButton1->isEnabled());
    EXPECT_FALSE(form.Label_Reason->text().isEmpty());
    EXPECT_FALSE(form.code_accepted());
  }
  EXPECT_EQ(apptest::ReadFile(data_ + "/ICFILE01.DAT"), before);
  ui.Clear();
  form.Edit_Code->clear();
  TypeText(form.Edit_Code, "79460");
  TForm_Confirm* confirm = StartUntilConfirmation(form);
  ASSERT_NE(confirm, nullptr);
  TForm_Summary* summary = ConfirmUntilSummary(form, confirm);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->Label_Result->text().toStdString(), kMsgCompleted);
  EXPECT_TRUE(ui.Messages().empty());
  QTest::mouseClick(summary->cxButton1, Qt::LeftButton);
  QTest::mouseClick(form.cxButton2, Qt::LeftButton);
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
  TypeText(form.Edit_Code, "79460");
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
      {"no file named", "", "", false, kMsgNoFileNamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    isam::FaultOs os;
    isam::ScopedOs installed(&os);
    if (c.deny_open) os.FailNth(isam::OsCall::kOpen, 1, isam::kOsAccessDenied);
    ui.Clear();
    form.Edit_IcFile->setText(QString::fromStdString(c.ic));
    form.Edit_ArFile->setText(QString::fromStdString(c.ar));
    // No confirmation, no summary and no completion message.
    EXPECT_EQ(StartUntilConfirmation(form), nullptr);
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(form.summary_window(), nullptr);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(CompanyOpen());
  }
  EXPECT_EQ(apptest::ReadFile(data_ + "/ICFILE01.DAT"), before);
  ui.Clear();
  form.Edit_IcFile->setText("ic.txt");
  form.Edit_ArFile->setText("");
  TForm_Confirm* confirm = StartUntilConfirmation(form);
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->Label_IcFile->text(), QString::fromStdString(start + "/ic.txt  (1 line)"));
  TForm_Summary* summary = ConfirmUntilSummary(form, confirm);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->Label_Result->text().toStdString(), kMsgCompleted);
  EXPECT_TRUE(ui.Messages().empty());
  QTest::mouseClick(summary->cxButton1, Qt::LeftButton);
  QTest::mouseClick(form.cxButton2, Qt::LeftButton);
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
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) testing_support::SetEnv("QT_QPA_PLATFORM", "offscreen");
  // Settings and temporary folders of the test's own.
  apptest::ScratchDir home;
  testing_support::SetEnv("APPDATA", home.path().c_str());
  testing_support::SetEnv("TEMP", home.path().c_str());
  QApplication application(argc, argv);
  config::SettleFolders();
  config::ResetSettings();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
