#include "app/chgmstmain.h"

#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QToolButton>

#include <algorithm>
#include <exception>
#include <memory>
#include <tuple>

#include "access/myfiler.h"
#include "access/run_control.h"
#include "app/before_run.h"
#include "app/preview_form.h"
#include "app/program.h"
#include "app/run_progress_form.h"
#include "app/run_report.h"
#include "app/run_summary_form.h"
#include "app/run_thread.h"
#include "company/zq_open_company.h"
#include "config/myconfig.h"
#include "base/cp874.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"

namespace app {

const char kOpenDialogFilter[] = "*.txt; *.csv|*.txt;*.csv|*.*|*.*";
const char kMsgNoFileNamed[] = "ยังไม่ได้ระบุแฟ้มข้อความสำหรับ IC หรือ AR";

namespace {

// Why Start is disabled, or what the window waits for.
const char kReasonNoCode[] = "ใส่ Secure Code แล้วกด Start";
const char kReasonChecking[] = "กำลังตรวจสอบ Secure Code และแฟ้มข้อความ...";
const char kReasonCheckingUndo[] = "กำลังตรวจสอบ Secure Code และแฟ้ม undo...";
const char kReasonConfirming[] = "รอการยืนยันก่อนเริ่มแก้ไขข้อมูล";
const char kReasonRunning[] = "กำลังแก้ไขข้อมูล... (Cancel ในหน้าต่างแสดงความคืบหน้าเพื่อหยุด)";
const char kReasonSummary[] = "ปิดหน้าต่างสรุปผลก่อนเริ่มครั้งต่อไป";
const char kReasonPreviewing[] = "ปิดหน้าต่าง Preview ก่อนเริ่มครั้งต่อไป";
const char kReasonClosing[] = "กำลังปิดแฟ้มข้อมูล...";
const char kReasonReady[] = "พร้อมทำงาน: เลือกแฟ้มข้อความแล้วกด Start";

const char* const kDelimiterNames[] = {"Comma (,)", "Pipe (|)", "Semi-Colon (;)", "Tab"};

// Hints of the two file fields; the part before "|" is the short hint.
const char kIcHint[] =
    "รหัสสินค้า,รหัสผู้ขาย,รหัสสินค้าของผู้ขาย,ราคาขาย A, ราคาขาย B, ราคาขาย C";
const char kArHint[] =
    "รหัสลูกค้า,ประเภทลูกค้า,รหัสพนักงานขาย|รหัสลูกค้า,ประเภทลูกค้า,รหัสพนักงานขาย";

const char kEncodingHint[] =
    "How the text files are read. Detect: a byte-order mark decides, else a file of\n"
    "valid UTF-8 is UTF-8 and any other is code page 874. Choose one when the\n"
    "preview shows the Thai text wrong.";
const char kQuotesHint[] =
    "On: a field in double quotes may hold the delimiter, and a doubled quote in it\n"
    "is one quote, as spreadsheets write CSV. Off: every delimiter ends a field.";

QString ShortHint(const char* hint) {
  const QString all = QString::fromUtf8(hint);
  const int bar = all.indexOf(QLatin1Char('|'));
  return bar < 0 ? all : all.left(bar);
}

std::string NativeName(const QString& text) { return QFile::encodeName(text).toStdString(); }

std::string DefaultCompanyChooser() {
  // Created for one use and freed, also when choosing raised an error.
  auto dialog = std::make_unique<company::TForm_OpenCompany>();
  dialog->set_no_auto_select(true);
  const bool chosen = dialog->ChooseCompany();
  return chosen ? config::chosen().directory : std::string();
}

}  // namespace

QStringList QtNameFilters(const QString& filter) {
  // Pairs of description and patterns separated by "|"; patterns by ";".
  QStringList out;
  const QStringList parts = filter.split(QLatin1Char('|'));
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
    }
    out << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
               QLatin1Char(')');
  }
  return out;
}

ButtonEdit::ButtonEdit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  edit_ = new QLineEdit(this);
  button_ = new QToolButton(this);
  button_->setText(QStringLiteral("..."));
  button_->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(edit_);
  layout->addWidget(button_);
  setFocusProxy(edit_);
  connect(button_, &QToolButton::clicked, this, [this] { emit buttonClicked(this); });
}

