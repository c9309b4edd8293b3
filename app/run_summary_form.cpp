/*
 * Builds the summary window shown after a run. It holds a heading picked by SummaryHeading, red
 * unless the run changed something, then company, file and option lines. Next come a counts table
 * with one column per import file and a list of unchanged lines served by ReportModel. The window
 * owns its RunSummary, and the model reads summary_.entries through a pointer. SaveReport writes
 * the entries through WriteReportFile with a guard naming the company folder and both import
 * files.
 */
#include "app/run_summary_form.h"

#include <cctype>

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/dialogs.h"
#include "ui/qt/prepare_form.h"

namespace app {

namespace {

// The headings SummaryHeading chooses from besides the completion message; the order of its checks
// decides which one shows.
const char kStoppedByCancel[] =
    "หยุดการทำงานตามที่สั่ง: บรรทัดที่ทำไปแล้วถูกบันทึกครบทุกบรรทัด "
    "บรรทัดที่เหลือไม่ได้แก้ไข";
const char kStoppedBySignal[] = "หยุดการทำงานเพราะโปรแกรมถูกสั่งให้ปิด";
const char kStopped[] = "การทำงานหยุดก่อนครบทุกบรรทัด บรรทัดที่เหลือไม่ได้แก้ไข";
const char kReadError[] = "อ่านแฟ้มข้อความไม่สำเร็จ การทำงานหยุดก่อนครบทุกบรรทัด";
const char kNothingRead[] = "ไม่มีแฟ้มข้อความที่นำเข้าได้ ไม่มีการแก้ไขข้อมูล";
// Every line read, and still nothing changed: a wrong delimiter, the wrong
// file or the wrong company look like this.
const char kNothingChanged[] =
    "การทำงานจบแล้ว แต่ไม่มีข้อมูลใดถูกแก้ไข โปรดตรวจสอบแฟ้มข้อความและตัวคั่น";
const char kCannotSave[] = "ไม่สามารถบันทึกรายงานลงแฟ้ม ";

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// What the counts table shows for a file that has no counts, or empty.
QString FileState(bool named, bool ran, const ImportStats& s) {
  // Checked in this order. IC is always passed ran=true, so only AR can show "not imported".
  if (!named) return QStringLiteral("no file given");
  if (!ran) return QStringLiteral("not imported, the run had stopped");
  if (!s.opened) return QStringLiteral("could not be opened");
  return {};
}

// A count grouped by thousands; other values (a status, a flag) as they are.
QString CountText(const std::string& value) {
  // An empty value is a flag row, such as stopped, and shows as "yes".
  if (value.empty()) return QStringLiteral("yes");
  // Text such as "3 (last status 5)" or an error text is shown unchanged, as is a value over 15
  // characters; plain digits are grouped.
  if (value.size() > 15 || value.find_first_not_of("0123456789") != std::string::npos)
    return Utf8(value);
  return Utf8(GroupDigits(std::stol(value)));
}

}  // namespace

// Drives the red colour of the heading: the run must deserve completion and have changed at least
// one record.
bool SummaryIsGood(const RunResult& r) {
  return r.DeservesCompletionMessage() && r.ic.changed + r.ar.changed > 0;
}

std::string SummaryHeading(const RunResult& r) {
  // A completed run that changed nothing gets the warning about the text file and the delimiter,
  // not the completion message.
  if (r.DeservesCompletionMessage()) return r.ic.changed + r.ar.changed > 0 ? kMsgCompleted : kNothingChanged;
  if (r.io_error) return kReadError;
  if (r.stopped) {
    if (r.stop_reason == filer::StopReason::kCancel) return kStoppedByCancel;
    if (r.stop_reason == filer::StopReason::kSignal) return kStoppedBySignal;
    return kStopped;
  }
  return kNothingRead;
}

int ReportModel::rowCount(const QModelIndex& parent) const {
  // A flat table: no index has children.
  return parent.isValid() ? 0 : static_cast<int>(entries_->size());
}

int ReportModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant ReportModel::data(const QModelIndex& index, int role) const {
  // A row past the end of the entries gives an empty value, not an out-of-range read.
  if (!index.isValid() || index.row() >= static_cast<int>(entries_->size())) return {};
  const ReportEntry& e = (*entries_)[static_cast<std::size_t>(index.row())];
  if (role == Qt::TextAlignmentRole && index.column() == 1)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case 0: return e.kind == ImportKind::kIC ? QStringLiteral("IC") : QStringLiteral("AR");
    // The line number stays numeric rather than text.
    case 1: return QVariant::fromValue(static_cast<qlonglong>(e.line));
    case 2: return Utf8(e.reason);
    case 3: return Utf8(e.code);
  }
  return {};
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  static const char* const kHeaders[] = {"File", "Line", "Reason", "Code"};
  return section >= 0 && section < 4 ? QString::fromLatin1(kHeaders[section]) : QVariant();
}

