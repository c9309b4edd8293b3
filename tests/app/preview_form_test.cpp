// The preview table in the window, under the offscreen platform: Preview
// shows what each line would change without changing a record, the table
// filters by outcome and saves what it shows (never into the company
// folder), and the real run starts from it; "Undo an import..." previews
// the undo and then gives the records back.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <filesystem>

#include <gtest/gtest.h>

#include "access/myfiler.h"
#include "app/chgmstmain.h"
#include "app/demo.h"
#include "app/preview_form.h"
#include "app/program.h"
#include "app/run_confirm_form.h"
#include "app_test_util.h"
#include "config/myconfig.h"
#include "datafiles/invfile.h"
#include "datafiles/text.h"
#include "index_reader.h"
#include "base/os.h"
#include "tests/support/scripted_ui.h"

namespace app {
namespace {

// A run started from the window asks for confirmation and runs on the
// window's own thread: answers Yes and waits until the run has ended.
void ConfirmAndFinish(TForm1& form) {
  if (!QTest::qWaitFor([&] { return form.confirm_window() != nullptr || !form.busy(); }, 60000)) {
    ADD_FAILURE() << "the window stayed busy";
    return;
  }
  TForm_Confirm* confirm = form.confirm_window();
  if (confirm == nullptr) return;
  QSignalSpy finished(&form, &TForm1::runFinished);
  QTest::mouseClick(confirm->cxButton1, Qt::LeftButton);
  if (finished.count() == 0 && !finished.wait(120000)) ADD_FAILURE() << "the run did not end";
}

namespace fs = std::filesystem;

// A cell of the preview's table as the view shows it.
QString Cell(TForm_Preview& p, int row, int column) {
  return p.Grid_Preview->model()->index(row, column).data().toString();
}

void TypeText(QWidget* w, const QString& text) {
  for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

class PreviewFormTest : public ::testing::Test {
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

  std::string Vendor(const std::string& code) { return apptest::ProductVendor(data_, code); }
  // A window on the company with the code typed and the files named.
  void Open(TForm1& form, const std::string& ic, const std::string& ar) {
    form.set_company_chooser([this] { return data_; });
    form.FormCreate();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Edit_IcFile->setText(QString::fromStdString(ic));
    form.Edit_ArFile->setText(QString::fromStdString(ar));
    TypeText(form.Edit_Code, "79460");
  }

  static apptest::ScratchDir* demo_;
  apptest::ScratchDir scratch_;
  std::string data_;
  std::string start_;
};
apptest::ScratchDir* PreviewFormTest::demo_ = nullptr;

TEST_F(PreviewFormTest, TheTableFiltersSavesAndStartsTheRealRun) {
  const std::string ic = scratch_.File("ic.txt"), ar = scratch_.File("ar.txt");
  apptest::WriteFile(ic, "P0041,NEWV,,12.5,,\nNOSUCH,V,,,,\nP0042,,,,,\n\n");
  apptest::WriteFile(ar, "C0001,2,S77\n");
  const std::string old_vendor = Vendor("P0041");
  testing_support::ScriptedUi ui;
  TForm1 form;
  Open(form, ic, ar);
  EXPECT_TRUE(form.Btn_Preview->isEnabled());
  const std::string records = apptest::ReadFile(data_ + "/ICFILE01.DAT");

  const std::string saved = scratch_.File("preview.txt");
  bool shown = false;
  form.set_preview_shower([&](QWidget& widget) -> bool {
    shown = true;
    auto& p = static_cast<TForm_Preview&>(widget);
    // Nothing was changed by the preview.
    EXPECT_EQ(apptest::ReadFile(data_ + "/ICFILE01.DAT"), records);
    EXPECT_EQ(Vendor("P0041"), old_vendor);
    // Every line: P0041's two fields, NOSUCH, P0042 (nothing to change),
    // the empty line, the customer's fields.
    const QStringList outcomes = [&] {
      QStringList out;
      for (int i = 0; i < p.Cmb_Filter->count(); ++i) out << p.Cmb_Filter->itemText(i);
      return out;
    }();
    EXPECT_EQ(outcomes.first(), "All lines (5)");
    // How each file was read, as chgmst-cli says it.
    EXPECT_TRUE(p.Label_Summary->text().contains("IC, read as UTF-8 (detected, ASCII only): 4 lines"))
        << p.Label_Summary->text().toStdString();
    EXPECT_TRUE(p.Label_Summary->text().contains("AR, read as UTF-8 (detected, ASCII only): 1 line,"));
    EXPECT_TRUE(p.Label_Notes->isHidden());  // nothing more to say
    EXPECT_TRUE(outcomes.contains("changed (2)")) << outcomes.join("|").toStdString();
    EXPECT_TRUE(outcomes.contains("code not found (1)")) << outcomes.join("|").toStdString();
    const int all_rows = p.Grid_Preview->model()->rowCount();
    EXPECT_GE(all_rows, 6);
    bool vendor_row = false;
    for (int r = 0; r < all_rows; ++r) {
      if (Cell(p, r, 2) == "P0041" && Cell(p, r, 5) == "vendor") {
        vendor_row = true;
        EXPECT_EQ(Cell(p, r, 6).toStdString(), old_vendor);
        EXPECT_EQ(Cell(p, r, 7), "NEWV");
      }
    }
    EXPECT_TRUE(vendor_row);

    // Filtered to the codes not found: one row.
    p.Cmb_Filter->setCurrentIndex(p.Cmb_Filter->findData(QStringLiteral("code not found")));
    EXPECT_EQ(p.Grid_Preview->model()->rowCount(), 1);
    if (p.Grid_Preview->model()->rowCount() > 0) EXPECT_EQ(Cell(p, 0, 2), "NOSUCH");

    // Saved as shown; a file in the company folder is refused.
    p.set_save_chooser([&] { return saved; });
    QTest::mouseClick(p.Btn_Save, Qt::LeftButton);
    const std::string text = apptest::ReadFile(saved);
    EXPECT_NE(text.find("file\tline\tcode\trecord\toutcome\tfield\told\tnew\tnote\n"), std::string::npos);
    EXPECT_NE(text.find("ic\t2\tNOSUCH\t\tcode not found"), std::string::npos) << text;
    EXPECT_EQ(text.find("P0041"), std::string::npos) << text;
    p.set_save_chooser([&] { return data_ + "/preview.txt"; });
    QTest::mouseClick(p.Btn_Save, Qt::LeftButton);
    EXPECT_FALSE(fs::exists(data_ + "/preview.txt"));
    EXPECT_NE(ui.Messages().back().find("lies in the company folder"), std::string::npos);

    // The real run from the preview.
    QTest::mouseClick(p.Btn_Start, Qt::LeftButton);
    return p.start_chosen();
  });
  QTest::mouseClick(form.Btn_Preview, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 60000));
  ConfirmAndFinish(form);
  EXPECT_EQ(Vendor("P0041"), "NEWV");
  EXPECT_EQ(form.exit_code(), 0);
  ASSERT_TRUE(fs::exists(data_ + "/CHGMSTUNDO"));
}

TEST_F(PreviewFormTest, UndoAnImportPreviewsThenGivesTheRecordsBack) {
  const std::string ic = scratch_.File("ic.txt");
  apptest::WriteFile(ic, "P0041,NEWV,,,,\nP0043,OTHER,,,,\n");
  const std::string records = apptest::ReadFile(data_ + "/ICFILE01.DAT");
  testing_support::ScriptedUi ui;
  {
    TForm1 form;
    Open(form, ic, "");
    QTest::mouseClick(form.cxButton1, Qt::LeftButton);
    ConfirmAndFinish(form);
    ASSERT_EQ(Vendor("P0041"), "NEWV");
  }
  std::string undo_file;
  for (const auto& e : fs::directory_iterator(data_ + "/CHGMSTUNDO")) undo_file = e.path().string();
  ASSERT_FALSE(undo_file.empty());

  TForm1 form;
  Open(form, "", "");
  form.set_undo_chooser([&] { return undo_file; });
  bool shown = false;
  form.set_preview_shower([&](QWidget& widget) -> bool {
    shown = true;
    auto& p = static_cast<TForm_Preview&>(widget);
    EXPECT_EQ(Vendor("P0041"), "NEWV");  // not yet
    EXPECT_EQ(p.Btn_Start->text(), "Undo now");
    EXPECT_EQ(p.Cmb_Filter->itemText(1), "restored (2)");
    EXPECT_EQ(Cell(p, 0, 2), "P0043");  // the last change first
    QTest::mouseClick(p.Btn_Start, Qt::LeftButton);
    return p.start_chosen();
  });
  QTest::mouseClick(form.Btn_Undo, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 60000));
  EXPECT_EQ(apptest::ReadFile(data_ + "/ICFILE01.DAT"), records);
  ASSERT_FALSE(ui.Messages().empty());
  EXPECT_NE(ui.Messages().back().find("Restored: 2"), std::string::npos) << ui.Messages().back();
  EXPECT_NE(ui.Messages().back().find("undo file: "), std::string::npos);
  EXPECT_EQ(form.exit_code(), 0);
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  apptest::ScratchDir home;
  setenv("APPDATA", home.path().c_str(), 1);
  setenv("TEMP", home.path().c_str(), 1);
  QApplication application(argc, argv);
  config::SettleFolders();
  config::ResetSettings();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