QString ButtonEdit::text() const { return edit_->text(); }
void ButtonEdit::setText(const QString& text) { edit_->setText(text); }

// What the run's thread found when Start or Preview was pressed.
struct TForm1::Prepared {
  Purpose purpose = Purpose::kRun;
  bool code_configured = true;
  bool code_ok = false;
  bool files_ok = false;  // every file named can be opened (else reported)
  int ic_error = 0;       // an OS error met while the lines were counted
  int ar_error = 0;
  RunPlan plan;
};

namespace {

// Hands the run's progress and lock waits to the window, from the run's
// thread (queued: the run does not wait for the window to paint).
class WindowWatch : public RunWatch {
 public:
  explicit WindowWatch(TForm1* form, std::function<void(const RunProgress&)> progress,
                       std::function<void(const filer::LockWait&)> lock)
      : form_(form), progress_(std::move(progress)), lock_(std::move(lock)) {}
  void Progress(const RunProgress& p) override {
    QMetaObject::invokeMethod(form_, [f = progress_, p] { f(p); }, Qt::QueuedConnection);
  }
  void LockWait(const filer::LockWait& w) override {
    QMetaObject::invokeMethod(form_, [f = lock_, w] { f(w); }, Qt::QueuedConnection);
  }

 private:
  TForm1* form_;
  std::function<void(const RunProgress&)> progress_;
  std::function<void(const filer::LockWait&)> lock_;
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Change Master"));
  // Single border with the system menu and the minimise box only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  setFont(font);
  setFixedSize(552, 242);

