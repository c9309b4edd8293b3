/*
 * Shows a PreviewTable in a dialog. The form fills PreviewModel with pointers to the table's rows,
 * taken from Rows for the outcome the filter combo holds. Changing the filter refills the model.
 * Save writes the filtered rows through PreviewTable::Save under the guard. Start records the
 * choice and closes the dialog with accept. The form holds the table by reference and the model
 * holds pointers into it, so the table must outlive the form.
 */
#include "app/preview_form.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/dialogs.h"

namespace app {

namespace {

// The length is passed, so the whole text is taken, even past a zero byte.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Matches the nine names of PreviewTable::kColumns, which headerData indexes by section.
constexpr int kColumnCount = 9;

}  // namespace

void PreviewModel::SetRows(std::vector<const PreviewRow*> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

QString PreviewModel::Cell(int row, int column) const {
  // A row outside the model gives an empty text instead of reading past rows_.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  const PreviewRow& r = *rows_[static_cast<std::size_t>(row)];
  switch (column) {
    case 0: return QString::fromLatin1(RecordFileTag(r.file));
    case 1: return QString::number(r.line);
    case 2: return Utf8(r.code);
    // Record 0 shows as an empty cell, as it does in the saved text.
    case 3: return r.record ? QString::number(r.record) : QString();
    case 4: return Utf8(r.outcome);
    case 5: return Utf8(r.field);
    case 6: return Utf8(r.old_value);
    case 7: return Utf8(r.new_value);
    case 8: return Utf8(r.note);
  }
  return {};
}

int PreviewModel::rowCount(const QModelIndex& parent) const {
  // A table model has no children: only the invisible root has rows and columns.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PreviewModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant PreviewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::TextAlignmentRole && (index.column() == 1 || index.column() == 3))
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  // The tooltip carries the same text as the cell, so a value cut off by the column width can be
  // read in full.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  return Cell(index.row(), index.column());
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  if (section < 0 || section >= kColumnCount) return {};
  return QString::fromLatin1(PreviewTable::kColumns[section]);
}

TForm_Preview::TForm_Preview(const PreviewTable& table, const QString& title,
                             const QString& summary, const QString& start_text,
                             OutputGuard guard, QWidget* parent)
    : QDialog(parent), table_(table), guard_(std::move(guard)) {
  setObjectName(QStringLiteral("Form_Preview"));
  setWindowTitle(title);
  setSizeGripEnabled(true);
  resize(900, 520);
  auto* layout = new QVBoxLayout(this);

  Label_Summary = new QLabel(summary, this);
  Label_Summary->setObjectName(QStringLiteral("Label_Summary"));
  Label_Summary->setTextFormat(Qt::PlainText);
  Label_Summary->setWordWrap(true);
  Label_Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(Label_Summary);

  QString notes;
  // Each note ends in a line feed, and trimmed drops the last one. With no notes the label stays
  // hidden.
  for (const std::string& n : table_.notes()) notes += Utf8(n) + QLatin1Char('\n');
  Label_Notes = new QLabel(tr("Notes:\n") + notes.trimmed(), this);
  Label_Notes->setObjectName(QStringLiteral("Label_Notes"));
  Label_Notes->setTextFormat(Qt::PlainText);
  Label_Notes->setWordWrap(true);
  Label_Notes->setStyleSheet(QStringLiteral("color: #8a5a00;"));
  Label_Notes->setVisible(!notes.isEmpty());
  layout->addWidget(Label_Notes);

  auto* filter_row = new QHBoxLayout;
  auto* filter_label = new QLabel(tr("Show:"), this);
  Cmb_Filter = new QComboBox(this);
  Cmb_Filter->setObjectName(QStringLiteral("Cmb_Filter"));
  // The first entry's data is an empty text, which filter() returns and Rows takes as every row.
  // Each outcome entry carries the outcome's own text as data. The counts are lines, not rows: a
  // changed line with three field changes counts once.
  Cmb_Filter->addItem(tr("All lines (%1)").arg(table_.LineCount("")), QString());
  for (const std::string& outcome : table_.Outcomes()) {
    Cmb_Filter->addItem(Utf8(outcome) + QStringLiteral(" (%1)").arg(table_.LineCount(outcome)),
                        Utf8(outcome));
  }
  filter_label->setBuddy(Cmb_Filter);
  filter_row->addWidget(filter_label);
  filter_row->addWidget(Cmb_Filter, 1);
  layout->addLayout(filter_row);

  model_ = new PreviewModel(this);
  Grid_Preview = new QTableView(this);
  Grid_Preview->setObjectName(QStringLiteral("Grid_Preview"));
  Grid_Preview->setModel(model_);
  Grid_Preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid_Preview->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid_Preview->setWordWrap(false);
  Grid_Preview->verticalHeader()->setVisible(false);
  // Rows of one height: a long preview stays quick to show and to scroll.
  Grid_Preview->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // A fixed height lets the view place rows without measuring each one.
  Grid_Preview->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
  Grid_Preview->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(Grid_Preview, 1);

  auto* buttons = new QHBoxLayout;
  Btn_Save = new QPushButton(tr("Save..."), this);
  Btn_Save->setObjectName(QStringLiteral("Btn_Save"));
  Btn_Start = new QPushButton(start_text, this);
  Btn_Start->setObjectName(QStringLiteral("Btn_Start"));
  Btn_Close = new QPushButton(tr("Close"), this);
  Btn_Close->setObjectName(QStringLiteral("Btn_Close"));
  Btn_Close->setDefault(true);
  buttons->addWidget(Btn_Save);
  buttons->addStretch(1);
  buttons->addWidget(Btn_Start);
  buttons->addWidget(Btn_Close);
  layout->addLayout(buttons);

  // The signals are connected only after the combo is filled, so adding its items does not run
  // Fill. The constructor runs Fill once at its end.
  connect(Cmb_Filter, &QComboBox::currentIndexChanged, this, [this] { Cmb_FilterChange(); });
  connect(Btn_Save, &QPushButton::clicked, this, [this] { Btn_SaveClick(); });
  connect(Btn_Start, &QPushButton::clicked, this, [this] { Btn_StartClick(); });
  connect(Btn_Close, &QPushButton::clicked, this, &QDialog::reject);

  choose_save_ = [this]() -> std::string {
    const QString name = QFileDialog::getSaveFileName(this, tr("Save the preview"), QString(),
                                                      tr("Text files (*.txt);;All files (*)"));
    // A cancelled dialog gives an empty name, which saves nothing. QFile::encodeName turns the
    // chosen name into the bytes the file system expects.
    return name.isEmpty() ? std::string() : QFile::encodeName(name).toStdString();
  };
  Fill();
}

std::string TForm_Preview::filter() const {
  return Cmb_Filter->currentData().toString().toStdString();
}

void TForm_Preview::Fill() {
  model_->SetRows(table_.Rows(filter()));
  // Widths from the rows the view samples (not every row of a long
  // preview), with room to spare: Thai marks above and below a letter are
  // not always counted in its width.
  Grid_Preview->resizeColumnsToContents();
  // The last column is left alone because it stretches to the view's width.
  for (int c = 0; c + 1 < kColumnCount; ++c)
    Grid_Preview->setColumnWidth(c, Grid_Preview->columnWidth(c) + 12);
}

void TForm_Preview::Cmb_FilterChange() { Fill(); }

void TForm_Preview::Btn_SaveClick() {
  const std::string path = choose_save_ ? choose_save_() : std::string();
  if (path.empty()) return;
  // Saves just the rows the filter shows, matched by the same outcome text the view uses.
  const std::string problem = table_.Save(path, filter(), guard_);
  if (!problem.empty()) ui::ShowError("The preview is not saved: " + problem);
}

void TForm_Preview::Btn_StartClick() {
  // Set before accept, so a caller that reads start_chosen after the dialog ends sees the choice.
  // Close rejects and leaves it false.
  start_chosen_ = true;
  accept();
}

}  // namespace app
