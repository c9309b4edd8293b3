// The Qt dialogs, driven with QTest under the offscreen platform.
#include <cstdlib>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "config/myconfig.h"
#include "ui/dialogs.h"
#include "ui/qt/icons.h"
#include "ui/qt/prepare_form.h"
#include "ui/qt/qt_ui.h"
#include "ui/qt/zq_answer_yes.h"
#include "ui/qt/zq_display_message.h"
#include "ui/qt/zq_wait.h"

namespace ui {
namespace {

// Shows a message dialog as its function would, without the modal loop.
struct ShownMessage {
  // The form member is constructed before this body runs, so the kind and text set here can only
  // take effect when show() runs; the form must pick up these statics while it is being shown, not
  // when it is built.
  explicit ShownMessage(int kind, const QString& text) {
    TForm_DisplayMessage::message_kind = kind;
    TForm_DisplayMessage::message_text = text;
    form.show();
  }
  // A plain member, so each dialog is destroyed with its ShownMessage at the end of a loop
  // iteration or test scope, and no form outlives the case it was made for.
  TForm_DisplayMessage form;
};

// Works like ShownMessage for the yes/no form, and also makes the form the active window so that
// keyboard focus lands on one of its buttons; the focus and key tests read that button back
// through QApplication::focusWidget().
struct ShownQuestion {
  explicit ShownQuestion(int kind, const QString& text) {
    TForm_AskForYesNo::question_kind = kind;
    TForm_AskForYesNo::question_text = text;
    form.show();
    QApplication::setActiveWindow(&form);
  }
  TForm_AskForYesNo form;
};

// Kind 9 matches no known kind: the title falls back to "Information" while none of the three
// pictures is shown. Every kind must also stay on top and offer no close button.
TEST(MessageDialog, CaptionAndPicturePerKind) {
  const struct {
    int kind;
    const char* caption;
    bool i1, i2, i3;
  } cases[] = {
      {kInformation, "Information", true, false, false},
      {kError, "Error", false, true, false},
      {kWarning, "Warning", false, false, true},
      {9, "Information", false, false, false},
  };
  // Each iteration builds and destroys its own form, so the title, pictures and flags checked
  // belong to that kind alone.
  for (const auto& c : cases) {
    ShownMessage m(c.kind, "text");
    EXPECT_EQ(m.form.windowTitle(), c.caption) << c.kind;
    EXPECT_EQ(m.form.Image1->isVisible(), c.i1) << c.kind;
    EXPECT_EQ(m.form.Image2->isVisible(), c.i2) << c.kind;
    EXPECT_EQ(m.form.Image3->isVisible(), c.i3) << c.kind;
    EXPECT_EQ(m.form.Label1->text(), "text");
    EXPECT_TRUE(m.form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(m.form.windowFlags() & Qt::WindowCloseButtonHint);
  }
}

// Short text gives the minimum size of 198 by 88; longer text widens the form so that it is the
// label's width plus 88, and an 80-character line must therefore go past the minimum.
TEST(MessageDialog, WidthFollowsTheTextWithAMinimum) {
  ShownMessage shortest(kInformation, "x");
  EXPECT_EQ(shortest.form.width(), 198);
  EXPECT_EQ(shortest.form.height(), 88);
  // The OK button stays centred.
  const QPoint ok = shortest.form.cxButton1->mapTo(&shortest.form, QPoint(0, 0));
  // The button's left edge, mapped into form coordinates, plus half its width must equal half the
  // form width; both halves use integer division.
  EXPECT_EQ(ok.x() + shortest.form.cxButton1->width() / 2, 198 / 2);
  EXPECT_TRUE(shortest.form.cxButton1->isDefault());

  ShownMessage wide(kError, QString(80, QChar('W')));
  EXPECT_EQ(wide.form.width(), wide.form.Label1->width() + 88);
  EXPECT_GT(wide.form.width(), 198);
  const QPoint ok2 = wide.form.cxButton1->mapTo(&wide.form, QPoint(0, 0));
  // EXPECT_NEAR allows one pixel of difference, since halving an odd width rounds down.
  EXPECT_NEAR(ok2.x() + 33, wide.form.width() / 2, 1);

  // Several lines push the button below the text.
  ShownMessage tall(kError, "one\ntwo\nthree");
  // geometry().bottom() is the label's last pixel row, so Panel1 starting at a greater y means it
  // sits wholly below the three lines of text.
  const int label_bottom = tall.form.Label1->geometry().bottom();
  EXPECT_GT(tall.form.Panel1->y(), label_bottom);
}

TEST(MessageDialog, CtrlCCopiesTheTextCtrlShiftCDoesNot) {
  // Non-ASCII characters and digits together, so any lossy conversion on the way to the clipboard
  // would show up as a mismatch.
  const QString thai = QString::fromUtf8("\xE0\xB8\x81\xE0\xB9\x80\xE0\xB8\x87\xE0\xB8\xB4\xE0\xB8\x99 42");
  ShownMessage m(kInformation, thai);
  QGuiApplication::clipboard()->setText("before");
  // Ctrl+Shift+C, and below Ctrl+Alt+C, must leave the "before" text untouched: only Ctrl with no
  // other modifier copies.
  QTest::keyClick(&m.form, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  QTest::keyClick(&m.form, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  QTest::keyClick(&m.form, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), thai);
  EXPECT_TRUE(m.form.isVisible());  // copying leaves the dialog open
}

// Return and Escape both hide the message dialog; the form is made the active window first, as
// ShownQuestion does, before the key is sent.
TEST(MessageDialog, EnterAndEscClose) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    ShownMessage m(kWarning, "w");
    QApplication::setActiveWindow(&m.form);
    QTest::keyClick(&m.form, key);
    EXPECT_FALSE(m.form.isVisible()) << key;
  }
}

// The yes-default kind shows Image1 and makes Yes the default and focused button; the no-default
// kind shows Image2 and moves both to No. The size stays 200 by 92 for both kinds, and unlike the
// message dialog a close button is present.
TEST(QuestionDialog, PictureDefaultAndFocusPerKind) {
  const struct {
    int kind;
    bool yes_default;
  } cases[] = {{kQuestionYesDefault, true}, {kQuestionNoDefault, false}};
  for (const auto& c : cases) {
    ShownQuestion q(c.kind, "Go?");
    EXPECT_EQ(q.form.windowTitle(), "Confirm");
    EXPECT_EQ(q.form.Image1->isVisible(), c.yes_default);
    EXPECT_EQ(q.form.Image2->isVisible(), !c.yes_default);
    EXPECT_EQ(q.form.cxButton1->isDefault(), c.yes_default);
    EXPECT_EQ(q.form.cxButton2->isDefault(), !c.yes_default);
    EXPECT_EQ(QApplication::focusWidget(), c.yes_default ? q.form.cxButton1 : q.form.cxButton2);
    EXPECT_EQ(q.form.cxButton1->text(), "&Yes");
    EXPECT_EQ(q.form.cxButton2->text(), "&No");
    EXPECT_EQ(q.form.width(), 200);
    EXPECT_EQ(q.form.height(), 92);
    EXPECT_TRUE(q.form.windowFlags() & Qt::WindowCloseButtonHint);
  }
}

// Return answers with the default button, so its result depends on the kind; Escape rejects
// whichever button is the default.
TEST(QuestionDialog, KeysAndButtonsAnswer) {
  const struct {
    int kind;
    Qt::Key key;
    int result;
  } cases[] = {
      {kQuestionYesDefault, Qt::Key_Return, QDialog::Accepted},
      {kQuestionNoDefault, Qt::Key_Return, QDialog::Rejected},
      {kQuestionYesDefault, Qt::Key_Escape, QDialog::Rejected},
      {kQuestionNoDefault, Qt::Key_Escape, QDialog::Rejected},
  };
  for (const auto& c : cases) {
    ShownQuestion q(c.kind, "Go?");
    // The key goes to the focused button rather than to the form, matching what a user's keypress
    // would reach.
    QTest::keyClick(QApplication::focusWidget(), c.key);
    EXPECT_FALSE(q.form.isVisible());
    EXPECT_EQ(q.form.result(), c.result) << c.kind << " " << c.key;
  }
  {
    ShownQuestion q(kQuestionNoDefault, "Go?");
    // Clicking Yes accepts even when No is the default.
    QTest::mouseClick(q.form.cxButton1, Qt::LeftButton);
    EXPECT_EQ(q.form.result(), QDialog::Accepted);
  }
  {
    ShownQuestion q(kQuestionYesDefault, "Go?");
    // Closing the window counts as a rejection.
    q.form.close();  // the close box
    EXPECT_EQ(q.form.result(), QDialog::Rejected);
  }
}

// Answers the modal dialog that is about to open with a key, once it has
// finished showing (the show handler itself processes events).
void PressInNextModal(Qt::Key key, QString* seen_text = nullptr) {
  // AskYes and the other functions block in a modal loop, so only something that fires inside that
  // loop can answer them; this parentless timer polls every 5 ms from within it.
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, key, seen_text] {
    QWidget* w = QApplication::activeModalWidget();
    // The Label1 check skips modal widgets that are not one of these dialogs, and the focus check
    // waits until a button can receive the key.
    if (w == nullptr || !w->isVisible() || !w->findChild<QLabel*>("Label1") ||
        QApplication::focusWidget() == nullptr)
      return;
    // The timer is stopped before the click so that it answers only this one dialog; deleteLater
    // is used because this code runs inside the timer's own timeout slot.
    poll->stop();
    poll->deleteLater();
    // The label text is copied before the key press closes the dialog.
    if (seen_text) *seen_text = w->findChild<QLabel*>("Label1")->text();
    QTest::keyClick(QApplication::focusWidget(), key);
  });
  poll->start();
}