  Label1 = new QLabel(QStringLiteral("*** WARNING: FOR TECHNICAL SUPPORT ONLY! ***"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont bold = font;
  bold.setBold(true);
  Label1->setFont(bold);
  Label1->setStyleSheet(QStringLiteral("color: red;"));
  Label1->setGeometry(16, 8, 400, 20);

  label_company = new QLabel(QStringLiteral("Company:"), this);
  label_company->setGeometry(16, 34, 118, 22);
  Label_Company = new QLabel(this);
  Label_Company->setObjectName(QStringLiteral("Label_Company"));
  Label_Company->setTextFormat(Qt::PlainText);
  Label_Company->setFont(bold);
  Label_Company->setGeometry(136, 34, 400, 22);

  cxLabel4 = new QLabel(QStringLiteral("Comma Seperate:"), this);
  cxLabel4->setObjectName(QStringLiteral("cxLabel4"));
  cxLabel4->setGeometry(16, 66, 118, 21);
  Cmb_Delimiter = new QComboBox(this);
  Cmb_Delimiter->setObjectName(QStringLiteral("Cmb_Delimiter"));
  for (const char* item : kDelimiterNames) Cmb_Delimiter->addItem(QString::fromLatin1(item));
  Cmb_Delimiter->setCurrentIndex(0);
  Cmb_Delimiter->setEditable(false);
  Cmb_Delimiter->setGeometry(136, 64, 126, 21);
  cxLabel4->setBuddy(Cmb_Delimiter);

  label_code = new QLabel(QStringLiteral("Secure Code:"), this);
  label_code->setGeometry(286, 66, 96, 21);
  Edit_Code = new QLineEdit(this);
  Edit_Code->setObjectName(QStringLiteral("Edit_Code"));
  Edit_Code->setEchoMode(QLineEdit::Password);  // a secret: shown masked
  Edit_Code->setGeometry(384, 64, 69, 21);
  label_code->setBuddy(Edit_Code);

  label_ic = new QLabel(QStringLiteral("Text file for IC:"), this);
  label_ic->setGeometry(16, 96, 118, 21);
  Edit_IcFile = new ButtonEdit(this);
  Edit_IcFile->setObjectName(QStringLiteral("Edit_IcFile"));
  Edit_IcFile->setGeometry(136, 94, 400, 21);
  Edit_IcFile->setToolTip(ShortHint(kIcHint));
  label_ic->setBuddy(Edit_IcFile->edit());

  label_ar = new QLabel(QStringLiteral("Text file for AR:"), this);
  label_ar->setGeometry(16, 124, 118, 21);
  Edit_ArFile = new ButtonEdit(this);
  Edit_ArFile->setObjectName(QStringLiteral("Edit_ArFile"));
  Edit_ArFile->setGeometry(136, 122, 400, 21);
  Edit_ArFile->setToolTip(ShortHint(kArHint));
  label_ar->setBuddy(Edit_ArFile->edit());

  label_encoding = new QLabel(QStringLiteral("Encoding:"), this);
  label_encoding->setGeometry(16, 152, 118, 21);
  Cmb_Encoding = new QComboBox(this);
  Cmb_Encoding->setObjectName(QStringLiteral("Cmb_Encoding"));
  for (const EncodingChoice& c : kEncodingChoices)
    Cmb_Encoding->addItem(QString::fromUtf8(c.label), static_cast<int>(c.encoding));
  Cmb_Encoding->setCurrentIndex(0);
  Cmb_Encoding->setGeometry(136, 150, 170, 21);
  Cmb_Encoding->setToolTip(QString::fromUtf8(kEncodingHint));
  label_encoding->setBuddy(Cmb_Encoding);
  Chk_Quotes = new QCheckBox(QStringLiteral("Quoted fields (CSV)"), this);
  Chk_Quotes->setObjectName(QStringLiteral("Chk_Quotes"));
  Chk_Quotes->setChecked(true);
  Chk_Quotes->setGeometry(322, 150, 214, 21);
  Chk_Quotes->setToolTip(QString::fromUtf8(kQuotesHint));

  Label_Reason = new QLabel(this);
  Label_Reason->setObjectName(QStringLiteral("Label_Reason"));
  Label_Reason->setGeometry(16, 178, 520, 22);
  Label_Reason->setStyleSheet(QStringLiteral("color: #505050;"));

  cxButton1 = new QPushButton(QStringLiteral("Start"), this);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  cxButton1->setGeometry(196, 206, 75, 26);
  cxButton1->setEnabled(false);
  // Enter starts a run only when Start itself has the focus, never from a
  // field: a run changes the company's data.
  cxButton1->setDefault(false);
  cxButton1->setAutoDefault(false);
  cxButton2 = new QPushButton(QStringLiteral("Exit"), this);
  cxButton2->setObjectName(QStringLiteral("cxButton2"));
  cxButton2->setGeometry(281, 206, 75, 26);
  cxButton2->setAutoDefault(false);
  Btn_Preview = new QPushButton(QStringLiteral("Preview"), this);
  Btn_Preview->setObjectName(QStringLiteral("Btn_Preview"));
  Btn_Preview->setGeometry(111, 206, 75, 26);
  Btn_Preview->setEnabled(false);
  Btn_Preview->setAutoDefault(false);
  Btn_Undo = new QPushButton(QStringLiteral("Undo an import…"), this);
  Btn_Undo->setObjectName(QStringLiteral("Btn_Undo"));
  Btn_Undo->setGeometry(366, 206, 116, 26);
  Btn_Undo->setEnabled(false);
  Btn_Undo->setAutoDefault(false);

  Label3 = new QLabel(QStringLiteral("V 2.00"), this);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setGeometry(496, 220, 50, 18);

  PlaceControls();

  setTabOrder(Cmb_Delimiter, Edit_Code);
  setTabOrder(Edit_Code, Edit_IcFile->edit());
  setTabOrder(Edit_IcFile->edit(), Edit_ArFile->edit());
  setTabOrder(Edit_ArFile->edit(), Cmb_Encoding);
  setTabOrder(Cmb_Encoding, Chk_Quotes);
  setTabOrder(Chk_Quotes, cxButton1);
  setTabOrder(cxButton1, cxButton2);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setNameFilters(QtNameFilters(QString::fromUtf8(kOpenDialogFilter)));
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
  OpenDialog1->setSizeGripEnabled(true);

  connect(Edit_Code, &QLineEdit::textChanged, this, [this] { Edit_CodeChange(); });
  connect(Edit_IcFile, &ButtonEdit::buttonClicked, this,
          [this](ButtonEdit* s) { Edit_FileButtonClick(s); });
  connect(Edit_ArFile, &ButtonEdit::buttonClicked, this,
          [this](ButtonEdit* s) { Edit_FileButtonClick(s); });
  cxButton1->installEventFilter(this);
  cxButton2->installEventFilter(this);
  connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });
  connect(cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });
  connect(Btn_Preview, &QPushButton::clicked, this, [this] { Btn_PreviewClick(); });
  connect(Btn_Undo, &QPushButton::clicked, this, [this] { Btn_UndoClick(); });

