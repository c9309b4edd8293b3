/*
 * Builds the dialog that confirms a run before any data changes. It shows a warning icon, a form
 * with the plan's company, folder, both files with their line counts, delimiter, encoding and
 * quoting, then the question and Yes/No buttons. The free functions turn RunPlan values into
 * display texts. Elide shortens the long values once their labels and fonts are set. Yes accepts
 * and No rejects, and on the program's own show the form is prepared and the focus goes to No.
 */
#include "app/run_confirm_form.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/run_watch.h"
#include "ui/qt/icons.h"
#include "ui/qt/prepare_form.h"

namespace app {

namespace {

const char kQuestion[] =
    "ต้องการแก้ไขข้อมูลสินค้าและลูกค้าของกิจการนี้ ตามแฟ้มข้อความข้างต้น?";

// Widest a value is shown; a longer one (a deep path) loses its middle on
// screen, keeping the file's own name, and is shown whole as a tooltip.
constexpr int kValueWidth = 560;

// Plain text, so a file name holding '<' or '&' is not read as rich text.
QLabel* ValueLabel(QWidget* parent, const QString& text, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QLatin1String(name));
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

// Changes the label only when its text is wider than kValueWidth pixels in the label's own font;
// only then does it get the tooltip.
void Elide(QLabel* label) {
  const QString text = label->text();
  const QString shown = label->fontMetrics().elidedText(text, Qt::ElideMiddle, kValueWidth);
  if (shown == text) return;
  label->setToolTip(text);
  label->setText(shown);
}

}  // namespace

// Shows "-" for no file. For example, "a.txt" with 1 line gives "a.txt  (1 line)", and with 3
// lines gives "a.txt  (3 lines)". The path is taken as local 8-bit text and the count as grouped
// digits.
QString PlanFileText(const std::string& file, long lines) {
  if (file.empty()) return QStringLiteral("-");
  return QString::fromLocal8Bit(file.c_str()) + QStringLiteral("  (") +
         QString::fromStdString(GroupDigits(lines)) +
         (lines == 1 ? QStringLiteral(" line)") : QStringLiteral(" lines)"));
}

QString PlanEncodingText(const RunPlan& plan) {
  const QString ic = QString::fromStdString(DescribeTextFile(plan.ic_text));
  const QString ar = QString::fromStdString(DescribeTextFile(plan.ar_text));
  // A single named file is shown bare; only when both are named does each get its IC: or AR:
  // prefix.
  if (plan.ic_file.empty() && plan.ar_file.empty()) return QStringLiteral("-");
  if (plan.ar_file.empty()) return ic;
  if (plan.ic_file.empty()) return ar;
  return QStringLiteral("IC: ") + ic + QStringLiteral("; AR: ") + ar;
}

QString QuotesText(const TextOptions& text) {
  return text.quotes ? QStringLiteral("yes: a field in double quotes may hold the delimiter")
                     : QStringLiteral("no: every delimiter ends a field");
}

// With CustomizeWindowHint, only the title, system menu and close button listed here appear on the
// frame.
TForm_Confirm::TForm_Confirm(const RunPlan& plan, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form_Confirm"));
  setWindowTitle(QStringLiteral("Confirm"));
  setFont(ui::DialogFont());

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(ui::DrawDialogIcon(ui::DialogIcon::kWarning));
  picture->setAlignment(Qt::AlignTop);
  top->addWidget(picture, 0, Qt::AlignTop);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignLeft);
  Label_Company = ValueLabel(this, QString::fromStdString(plan.company_name), "Label_Company");
  QFont bold = Label_Company->font();
  bold.setBold(true);
  Label_Company->setFont(bold);
  Label_Folder = ValueLabel(this, QString::fromLocal8Bit(plan.directory.c_str()), "Label_Folder");
  Label_IcFile = ValueLabel(this, PlanFileText(plan.ic_file, plan.ic_lines), "Label_IcFile");
  Label_ArFile = ValueLabel(this, PlanFileText(plan.ar_file, plan.ar_lines), "Label_ArFile");
  Label_Delimiter =
      ValueLabel(this, QString::fromStdString(plan.delimiter_name), "Label_Delimiter");
  form->addRow(QStringLiteral("Company:"), Label_Company);
  form->addRow(QStringLiteral("Folder:"), Label_Folder);
  form->addRow(QStringLiteral("Text file for IC:"), Label_IcFile);
  form->addRow(QStringLiteral("Text file for AR:"), Label_ArFile);
  Label_Encoding = ValueLabel(this, PlanEncodingText(plan), "Label_Encoding");
  Label_Quotes = ValueLabel(this, QuotesText(plan.text), "Label_Quotes");
  form->addRow(QStringLiteral("Delimiter:"), Label_Delimiter);
  form->addRow(QStringLiteral("Encoding:"), Label_Encoding);
  form->addRow(QStringLiteral("Quoted fields:"), Label_Quotes);
  top->addLayout(form, 1);
  layout->addLayout(top);

  // Run after Label_Company turns bold, so its width is measured in the font shown; delimiter,
  // encoding and quoting are short and not elided.
  for (QLabel* l : {Label_Company, Label_Folder, Label_IcFile, Label_ArFile}) Elide(l);

  Label_Question = new QLabel(QString::fromUtf8(kQuestion), this);
  Label_Question->setObjectName(QStringLiteral("Label_Question"));
  layout->addSpacing(6);
  layout->addWidget(Label_Question);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cxButton1 = new QPushButton(QStringLiteral("&Yes"), this);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  cxButton2 = new QPushButton(QStringLiteral("&No"), this);
  cxButton2->setObjectName(QStringLiteral("cxButton2"));
  // No is the default: Enter alone never changes the data.
  cxButton1->setAutoDefault(false);
  // With autoDefault off, focusing Yes does not make it the default, so Enter still presses No.
  cxButton2->setAutoDefault(false);
  cxButton2->setDefault(true);
  buttons->addWidget(cxButton1);
  buttons->addWidget(cxButton2);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // Closing the window also rejects, so only Yes accepts.
  connect(cxButton1, &QPushButton::clicked, this, &QDialog::accept);
  connect(cxButton2, &QPushButton::clicked, this, &QDialog::reject);
  // As large as its texts, no larger.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TForm_Confirm::showEvent(QShowEvent* event) {
  // Spontaneous shows come from the window system, such as a restore, so preparation and focus
  // happen only on the program's own show.
  QDialog::showEvent(event);
  if (!event->spontaneous()) {
    ui::PrepareForm(this);
    cxButton2->setFocus();
  }
}

}  // namespace app