// Installs the real Qt backend so that the dialog functions open the actual forms. The captured
// text shows that AskYes adds "?" to "Continue", while "Overwrite." is kept as given.
TEST(QtBackend, FunctionsShowTheRealDialogs) {
  QtBackend qt;
  Backend* previous = SetBackend(&qt);
  QString seen;
  PressInNextModal(Qt::Key_Return, &seen);
  EXPECT_TRUE(AskYes(QuestionId::kCreateDirectory, "Continue"));
  EXPECT_EQ(seen, "Continue?");
  PressInNextModal(Qt::Key_Return, &seen);
  EXPECT_FALSE(AskNo(QuestionId::kNamesDiffer, "Overwrite."));
  EXPECT_EQ(seen, "Overwrite.");
  PressInNextModal(Qt::Key_Escape);
  // Escape on a yes-default question still answers No.
  EXPECT_FALSE(AskYes(QuestionId::kCreateDirectory, "Continue"));
  PressInNextModal(Qt::Key_Return, &seen);
  ShowError("broken");
  EXPECT_EQ(seen, "broken");
  // SetBackend returns the backend it replaced; putting it back leaves later tests with the
  // backend they had before.
  SetBackend(previous);
}

// ShowWait opens a frameless 185 by 40 window. A second ShowWait disposes of the first through
// deferred deletion.
TEST(WaitWindow, ShowAndClose) {
  QtBackend qt;
  Backend* previous = SetBackend(&qt);
  ShowWait();
  QPointer<TForm_Wait> first = CurrentWaitWindow();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->width(), 185);
  EXPECT_EQ(first->height(), 40);
  EXPECT_EQ(first->Panel1->text(), QString::fromUtf8("รอสักครู่..."));
  EXPECT_TRUE(first->windowFlags() & Qt::FramelessWindowHint);
  // A second ShowWait leaves no window behind.
  ShowWait();
  // Runs the pending deferred deletions now, so a window that was deleteLater'd is really gone and
  // its QPointer reads null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  QPointer<TForm_Wait> second = CurrentWaitWindow();
  CloseWait();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(second);
  EXPECT_EQ(CurrentWaitWindow(), nullptr);
  // With no wait window open, CloseWait must do nothing.
  CloseWait();  // nothing to close
  SetBackend(previous);
}