  choose_company_ = &DefaultCompanyChooser;
  worker_ = std::make_unique<RunThread>();
  // The lock question's No and a change that stopped the run ask, on the
  // run's thread, for the window to close: it does once the run has ended.
  filer::SetCloseRequestHandler([this] {
    QMetaObject::invokeMethod(this, [this] { OnCloseRequested(); }, Qt::QueuedConnection);
  });
  UpdateStart();

  // Centred on the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void TForm1::PlaceControls() {
  // The designed places, moved where this machine's font needs more room
  // than Tahoma's (its stand-ins are wider): the fields start after the
  // widest caption, and the buttons are as wide as their texts.
  int caption = 0;
  for (QLabel* l : {label_company, cxLabel4, label_ic, label_ar, label_encoding})
    caption = std::max(caption, l->fontMetrics().horizontalAdvance(l->text()));
  const int x = std::max(136, 16 + caption + 8);
  const int right = width() - 16;
  for (QLabel* l : {label_company, cxLabel4, label_ic, label_ar, label_encoding})
    l->resize(x - 18, l->height());
  Label_Company->setGeometry(x, 34, right - x, 22);
  Cmb_Delimiter->move(x, 64);
  const int code_x = std::max(286, x + Cmb_Delimiter->width() + 16);
  const int code_caption = label_code->fontMetrics().horizontalAdvance(label_code->text()) + 6;
  label_code->setGeometry(code_x, 66, code_caption, 21);
  Edit_Code->move(std::max(384, code_x + code_caption), 64);
  Edit_IcFile->setGeometry(x, 94, right - x, 21);
  Edit_ArFile->setGeometry(x, 122, right - x, 21);
  Cmb_Encoding->move(x, 150);
  const int quotes_x = x + Cmb_Encoding->width() + 16;
  Chk_Quotes->setGeometry(quotes_x, 150, right - quotes_x, 21);

  const int version = Label3->fontMetrics().horizontalAdvance(Label3->text()) + 4;
  Label3->setGeometry(width() - 6 - version, 220, version, 18);
  Label3->setAlignment(Qt::AlignRight | Qt::AlignBottom);
  QPushButton* const row[] = {Btn_Preview, cxButton1, cxButton2, Btn_Undo};
  int total = 0;
  for (QPushButton* b : row) {
    b->resize(std::max(b->width(), b->sizeHint().width()), b->height());
    total += b->width();
  }
  total += 10 * 3;
  // Centred below the fields, clear of the version.
  int bx = std::min((width() - total) / 2 + 20, Label3->x() - 8 - total);
  for (QPushButton* b : row) {
    b->move(bx, 206);
    bx += b->width() + 10;
  }
}

TForm1::~TForm1() {
  destroying_ = true;
  delete confirm_.data();
  delete summary_.data();
  delete progress_.data();
  if (state_ == State::kRunning) filer::RequestStop(filer::StopReason::kCancel);
  // Tasks still queued (a run being stopped) may ask the GUI thread for a
  // message: wait for them in an event loop rather than block in the join.
  RunAndWait([] {});
  // A window that goes without having been closed still closes the files.
  if (company_open_ && !closed_) {
    try {
      FormClose();
    } catch (...) {
    }
  }
  worker_.reset();
  filer::SetCloseRequestHandler(nullptr);
}

void TForm1::RunAndWait(const std::function<void()>& task) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  worker_->Post([&] {
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    // The last touch of this frame from the run's thread: `done` is set on
    // the GUI thread, so the frame outlives every use of it.
    QMetaObject::invokeMethod(&loop, [&] {
      done = true;
      loop.quit();
    }, Qt::QueuedConnection);
  });
  while (!done) loop.exec();
  if (error) std::rethrow_exception(error);
}

