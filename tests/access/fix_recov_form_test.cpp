// TForm_FixRecov driven with QTest under the offscreen platform.
#include "access/fix_recov_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/scratch.h"
#include "ui/program_end.h"

namespace filer {
namespace {

FixRecovQuestion SampleQuestion() {
  return {"ICFILE01.SAV", "100,000 byte(s)", "50,000 byte(s)"};
}

TEST(FixRecovFormTest, LayoutAndTexts) {
  TForm_FixRecov form;
  form.SetQuestion(SampleQuestion());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Attention!"));
  // The design size; a font that needs more room for the explanation than
  // Tahoma makes the form taller and moves what is below it down, but the
  // whole explanation is always shown.
  const int extra = form.height() - 345;
  EXPECT_GE(extra, 0);
  EXPECT_EQ(form.width(), 496);
  EXPECT_EQ(form.Label1->size(), QSize(429, 144 + extra));
  EXPECT_GE(form.Label1->height(), form.Label1->heightForWidth(429));
  EXPECT_EQ(form.font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(form.font().pixelSize(), 15);

  const struct {
    const char* name;
    QPoint position;
    QString text;
    bool bold;
  } labels[] = {
      {"Label1", {32, 20}, QString::fromUtf8(kFixRecovExplanation), false},
      {"Label2", {32, 184 + extra}, QString::fromUtf8("แฟ้มข้อมูลที่ตรวจพบ:"), false},
      {"Label4", {32, 208 + extra}, QString::fromUtf8("ขนาดของ .SAV หรือ .IX~:"), false},
      {"Label5", {32, 232 + extra}, QString::fromUtf8("ขนาดของ .DAT หรือ .IX:"), false},
      {"Label_FName", {240, 184 + extra}, QStringLiteral("ICFILE01.SAV"), true},
      {"Label_Sav", {240, 208 + extra}, QStringLiteral("100,000 byte(s)"), true},
      {"Label_Dat", {240, 232 + extra}, QStringLiteral("50,000 byte(s)"), true},
      {"Label3", {32, 268 + extra},
       QString::fromUtf8("ท่านต้องการเปลี่ยนแฟ้มชั่วคราวกลับมาเป็นแฟ้มข้อมูลปกติ?"), false},
  };
  for (const auto& l : labels) {
    auto* label = form.findChild<QLabel*>(QString::fromLatin1(l.name));
    ASSERT_NE(label, nullptr) << l.name;
    EXPECT_EQ(label->pos(), l.position) << l.name;
    EXPECT_EQ(label->text(), l.text) << l.name;
    EXPECT_EQ(label->font().bold(), l.bold) << l.name;
  }
  EXPECT_TRUE(form.Label1->wordWrap());
  EXPECT_TRUE(form.Label1->text().contains(QString::fromUtf8("\"แก้ไขแฟ้มข้อมูลที่เสียหาย\"")));

  EXPECT_EQ(form.Panel1->geometry(), QRect(173, 310 + extra, 150, 29));
  EXPECT_EQ(form.cxButton1->text(), QStringLiteral("&Yes"));
  EXPECT_EQ(form.cxButton2->text(), QStringLiteral("&No"));
  EXPECT_TRUE(form.cxButton1->isDefault());
  EXPECT_FALSE(form.cxButton2->isDefault());
}

// Runs `act` on the modal form that is about to open, once it has finished
// showing: its show handler processes events itself, and an answer given
// before the dialog's own loop runs would be lost.
void ActOnNextForm(const std::function<void(TForm_FixRecov&)>& act) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* form = qobject_cast<TForm_FixRecov*>(QApplication::activeModalWidget());
    if (form == nullptr || !form->isVisible() || QApplication::focusWidget() == nullptr) return;
    poll->stop();
    poll->deleteLater();
    act(*form);
    // A form that stays open fails the test instead of hanging it.
    QTimer::singleShot(0, form, [form] {
      if (form->isVisible()) {
        ADD_FAILURE() << "form still open";
        form->done(-1);
      }
    });
  });
  poll->start();
}

// Shows the form modally and runs `act` on it. Returns the result and
// whether the Yes button had the focus when the form came up.
int RunModal(TForm_FixRecov& form, const std::function<void(TForm_FixRecov&)>& act,
             bool* yes_focused) {
  ActOnNextForm([&](TForm_FixRecov& f) {
    *yes_focused = f.cxButton1->hasFocus();
    act(f);
  });
  return form.exec();
}

TEST(FixRecovFormTest, AnswersOfButtonsAndKeys) {
  const struct {
    const char* title;
    std::function<void(TForm_FixRecov&)> act;
    int result;
  } cases[] = {
      {"Yes button", [](TForm_FixRecov& f) { QTest::mouseClick(f.cxButton1, Qt::LeftButton); },
       QDialog::Accepted},
      {"No button", [](TForm_FixRecov& f) { QTest::mouseClick(f.cxButton2, Qt::LeftButton); },
       QDialog::Rejected},
      {"Enter presses Yes", [](TForm_FixRecov& f) { QTest::keyClick(&f, Qt::Key_Return); },
       QDialog::Accepted},
      {"Esc answers No", [](TForm_FixRecov& f) { QTest::keyClick(&f, Qt::Key_Escape); },
       QDialog::Rejected},
      {"closing the form answers No", [](TForm_FixRecov& f) { f.close(); }, QDialog::Rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TForm_FixRecov form;
    form.SetQuestion(SampleQuestion());
    bool yes_focused = false;
    EXPECT_EQ(RunModal(form, c.act, &yes_focused), c.result);
    EXPECT_TRUE(yes_focused);
  }
}

// The installed form is the question of the leftover check: Yes restores,
// No ends the program.
TEST(FixRecovFormTest, InstalledFormAnswersTheCheck) {
  InstallFixRecovForm();
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    testing_support::ScratchDir dir;
    dir.Enter();
    testing_support::WriteFile("ICFILE01.SAV", testing_support::Pattern(100000, 'S'));
    testing_support::WriteFile("ICFILE01.DAT", testing_support::Pattern(50000, 'D'));
    QString shown_name;
    ActOnNextForm([&](TForm_FixRecov& form) {
      shown_name = form.Label_FName->text();
      QTest::mouseClick(yes ? form.cxButton1 : form.cxButton2, Qt::LeftButton);
    });
    bool ended = false;
    try {
      CheckSavedDataFile("ICFILE01");
    } catch (const ui::ProgramEnd& end) {
      ended = true;
      EXPECT_EQ(end.exit_code, kExitLeftoversKept);
    }
    EXPECT_EQ(shown_name, QStringLiteral("ICFILE01.SAV"));
    EXPECT_EQ(ended, !yes);
    EXPECT_EQ(std::filesystem::exists("ICFILE01.SAV"), !yes);
    EXPECT_EQ(std::filesystem::file_size("ICFILE01.DAT"), yes ? 100000u : 50000u);
  }
  SetFixRecovPrompt(nullptr);
}

}  // namespace
}  // namespace filer

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) testing_support::SetEnv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