// The 301 by 151 size is odd in both directions, so the integer halving in the centring is
// exercised; vertically the frame sits 3 pixels above the exact centre.
TEST(PrepareForm, CentresOnTheScreen) {
  QWidget form;
  form.setObjectName("SomeForm");
  form.resize(301, 151);
  form.show();
  PrepareForm(&form);
  const QSize screen = form.screen()->size();
  const QRect frame = form.frameGeometry();
  EXPECT_EQ(frame.x(), screen.width() / 2 - frame.width() / 2);
  EXPECT_EQ(frame.y(), screen.height() / 2 - frame.height() / 2 - 3);
}

// With a custom font and look_and_feel 2, the form, its label and its grid, including the grid's
// header, take the custom font. The narrow class, set here to QPushButton, shrinks the button from
// (10,10,80,25) to (11,10,76,25). A form named "MainForm" keeps its fonts, its geometry and its
// position (5,7).
TEST(PrepareForm, CustomFontAndTheMainFormException) {
  config::Settings& s = config::settings();
  // config::settings() is shared by every test, so a copy is kept and restored at the end of this
  // test.
  const config::Settings saved = s;
  s.custom_font_name = "DejaVu Sans Mono";
  s.look_and_feel = 2;
  SetPrepareFormNarrowClass(&QPushButton::staticMetaObject);

  for (const char* name : {"SomeForm", "MainForm"}) {
    QWidget form;
    form.setObjectName(name);
    form.setFont(QFont("Tahoma"));
    auto* label = new QLabel("L", &form);
    label->setFont(QFont("Tahoma"));
    auto* grid = new QTableWidget(2, 2, &form);
    grid->setFont(QFont("Tahoma"));
    auto* button = new QPushButton("B", &form);
    button->setGeometry(10, 10, 80, 25);
    form.resize(200, 120);
    form.move(5, 7);
    PrepareForm(&form);
    const bool main = QString(name) == "MainForm";
    const QString want = main ? "Tahoma" : "DejaVu Sans Mono";
    EXPECT_EQ(form.font().family(), want) << name;
    EXPECT_EQ(label->font().family(), want) << name;
    EXPECT_EQ(grid->font().family(), want) << name;
    EXPECT_EQ(grid->horizontalHeader()->font().family(), want) << name;
    EXPECT_EQ(button->geometry(), main ? QRect(10, 10, 80, 25) : QRect(11, 10, 76, 25)) << name;
    if (main) {
      EXPECT_EQ(form.pos(), QPoint(5, 7));
    }
  }

  // LOOKANDFEEL=0 narrows nothing; an empty font name changes no font.
  s.custom_font_name.clear();
  s.look_and_feel = 0;
  QWidget form;
  form.setObjectName("Other");
  form.setFont(QFont("Tahoma"));
  auto* button = new QPushButton("B", &form);
  button->setGeometry(10, 10, 80, 25);
  PrepareForm(&form);
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(button->geometry(), QRect(10, 10, 80, 25));
  // Clears the narrow class so that later tests' buttons are not narrowed.
  SetPrepareFormNarrowClass(nullptr);
  s = saved;
}