void TForm1::FormCreate() {
  std::string directory;
  try {
    directory = choose_company_ ? choose_company_() : std::string();
  } catch (const ui::ProgramEnd&) {
    throw;
  } catch (const std::exception&) {
    directory.clear();
  }
  if (SignalStopRequested()) ui::EndProgram(kExitInterrupted);
  if (SignalStopRequested()) ui::EndProgram(kExitInterrupted);
  if (directory.empty()) ui::EndProgram(kExitCompleted);
  setWindowTitle(QString::fromLocal8Bit(directory.c_str()));
  std::string name;
  creating_ = true;
  struct Created {
    bool& flag;
    ~Created() { flag = false; }
  } created{creating_};
  RunAndWait([&] {
    StartCompany(directory);
    name = CompanyName();
  });
  directory_ = directory;
  company_name_ = QString::fromStdString(name);
  company_open_ = true;
  ShowCompanyName();
  UpdateStart();
}

void TForm1::ShowCompanyName() {
  const QString text = company_name_.isEmpty() ? QStringLiteral("-") : company_name_;
  Label_Company->setText(
      Label_Company->fontMetrics().elidedText(text, Qt::ElideRight, Label_Company->width()));
  Label_Company->setToolTip(text + QStringLiteral("\n") +
                            QString::fromLocal8Bit(directory_.c_str()));
}

void TForm1::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) {
    worker_->Post([] { filer::SetMainWindowShown(true); });
    FormShow();
  }
}

void TForm1::FormShow() { Edit_Code->setFocus(); }

void TForm1::SetState(State state) {
  state_ = state;
  const bool ready = state == State::kReady;
  Cmb_Delimiter->setEnabled(ready);
  Edit_Code->setEnabled(ready && !code_accepted_);
  Edit_IcFile->setEnabled(ready);
  Edit_ArFile->setEnabled(ready);
  Cmb_Encoding->setEnabled(ready);
  Chk_Quotes->setEnabled(ready);
  setCursor(state == State::kChecking || state == State::kClosing ? Qt::BusyCursor
                                                                   : Qt::ArrowCursor);
  UpdateStart();
}

void TForm1::UpdateStart() {
  const char* reason = nullptr;
  switch (state_) {
    case State::kReady:
      if (!code_accepted_ && Edit_Code->text().isEmpty()) reason = kReasonNoCode;
      break;
    case State::kChecking: reason = checking_undo_ ? kReasonCheckingUndo : kReasonChecking; break;
    case State::kConfirming: reason = kReasonConfirming; break;
    case State::kRunning: reason = kReasonRunning; break;
    case State::kSummary: reason = kReasonSummary; break;
    case State::kPreviewing: reason = kReasonPreviewing; break;
    case State::kClosing: reason = kReasonClosing; break;
  }
  cxButton1->setEnabled(reason == nullptr && !closed_);
  // A preview and an undo are runs too: they follow Start's rule.
  if (Btn_Preview) Btn_Preview->setEnabled(cxButton1->isEnabled());
  if (Btn_Undo) Btn_Undo->setEnabled(cxButton1->isEnabled());
  if (reason == nullptr && code_accepted_) reason = kReasonReady;
  Label_Reason->setText(reason ? QString::fromUtf8(reason) : QString());
}

TextOptions TForm1::text_options() const {
  TextOptions text;
  const QVariant chosen = Cmb_Encoding->currentData();
  if (chosen.isValid()) text.encoding = static_cast<TextEncoding>(chosen.toInt());
  text.quotes = Chk_Quotes->isChecked();
  return text;
}

void TForm1::Edit_CodeChange() {
  // The code is checked when Start is pressed; until then an empty field
  // is the only reason to keep Start disabled.
  UpdateStart();
}

void TForm1::Edit_FileButtonClick(ButtonEdit* sender) {
  if (OpenDialog1->exec() != QDialog::Accepted) return;
  const QStringList files = OpenDialog1->selectedFiles();
  if (!files.isEmpty()) sender->setText(files.first());
}

void TForm1::cxButton1Click() { Prepare(Purpose::kRun); }

bool TForm1::CodeOk(bool check, const std::string& code, bool* configured) {
  *configured = config::AccessCodeConfigured();
  // Exactly the configured code: no trimming, case-sensitive.
  return !check || config::TryAccessCode(code);
}

bool TForm1::TakeCodeResult(bool ok, bool configured) {
  if (!ok) {
    ui::ShowError(configured ? kMsgWrongCode : kMsgCodeNotConfigured);
    Edit_Code->clear();
    Edit_Code->setFocus();
    return false;
  }
  if (!code_accepted_) {
    code_accepted_ = true;
    SetState(state_);
  }
  return true;
}