// model_ holds a pointer into summary_.entries, so the entries must not change while the model is
// in use.
TForm_Summary::TForm_Summary(RunSummary summary, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      summary_(std::move(summary)) {
  setObjectName(QStringLiteral("Form_Summary"));
  setWindowTitle(QStringLiteral("Summary"));
  setFont(ui::DialogFont());
  const RunResult& r = summary_.result;

  auto* layout = new QVBoxLayout(this);
  Label_Result = new QLabel(Utf8(SummaryHeading(r)), this);
  Label_Result->setObjectName(QStringLiteral("Label_Result"));
  Label_Result->setWordWrap(true);
  QFont bold = Label_Result->font();
  bold.setBold(true);
  Label_Result->setFont(bold);
  if (!SummaryIsGood(r)) Label_Result->setStyleSheet(QStringLiteral("color: #b00000;"));
  layout->addWidget(Label_Result);

  Label_Company = new QLabel(this);
  Label_Company->setObjectName(QStringLiteral("Label_Company"));
  Label_Company->setTextFormat(Qt::PlainText);
  // The directory is native bytes, hence fromLocal8Bit; the company name is UTF-8.
  Label_Company->setText(QStringLiteral("Company: ") + Utf8(summary_.plan.company_name) +
                         QStringLiteral("   (") +
                         QString::fromLocal8Bit(summary_.plan.directory.c_str()) +
                         QLatin1Char(')'));
  layout->addWidget(Label_Company);

  // Counts: one column per file, the rows chgmst-cli prints.
  struct Column {
    QString title;
    std::string file;
    QString state;
    std::vector<StatsRow> rows;
  } columns[2] = {
      {QStringLiteral("IC"), summary_.plan.ic_file, FileState(r.ic_named, true, r.ic), {}},
      {QStringLiteral("AR"), summary_.plan.ar_file, FileState(r.ar_named, r.ar_ran, r.ar), {}},
  };
  // A column with a state message has no counts and keeps empty rows.
  for (Column& c : columns)
    if (c.state.isEmpty()) c.rows = StatsRows(c.title == QStringLiteral("IC") ? r.ic : r.ar);
  // Every label either file shows, in chgmst-cli's order.
  ImportStats all;
  // Every optional count is set non-zero, so StatsRows(all) yields every label it can print, in
  // its order. A label is kept only if one of the columns has it. If only IC stopped, the
  // "stopped" row still appears and the AR cell stays empty.
  all.unreadable = all.failed = all.invalid_numbers = 1;
  all.bad_text = all.too_long = all.bad_quotes = all.warnings = all.wrong_record = 1;
  all.stopped = true;
  all.io_error = 1;
  std::vector<std::string> labels;
  for (const StatsRow& row : StatsRows(all)) {
    for (const Column& c : columns) {
      bool found = false;
      for (const StatsRow& cr : c.rows) found = found || cr.label == row.label;
      if (found) {
        labels.push_back(row.label);
        break;
      }
    }
  }
  // The files above the counts, whole: a table cell would cut their names.
  auto file_line = [this](const Column& c, const char* name) {
    // For example "AR: no file given", or "AR: C:\ar.txt  (not imported, the run had stopped)".
    QString file = c.file.empty() ? QString() : QString::fromLocal8Bit(c.file.c_str());
    if (!c.state.isEmpty()) file = file.isEmpty() ? c.state : file + QStringLiteral("  (") + c.state + QLatin1Char(')');
    // The encoding it was read in, whole (its cell below may be cut).
    else if (!c.rows.empty() && c.rows.front().label == "encoding")
      file += QStringLiteral("  (read as ") + Utf8(c.rows.front().value) + QLatin1Char(')');
    auto* l = new QLabel(c.title + QStringLiteral(": ") + file, this);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    // Selectable, so the path can be copied.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  Label_IcFile = file_line(columns[0], "Label_IcFile");
  Label_ArFile = file_line(columns[1], "Label_ArFile");
  layout->addWidget(Label_IcFile);
  layout->addWidget(Label_ArFile);
  Label_Options = new QLabel(QStringLiteral("Delimiter: ") + Utf8(summary_.plan.delimiter_name) +
                                 QStringLiteral("    Quoted fields: ") + QuotesText(summary_.plan.text),
                             this);
  Label_Options->setObjectName(QStringLiteral("Label_Options"));
  Label_Options->setTextFormat(Qt::PlainText);
  layout->addWidget(Label_Options);

  // Where to take this run back from ("Undo an import..."): the line
  // chgmst-cli prints.
  QString undo = QStringLiteral("undo file: ") + QString::fromLocal8Bit(r.undo_file.c_str());
  // An undo error is shown beside the path.
  if (!r.undo_error.empty())
    undo += QStringLiteral("  (incomplete: ") + Utf8(r.undo_error) + QLatin1Char(')');
  Label_UndoFile = new QLabel(undo, this);
  Label_UndoFile->setObjectName(QStringLiteral("Label_UndoFile"));
  Label_UndoFile->setTextFormat(Qt::PlainText);
  Label_UndoFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Hidden when the run wrote no undo file.
  Label_UndoFile->setVisible(!r.undo_file.empty());
  layout->addWidget(Label_UndoFile);

  Grid_Counts = new QTableWidget(static_cast<int>(labels.size()), 2, this);
  Grid_Counts->setObjectName(QStringLiteral("Grid_Counts"));
  Grid_Counts->setHorizontalHeaderLabels({QStringLiteral("IC"), QStringLiteral("AR")});
  Grid_Counts->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid_Counts->setSelectionMode(QAbstractItemView::NoSelection);
  Grid_Counts->setFocusPolicy(Qt::NoFocus);
  Grid_Counts->setWordWrap(false);
  QStringList row_titles;
  for (const std::string& l : labels) row_titles << Utf8(l);
  Grid_Counts->setVerticalHeaderLabels(row_titles);
  for (int col = 0; col < 2; ++col) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // A label missing from a column leaves that cell without an item, and CountsText reads it as
      // empty.
      for (const StatsRow& cr : columns[col].rows) {
        if (cr.label != labels[i]) continue;
        auto* v = new QTableWidgetItem(CountText(cr.value));
        v->setToolTip(v->text());
        // A value starting with a digit, such as "3 (last status 5)", is right-aligned; other text
        // is left-aligned.
        const bool number = !cr.value.empty() && std::isdigit(static_cast<unsigned char>(cr.value[0]));
        v->setTextAlignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        Grid_Counts->setItem(static_cast<int>(i), col, v);
      }
    }
  }
  Grid_Counts->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  Grid_Counts->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  Grid_Counts->resizeRowsToContents();
  // Every row in sight, up to ten: more (a run with every kind of trouble)
  // scroll, so that the window still fits a small screen.
  constexpr int kRowsInSight = 10;
  // The header plus the first ten rows, with 4 pixels to spare. With 12 rows only ten are counted,
  // and the scroll bar is forced on.
  int height = Grid_Counts->horizontalHeader()->height() + 4;
  for (int i = 0; i < Grid_Counts->rowCount() && i < kRowsInSight; ++i)
    height += Grid_Counts->rowHeight(i);
  Grid_Counts->setFixedHeight(height);
  Grid_Counts->setVerticalScrollBarPolicy(Grid_Counts->rowCount() > kRowsInSight
                                              ? Qt::ScrollBarAlwaysOn
                                              : Qt::ScrollBarAlwaysOff);
  layout->addWidget(Grid_Counts);

  Label_Lines = new QLabel(this);
  Label_Lines->setObjectName(QStringLiteral("Label_Lines"));
  Label_Lines->setText(QStringLiteral("Lines not changed: ") +
                       Utf8(GroupDigits(static_cast<long>(summary_.entries.size()))));
  layout->addWidget(Label_Lines);

  model_ = new ReportModel(&summary_.entries, this);
  Grid_Lines = new QTableView(this);
  Grid_Lines->setObjectName(QStringLiteral("Grid_Lines"));
  Grid_Lines->setModel(model_);
  Grid_Lines->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid_Lines->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid_Lines->setWordWrap(false);
  Grid_Lines->verticalHeader()->hide();
  // Rows of one height: a long list stays quick to show and to scroll.
  Grid_Lines->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // One fixed height, from the font, for every row.
  Grid_Lines->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
  Grid_Lines->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  Grid_Lines->setColumnWidth(0, 40);
  Grid_Lines->setColumnWidth(1, 70);
  Grid_Lines->setColumnWidth(3, 150);
  layout->addWidget(Grid_Lines, 1);

  auto* buttons = new QHBoxLayout;
  Btn_Save = new QPushButton(QStringLiteral("&Save report..."), this);
  Btn_Save->setObjectName(QStringLiteral("Btn_Save"));
  Btn_Save->setAutoDefault(false);
  // With no entries there is nothing to save.
  Btn_Save->setEnabled(!summary_.entries.empty());
  cxButton1 = new QPushButton(QStringLiteral("&Close"), this);
  cxButton1->setObjectName(QStringLiteral("cxButton1"));
  // Enter closes the window.
  cxButton1->setDefault(true);
  buttons->addWidget(Btn_Save);
  buttons->addStretch(1);
  buttons->addWidget(cxButton1);
  layout->addLayout(buttons);

  connect(Btn_Save, &QPushButton::clicked, this, [this] { Btn_SaveClick(); });
  connect(cxButton1, &QPushButton::clicked, this, &QDialog::accept);
  resize(680, 520);
}

