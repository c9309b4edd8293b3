// TForm_Summary: what a run did. A heading says whether the run completed
// or stopped and why; the undo file the run wrote is named, as chgmst-cli
// names it; a table gives, per file, the counts chgmst-cli prints;
// a second table lists every line not changed with its reason, and "Save
// report..." writes those lines as chgmst-cli's --report file.
#ifndef CHGMST_APP_RUN_SUMMARY_FORM_H_
#define CHGMST_APP_RUN_SUMMARY_FORM_H_

#include <vector>

#include <QAbstractTableModel>
#include <QDialog>

#include "app/program.h"
#include "app/run_confirm_form.h"
#include "app/run_report.h"

class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;

namespace app {

struct RunSummary {
  RunPlan plan;
  RunResult result;
  std::vector<ReportEntry> entries;  // lines not changed
};

// The heading of a summary (UTF-8): the completion message only when the run
// deserves it and changed something; else that nothing changed, or why it
// stopped.
std::string SummaryHeading(const RunResult& result);

// The lines not changed, as a table model: File, Line, Reason, Code.
class ReportModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ReportModel(const std::vector<ReportEntry>* entries, QObject* parent = nullptr)
      : QAbstractTableModel(parent), entries_(entries) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  const std::vector<ReportEntry>* entries_;
};

class TForm_Summary : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_Summary(RunSummary summary, QWidget* parent = nullptr);

  const RunSummary& summary() const { return summary_; }
  // Writes the report to `path`; shows why when it cannot (false).
  bool SaveReport(const QString& path);
  // The text of the counts table, for a look and for tests: one line per
  // row, cells separated by tabs.
  QString CountsText() const;

  QLabel* Label_Result;
  QLabel* Label_Company;
  QLabel* Label_IcFile;     // "IC: " and the file, or why it has no counts
  QLabel* Label_ArFile;
  QLabel* Label_Options;    // the delimiter and whether fields could be quoted
  QLabel* Label_UndoFile;   // "undo file: " and its path; hidden when the run made none
  QTableWidget* Grid_Counts;
  QLabel* Label_Lines;
  QTableView* Grid_Lines;
  QPushButton* Btn_Save;    // "&Save report..."
  QPushButton* cxButton1;   // "&Close"

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Btn_SaveClick();

  RunSummary summary_;
  ReportModel* model_;
};

}  // namespace app

#endif  // CHGMST_APP_RUN_SUMMARY_FORM_H_