void TForm1::Prepare(Purpose purpose) {
  // Without a company (only before FormCreate) there is nothing to run.
  QPushButton* pressed = purpose == Purpose::kRun ? cxButton1 : Btn_Preview;
  if (state_ != State::kReady || closed_ || !company_open_ || !pressed->isEnabled()) return;
  field_delimiter_ = DelimiterForItem(Cmb_Delimiter->currentIndex(), field_delimiter_);
  ic_file_name_ = NativeName(Edit_IcFile->text());
  ar_file_name_ = NativeName(Edit_ArFile->text());
  const bool check_code = !code_accepted_;
  const std::string code = ui::Utf8ToCp874(Edit_Code->text().toStdString());
  Prepared seed;
  seed.purpose = purpose;
  seed.plan.directory = directory_;
  seed.plan.delimiter = field_delimiter_;
  const int item = Cmb_Delimiter->currentIndex();
  seed.plan.delimiter_name = item >= 0 && item < 4 ? kDelimiterNames[item] : "";
  seed.plan.text = text_options();
  SetState(State::kChecking);
  // On the run's thread: the code check waits a second after a wrong code,
  // and the configuration, the company and the files are the run's.
  worker_->Post([this, seed, check_code, code, ic = ic_file_name_, ar = ar_file_name_]() mutable {
    Prepared p = std::move(seed);
    try {
      p.code_ok = CodeOk(check_code, code, &p.code_configured);
      if (p.code_ok) {
        p.plan.company_name = CompanyName();
        // Relative names from the start folder, as chgmst-cli takes them.
        p.plan.ic_file = ImportFilePath(ic);
        p.plan.ar_file = ImportFilePath(ar);
        // A file that cannot be read is reported (one message each) before
        // anything is changed.
        p.files_ok = CheckImportFiles(p.plan.ic_file, p.plan.ar_file);
        for (auto [file, lines, bytes, error, text] :
             {std::tuple{&p.plan.ic_file, &p.plan.ic_lines, &p.plan.ic_bytes, &p.ic_error,
                         &p.plan.ic_text},
              std::tuple{&p.plan.ar_file, &p.plan.ar_lines, &p.plan.ar_bytes, &p.ar_error,
                         &p.plan.ar_text}}) {
          if (!p.files_ok || file->empty()) continue;
          const ImportFileLines count = CountImportLines(*file, p.plan.text);
          *lines = count.lines;
          *bytes = count.bytes;
          *error = count.error;
          *text = count.text;
        }
      }
    } catch (const std::exception&) {
      p.code_ok = false;
    }
    QMetaObject::invokeMethod(this, [this, p] { OnPrepared(p); }, Qt::QueuedConnection);
  });
}

void TForm1::OnPrepared(const Prepared& p) {
  if (destroying_) return;
  SetState(State::kReady);
  if (close_after_run_) {
    close();
    return;
  }
  if (!TakeCodeResult(p.code_ok, p.code_configured)) return;
  ic_file_name_ = p.plan.ic_file;
  ar_file_name_ = p.plan.ar_file;
  if (p.plan.ic_file.empty() && p.plan.ar_file.empty()) {
    ui::ShowError(kMsgNoFileNamed);
    Edit_IcFile->setFocus();
    return;
  }
  if (!p.files_ok) {  // each one reported already; the window stays for a corrected name
    Edit_IcFile->setFocus();
    return;
  }
  for (const auto& [error, name] :
       {std::pair{p.ic_error, &p.plan.ic_file}, std::pair{p.ar_error, &p.plan.ar_file}}) {
    if (error == 0) continue;
    ui::ShowError(kMsgImportIo + *name + ": " + OsErrorText(error));
    return;
  }
  if (p.purpose == Purpose::kPreview) {
    StartPreview(p.plan);  // writes nothing: no confirmation
    return;
  }
  SetState(State::kConfirming);
  confirm_ = new TForm_Confirm(p.plan, this);
  const RunPlan plan = p.plan;
  connect(confirm_, &QDialog::finished, this, [this, plan](int result) {
    if (destroying_) return;
    if (confirm_) confirm_->deleteLater();
    confirm_ = nullptr;
    if (result == QDialog::Accepted && !close_after_run_) {
      StartRun(plan);
      return;
    }
    SetState(State::kReady);
    if (close_after_run_) close();
  });
  confirm_->open();
}