void TForm_Summary::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) ui::PrepareForm(this);
}

// Each row is its header, then one tab and one cell per column; an empty cell adds just the tab.
QString TForm_Summary::CountsText() const {
  QString text;
  for (int row = 0; row < Grid_Counts->rowCount(); ++row) {
    const QTableWidgetItem* head = Grid_Counts->verticalHeaderItem(row);
    text += head ? head->text() : QString();
    for (int col = 0; col < Grid_Counts->columnCount(); ++col) {
      const QTableWidgetItem* item = Grid_Counts->item(row, col);
      text += QLatin1Char('\t') + (item ? item->text() : QString());
    }
    text += QLatin1Char('\n');
  }
  return text;
}

bool TForm_Summary::SaveReport(const QString& path) {
  // Native bytes, the form the other paths of the plan use.
  const std::string native = QFile::encodeName(path).toStdString();
  // Names the company folder and both import files, so the report is never written over them.
  const OutputGuard guard{summary_.plan.directory, {summary_.plan.ic_file, summary_.plan.ar_file}};
  const std::string problem = WriteReportFile(native, ReportText(summary_.entries), guard);
  if (problem.empty()) return true;
  // The message names the path and the problem WriteReportFile returned.
  ui::ShowError(kCannotSave + path.toStdString() + ": " + problem);
  return false;
}

void TForm_Summary::Btn_SaveClick() {
  QFileDialog dialog(this, QStringLiteral("Save report"));
  dialog.setObjectName(QStringLiteral("SaveDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")});
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.selectFile(QStringLiteral("chgmst_report.txt"));
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList files = dialog.selectedFiles();
  // The dialog gives at most one file in save mode; an empty list saves nothing.
  if (!files.isEmpty()) SaveReport(files.first());
}

}  // namespace app