// Each icon must be 32 by 32 with a transparent corner and a painted centre, and the inner loop
// compares it with every earlier icon, so all four must differ pairwise.
TEST(Icons, FourDistinctPictures) {
  QImage images[4];
  const DialogIcon kinds[] = {DialogIcon::kInformation, DialogIcon::kError, DialogIcon::kWarning,
                              DialogIcon::kQuestion};
  for (int i = 0; i < 4; ++i) {
    images[i] = DrawDialogIcon(kinds[i]).toImage();
    EXPECT_EQ(images[i].size(), QSize(32, 32));
    // Transparent corners, painted middle.
    EXPECT_EQ(qAlpha(images[i].pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(images[i].pixel(16, 16)), 0);
    for (int j = 0; j < i; ++j) EXPECT_NE(images[i], images[j]) << i << " " << j;
  }
  // Red disc for the error, yellow triangle for the warning.
  const QColor error(images[1].pixel(6, 16));
  EXPECT_GT(error.red(), 150);
  EXPECT_LT(error.green(), 80);
  const QColor warning(images[2].pixel(16, 27));
  EXPECT_GT(warning.red(), 200);
  EXPECT_GT(warning.green(), 150);
  EXPECT_LT(warning.blue(), 80);
}

// Renders each dialog; with CHGMST_DUMP_FORMS set to a folder, saves the
// pictures there for a look.
TEST(Forms, RenderOffscreen) {
  const char* dump = std::getenv("CHGMST_DUMP_FORMS");
  const QString thai = QString::fromUtf8("ไม่สามารถเปิดแฟ้มข้อมูลนี้ได้ เนื่องจากเป็นคนละเวอร์ชั่นกัน");
  int n = 0;
  // n is incremented before it is used, so the pictures are saved as form1.png, form2.png and so
  // on, in the order the dialogs are rendered.
  auto save = [&](QWidget& w) {
    const QPixmap shot = w.grab();
    EXPECT_FALSE(shot.isNull());
    if (dump) shot.save(QString("%1/form%2.png").arg(dump).arg(++n));
  };
  for (int kind : {kInformation, kError, kWarning}) {
    ShownMessage m(kind, thai);
    save(m.form);
  }
  for (int kind : {kQuestionYesDefault, kQuestionNoDefault}) {
    ShownQuestion q(kind, thai + "?");
    save(q.form);
  }
  // The wait window is grabbed like the dialogs, then closed so that none is left behind.
  ShowWaitWindow();
  save(*CurrentWaitWindow());
  CloseWaitWindow();
}

}  // namespace
}  // namespace ui

int main(int argc, char** argv) {
  // The offscreen platform is chosen only when QT_QPA_PLATFORM is unset, so a platform the caller
  // has set wins. The QApplication has to exist before any test creates a widget.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