RunProgress TForm1::FirstProgress(const RunPlan& plan) {
  RunProgress first;
  first.which = plan.ic_file.empty() ? "AR" : "IC";
  first.file = plan.ic_file.empty() ? plan.ar_file : plan.ic_file;
  first.file_number = 1;
  first.file_count = (plan.ic_file.empty() ? 0 : 1) + (plan.ar_file.empty() ? 0 : 1);
  first.lines_total = plan.ic_file.empty() ? plan.ar_lines : plan.ic_lines;
  return first;
}

void TForm1::BeginRun(const QString& title, const QString& lines, const QString& changed,
                      const RunProgress& first) {
  SetState(State::kRunning);
  filer::ClearCancelRequest();
  progress_ = new TForm_Progress(this);
  progress_->SetCaptions(title, lines, changed);
  connect(progress_, &TForm_Progress::cancelRequested, this, [this] { RequestCancel(); });
  progress_->SetProgress(first);
  progress_->show();
  PlaceBesideWindow(progress_);
}

std::shared_ptr<RunWatch> TForm1::NewWindowWatch() {
  return std::make_shared<WindowWatch>(
      this, [this](const RunProgress& p) { OnProgress(p); },
      [this](const filer::LockWait& w) { OnLockWait(w); });
}

bool TForm1::EndRun(bool closing, int end_code) {
  delete progress_.data();
  filer::ClearCancelRequest();
  if (closing || SignalStopRequested()) {
    // The lock question's No, a change or a read that could not be
    // completed, or a signal: the program ends once the user has seen what
    // was done. A run stopped by Cancel, or by a read error of its text
    // file, leaves the window for the next run and the exit code alone.
    close_after_run_ = true;
    if (exit_code_ == 0) exit_code_ = end_code > 0 ? end_code : kExitRunStopped;
  }
  return !close_after_run_;
}

void TForm1::StartRun(const RunPlan& plan) {
  BeginRun(QStringLiteral("Working..."), QStringLiteral("Lines:"), QStringLiteral("Changed:"),
           FirstProgress(plan));
  auto observer = line_observer_;
  worker_->Post([this, plan, observer, watch = NewWindowWatch()] {
    RunSummary summary;
    summary.plan = plan;
    ReportCollector collector;
    auto sink = [&collector, &observer](ImportKind kind) -> LineSink {
      LineSink collect = collector.Sink(kind);
      return [collect, &observer](const LineResult& r) {
        collect(r);
        if (observer) observer(r);
      };
    };
    RunOptions options;
    options.watch = watch.get();
    options.ic_lines = plan.ic_lines;
    options.ar_lines = plan.ar_lines;
    int end_code = -1;
    try {
      summary.result = RunImports(plan.delimiter, plan.ic_file, plan.ar_file,
                                  sink(ImportKind::kIC), sink(ImportKind::kAR), plan.text,
                                  options);
    } catch (const ui::ProgramEnd& end) {
      summary.result.stopped = true;
      end_code = end.exit_code;
    } catch (const std::exception&) {
      summary.result.stopped = true;
      end_code = kExitInternalError;
    }
    summary.result.closing = summary.result.closing || filer::ProgramClosing();
    // The code the program ends with when this run ends it (the close
    // sequence runs later and may outrank it).
    if (end_code < 0 && !summary.result.completed()) end_code = RunExitCode(summary.result, true);
    summary.entries = collector.Take();
    QMetaObject::invokeMethod(
        this, [this, s = std::move(summary), end_code]() mutable { OnRunFinished(std::move(s), end_code); },
        Qt::QueuedConnection);
  });
}

