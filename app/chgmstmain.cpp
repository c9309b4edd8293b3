#include "app/chgmstmain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QToolButton>

#include <memory>

#include "access/myfiler.h"
#include "app/before_run.h"
#include "app/program.h"
#include "company/zq_open_company.h"
#include "config/myconfig.h"
#include "base/cp874.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"

namespace app {

const char kOpenDialogFilter[] = "*.txt; *.csv|*.txt;*.csv|*.*|*.*";

namespace {

// Hints of the two file fields; the part before "|" is the short hint.
const char kIcHint[] =
    "รหัสสินค้า,รหัสผู้ขาย,รหัสสินค้าของผู้ขาย,ราคาขาย A, ราคาขาย B, ราคาขาย C";
const char kArHint[] =
    "รหัสลูกค้า,ประเภทลูกค้า,รหัสพนักงานขาย|รหัสลูกค้า,ประเภทลูกค้า,รหัสพนักงานขาย";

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
  setFixedSize(552, 169);

  Label1 = new QLabel(QStringLiteral("*** WARNING: FOR TECHNICAL SUPPORT ONLY! ***"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont bold = font;
  bold.setBold(true);
  Label1->setFont(bold);
  Label1->setStyleSheet(QStringLiteral("color: red;"));
  Label1->setGeometry(16, 8, 400, 20);

  cxLabel4 = new QLabel(QStringLiteral("Comma Seperate:"), this);
  cxLabel4->setObjectName(QStringLiteral("cxLabel4"));
  cxLabel4->setGeometry(16, 40, 118, 21);
  Inp_1 = new QComboBox(this);
  Inp_1->setObjectName(QStringLiteral("Inp_1"));
  Inp_1->addItems({QStringLiteral("Comma (,)"), QStringLiteral("Pipe (|)"),
                   QStringLiteral("Semi-Colon (;)"), QStringLiteral("Tab")});
  Inp_1->setCurrentIndex(0);
  Inp_1->setEditable(false);
  Inp_1->setGeometry(136, 38, 126, 21);
  cxLabel4->setBuddy(Inp_1);

  label_code = new QLabel(QStringLiteral("Secure Code:"), this);
  label_code->setGeometry(286, 40, 96, 21);
  Inp_0 = new QLineEdit(this);
  Inp_0->setObjectName(QStringLiteral("Inp_0"));
  Inp_0->setEchoMode(QLineEdit::Password);  // a secret: shown masked
  Inp_0->setGeometry(384, 38, 69, 21);
  label_code->setBuddy(Inp_0);

  label_ic = new QLabel(QStringLiteral("Text file for IC:"), this);
  label_ic->setGeometry(16, 70, 118, 21);
  Inp_2 = new ButtonEdit(this);
  Inp_2->setObjectName(QStringLiteral("Inp_2"));
  Inp_2->setGeometry(136, 68, 400, 21);
  Inp_2->setToolTip(ShortHint(kIcHint));
  label_ic->setBuddy(Inp_2->edit());

  label_ar = new QLabel(QStringLiteral("Text file for AR:"), this);
  label_ar->setGeometry(16, 98, 118, 21);
  Inp_3 = new ButtonEdit(this);
  Inp_3->setObjectName(QStringLiteral("Inp_3"));
  Inp_3->setGeometry(136, 96, 400, 21);
  Inp_3->setToolTip(ShortHint(kArHint));
  label_ar->setBuddy(Inp_3->edit());

  cxButton1 = new QPushButton(QStringLiteral("Start"), this);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  cxButton1->setGeometry(196, 132, 75, 26);
  cxButton1->setEnabled(false);
  cxButton1->setDefault(true);
  cxButton1->setAutoDefault(true);
  cxButton2 = new QPushButton(QStringLiteral("Exit"), this);
  cxButton2->setObjectName(QStringLiteral("cxButton2"));
  cxButton2->setGeometry(281, 132, 75, 26);
  cxButton2->setAutoDefault(false);

  Label3 = new QLabel(QStringLiteral("V 2.00"), this);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setGeometry(496, 146, 50, 18);

  setTabOrder(Inp_1, Inp_0);
  setTabOrder(Inp_0, Inp_2->edit());
  setTabOrder(Inp_2->edit(), Inp_3->edit());
  setTabOrder(Inp_3->edit(), cxButton1);
  setTabOrder(cxButton1, cxButton2);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setNameFilters(QtNameFilters(QString::fromUtf8(kOpenDialogFilter)));
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
  OpenDialog1->setSizeGripEnabled(true);

  connect(Inp_0, &QLineEdit::textChanged, this, [this] { cxTextEdit1PropertiesChange(); });
  connect(Inp_2, &ButtonEdit::buttonClicked, this,
          [this](ButtonEdit* s) { cxButtonEdit1PropertiesButtonClick(s); });
  connect(Inp_3, &ButtonEdit::buttonClicked, this,
          [this](ButtonEdit* s) { cxButtonEdit1PropertiesButtonClick(s); });
  connect(cxButton1, &QPushButton::clicked, this, [this] { cxButton1Click(); });
  connect(cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });

  choose_company_ = &DefaultCompanyChooser;

  // Centred on the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

TForm1::~TForm1() = default;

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
  if (directory.empty()) ui::EndProgram(kExitCompleted);
  setWindowTitle(QString::fromLocal8Bit(directory.c_str()));
  StartCompany(directory);
}

void TForm1::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm1::FormShow() { Inp_0->setFocus(); }

void TForm1::cxTextEdit1PropertiesChange() {
  // The code itself is checked when Start is pressed, where a wrong one
  // costs a second; checked at each key, it could be guessed by typing.
  cxButton1->setEnabled(!Inp_0->text().isEmpty());
}

void TForm1::cxButtonEdit1PropertiesButtonClick(ButtonEdit* sender) {
  if (OpenDialog1->exec() != QDialog::Accepted) return;
  const QStringList files = OpenDialog1->selectedFiles();
  if (!files.isEmpty()) sender->setText(files.first());
}

void TForm1::cxButton1Click() {
  if (running_ || closed_ || !cxButton1->isEnabled()) return;
  // Exactly the configured code: no trimming, case-sensitive.
  if (!config::TryAccessCode(ui::Utf8ToCp874(Inp_0->text().toStdString()))) {
    ui::ShowError(config::AccessCodeConfigured() ? kMsgWrongCode : kMsgCodeNotConfigured);
    Inp_0->selectAll();
    Inp_0->setFocus();
    return;
  }
  // Relative names from the start folder, as chgmst-cli takes them; a file
  // that cannot be read is reported before anything is changed, and the
  // window stays for a corrected name.
  const std::string ic = ImportFilePath(NativeName(Inp_2->text()));
  const std::string ar = ImportFilePath(NativeName(Inp_3->text()));
  if (!CheckImportFiles(ic, ar)) return;
  running_ = true;
  field_delimiter_ = DelimiterForItem(Inp_1->currentIndex(), field_delimiter_);
  ic_file_name_ = ic;
  ar_file_name_ = ar;
  RunResult result;
  try {
    result = RunImports(field_delimiter_, ic_file_name_, ar_file_name_);
  } catch (const ui::ProgramEnd& end) {
    exit_code_ = end.exit_code;
    result.stopped = true;
  }
  running_ = false;
  if (result.completed()) {
    ui::ShowInformation(kMsgCompleted);
  } else if (exit_code_ == 0) {
    exit_code_ = RunExitCode(result, true);
  }
  close();
}

void TForm1::cxButton2Click() { close(); }

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run closes the window itself when it ends.
    event->ignore();
    return;
  }
  const bool first = !closed_;
  FormClose();
  // QDialog's own handler would turn the close into reject(), which this
  // window ignores (Esc does not close it).
  QWidget::closeEvent(event);
  event->accept();
  if (first) emit closed();
}

void TForm1::reject() {}

void TForm1::FormClose() {
  if (closed_) return;
  closed_ = true;
  const bool closed = CloseSequence();
  // A failed close outranks the run's code; otherwise the run's code stands
  // (a signal while the window waited gives 23).
  if (!closed || exit_code_ == 0) {
    const int code = RunExitCode(RunResult(), closed);
    if (code != 0) exit_code_ = code;
  }
  ic_file_name_.clear();
  ar_file_name_.clear();
}

}  // namespace app
