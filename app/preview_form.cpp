#include "app/preview_form.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/dialogs.h"

namespace app {

namespace {

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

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
  Label_Summary->setWordWrap(true);
  layout->addWidget(Label_Summary);

  QString notes;
  for (const std::string& n : table_.notes()) notes += Utf8(n) + QLatin1Char('\n');
  Label_Notes = new QLabel(notes.isEmpty() ? tr("Start-up: the real run would write nothing.")
                                           : tr("Start-up (not done in the preview):\n") + notes.trimmed(),
                           this);
  Label_Notes->setObjectName(QStringLiteral("Label_Notes"));
  Label_Notes->setWordWrap(true);
  layout->addWidget(Label_Notes);

  auto* filter_row = new QHBoxLayout;
  auto* filter_label = new QLabel(tr("Show:"), this);
  Cmb_Filter = new QComboBox(this);
  Cmb_Filter->setObjectName(QStringLiteral("Cmb_Filter"));
  Cmb_Filter->addItem(tr("All lines (%1)").arg(table_.LineCount("")), QString());
  for (const std::string& outcome : table_.Outcomes()) {
    Cmb_Filter->addItem(Utf8(outcome) + QStringLiteral(" (%1)").arg(table_.LineCount(outcome)),
                        Utf8(outcome));
  }
  filter_label->setBuddy(Cmb_Filter);
  filter_row->addWidget(filter_label);
  filter_row->addWidget(Cmb_Filter, 1);
  layout->addLayout(filter_row);

  Grid_Preview = new QTableWidget(this);
  Grid_Preview->setObjectName(QStringLiteral("Grid_Preview"));
  Grid_Preview->setColumnCount(9);
  QStringList headers;
  for (const char* c : PreviewTable::kColumns) headers << QString::fromLatin1(c);
  Grid_Preview->setHorizontalHeaderLabels(headers);
  Grid_Preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid_Preview->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid_Preview->verticalHeader()->setVisible(false);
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

  connect(Cmb_Filter, &QComboBox::currentIndexChanged, this, [this] { Cmb_FilterChange(); });
  connect(Btn_Save, &QPushButton::clicked, this, [this] { Btn_SaveClick(); });
  connect(Btn_Start, &QPushButton::clicked, this, [this] { Btn_StartClick(); });
  connect(Btn_Close, &QPushButton::clicked, this, &QDialog::reject);

  choose_save_ = [this]() -> std::string {
    const QString name = QFileDialog::getSaveFileName(this, tr("Save the preview"), QString(),
                                                      tr("Text files (*.txt);;All files (*)"));
    return name.isEmpty() ? std::string() : QFile::encodeName(name).toStdString();
  };
  Fill();
}

std::string TForm_Preview::filter() const {
  return Cmb_Filter->currentData().toString().toStdString();
}

void TForm_Preview::Fill() {
  const std::vector<const PreviewRow*> rows = table_.Rows(filter());
  Grid_Preview->setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const PreviewRow& r = *rows[static_cast<std::size_t>(i)];
    const QString cells[9] = {QString::fromLatin1(RecordFileTag(r.file)),
                              QString::number(r.line),
                              Utf8(r.code),
                              r.record ? QString::number(r.record) : QString(),
                              Utf8(r.outcome),
                              Utf8(r.field),
                              Utf8(r.old_value),
                              Utf8(r.new_value),
                              Utf8(r.note)};
    for (int c = 0; c < 9; ++c) Grid_Preview->setItem(i, c, new QTableWidgetItem(cells[c]));
  }
  Grid_Preview->resizeColumnsToContents();
}

void TForm_Preview::Cmb_FilterChange() { Fill(); }

void TForm_Preview::Btn_SaveClick() {
  const std::string path = choose_save_ ? choose_save_() : std::string();
  if (path.empty()) return;
  const std::string problem = table_.Save(path, filter(), guard_);
  if (!problem.empty()) ui::ShowError("The preview is not saved: " + problem);
}

void TForm_Preview::Btn_StartClick() {
  start_chosen_ = true;
  accept();
}

}  // namespace app