void TForm1::PlaceBesideWindow(QWidget* other) {
  // Below this window, so that its title bar (and with it the close box)
  // and the company's name stay in sight; on a small screen it overlaps
  // the lower part of this window rather than leave the screen.
  QScreen* shown_on = screen();
  if (!shown_on) return;
  const QRect area = shown_on->availableGeometry();
  const QRect mine = frameGeometry();
  // It may not be laid out nor framed yet: its size to be, with a frame
  // like ours.
  const QSize theirs = other->sizeHint().expandedTo(other->size()) + (mine.size() - size());
  // A window just shown may not have its frame yet: the window manager then
  // puts its title bar above the point given. Leave room for one like ours.
  const int title = geometry().top() - mine.top();
  // Room for the lock notice, which makes the progress window taller.
  const int spare = 90;
  const int x = std::clamp(mine.center().x() - theirs.width() / 2, area.left(),
                           std::max(area.left(), area.right() - theirs.width()));
  int y = std::min(mine.bottom() + 8 + title, area.bottom() - theirs.height() - spare);
  y = std::max(y, std::min(mine.top() + 90, area.bottom() - theirs.height()));
  other->move(x, std::max(y, area.top() + title));
}

void TForm1::OnProgress(const RunProgress& p) {
  if (progress_ && state_ == State::kRunning) progress_->SetProgress(p);
}

void TForm1::OnLockWait(const filer::LockWait& w) {
  if (progress_ && state_ == State::kRunning) progress_->SetLockWait(w);
}

void TForm1::RequestCancel() {
  if (state_ != State::kRunning) return;
  filer::RequestStop(filer::StopReason::kCancel);
  if (progress_ && !progress_->stopping()) progress_->ShowStopping();
}

void TForm1::OnRunFinished(RunSummary summary, int end_code) {
  if (destroying_) return;
  EndRun(summary.result.closing, end_code);  // the summary is shown all the same
  SetState(State::kSummary);
  summary_ = new TForm_Summary(std::move(summary), this);
  connect(summary_, &QDialog::finished, this, [this] { OnSummaryClosed(); });
  summary_->open();
  emit runFinished();
}

void TForm1::OnSummaryClosed() {
  if (destroying_) return;
  if (summary_) summary_->deleteLater();
  summary_ = nullptr;
  SetState(State::kReady);
  if (close_after_run_) {
    close();
    return;
  }
  // Ready for another run on the same company, without the code again.
  Edit_IcFile->setFocus();
}

void TForm1::OnCloseRequested() {
  if (destroying_ || closed_) return;
  close_after_run_ = true;
  if (state_ == State::kReady) close();
}

void TForm1::cxButton2Click() { close(); }

void TForm1::closeEvent(QCloseEvent* event) {
  if (creating_) {
    // Start-up on the company is under way: it ends the program itself when
    // it must (a signal included); the close sequence has nothing yet.
    event->ignore();
    return;
  }
  if (closed_) {
    QWidget::closeEvent(event);
    event->accept();
    return;
  }
  // An open confirmation or summary goes with the window.
  if (state_ == State::kConfirming && confirm_) {
    close_after_run_ = true;
    confirm_->reject();
  }
  if (state_ == State::kSummary && summary_) {
    close_after_run_ = true;
    summary_->accept();
  }
  if (state_ == State::kPreviewing) {
    // The preview's table goes; the window closes once it has.
    close_after_run_ = true;
    if (preview_) preview_->reject();
  }
  if (state_ != State::kReady) {
    // During a run closing is Cancel; the close sequence runs once the run
    // has ended and its summary is closed.
    close_after_run_ = true;
    if (state_ == State::kRunning) RequestCancel();
    event->ignore();
    return;
  }
  FormClose();
  // QDialog's own handler would turn the close into reject(), which this
  // window ignores (Esc does not close it).
  QWidget::closeEvent(event);
  event->accept();
  emit closed();
}

void TForm1::reject() {}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // No button of this window is a default button, so Enter in a field does
  // nothing; on a button that has the focus it presses that button.
  if (event->type() == QEvent::KeyPress &&
      (watched == cxButton1 || watched == cxButton2)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      auto* button = static_cast<QPushButton*>(watched);
      if (button->isEnabled()) button->click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TForm1::FormClose() {
  if (closed_) return;
  closed_ = true;
  SetState(State::kClosing);
  bool closed = true;
  int code = 0;
  RunAndWait([&closed, &code] {
    closed = CloseSequence();
    filer::SetMainWindowShown(false);
    code = RunExitCode(RunResult(), closed);
  });
  // A failed close outranks the run's code; otherwise the run's code stands
  // (a signal while the window waited gives 23).
  if ((!closed || exit_code_ == 0) && code != 0) exit_code_ = code;
  ic_file_name_.clear();
  ar_file_name_.clear();
  SetState(State::kReady);
}

}  // namespace app
