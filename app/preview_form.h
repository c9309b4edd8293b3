// TForm_Preview: the table of a preview (of an import or of an undo) in
// the window. A summary and the table's notes (an undo file cut short,
// start-up steps) stand above the table; the user filters the rows by
// outcome, saves what is shown, and from here starts the real run, which
// reads every record again under its locks (the preview locked nothing).
// The table's logic is PreviewTable (preview_table.h); this form only
// shows it.
#ifndef CHGMST_APP_PREVIEW_FORM_H_
#define CHGMST_APP_PREVIEW_FORM_H_

#include <functional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QDialog>

#include "app/output_file.h"
#include "app/preview_table.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace app {

// The rows of a preview table the filter shows, as a table model: a preview
// of a long file holds a hundred thousand rows, which a model shows at once
// where a cell widget each would keep the window busy for seconds.
class PreviewModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit PreviewModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void SetRows(std::vector<const PreviewRow*> rows);
  // The text of a cell, as shown.
  QString Cell(int row, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::vector<const PreviewRow*> rows_;
};

class TForm_Preview : public QDialog {
  Q_OBJECT

 public:
  // `start_text`: the caption of the button that starts the real run
  // ("Start the real run", "Undo now"); `guard` keeps a saved table away
  // from the import files and the company folder.
  TForm_Preview(const PreviewTable& table, const QString& title, const QString& summary,
                const QString& start_text, OutputGuard guard, QWidget* parent = nullptr);

  // How Save asks for a file name: by default a save dialog; tests put
  // their own. An empty result saves nothing.
  void set_save_chooser(std::function<std::string()> chooser) { choose_save_ = std::move(chooser); }

  // Whether the user chose to start the real run.
  bool start_chosen() const { return start_chosen_; }
  // The outcome the filter shows ("" for every row).
  std::string filter() const;
  const PreviewModel* model() const { return model_; }

  QLabel* Label_Summary;
  QLabel* Label_Notes;       // what else the user should know; hidden when nothing
  QComboBox* Cmb_Filter;
  QTableView* Grid_Preview;  // its model: model()
  QPushButton* Btn_Save;
  QPushButton* Btn_Start;
  QPushButton* Btn_Close;

  void Cmb_FilterChange();
  void Btn_SaveClick();
  void Btn_StartClick();

 private:
  void Fill();

  const PreviewTable& table_;
  PreviewModel* model_;
  OutputGuard guard_;
  std::function<std::string()> choose_save_;
  bool start_chosen_ = false;
};

}  // namespace app

#endif  // CHGMST_APP_PREVIEW_FORM_H_
