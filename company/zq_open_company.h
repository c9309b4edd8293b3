// Unit ZQ_OpenCompany: TForm_OpenCompany, the modal dialog that chooses the
// company to work on and maintains the shared company list, and the
// choose-company operation of the main window. The logic lives in
// OpenCompanyLogic; this form shows it and runs the sub-forms.
#ifndef CHGMST_COMPANY_ZQ_OPEN_COMPANY_H_
#define CHGMST_COMPANY_ZQ_OPEN_COMPANY_H_

#include <QAbstractTableModel>
#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QDialog>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <optional>
#include <string>

#include "company/open_company.h"
#include "config/myconfig.h"

namespace company {

// The grid's view of the list: three columns (name, directory, template
// folder), one row per list row, the header as the fixed row.
class CompanyGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  CompanyGridModel(const CompanyList& list, QColor band, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // The rows changed (after an edit, a move, a load).
  void Refresh();
  // The grid's font (the custom font may replace the design font).
  void SetFont(const QFont& font) { font_ = font; }

 private:
  const CompanyList& list_;
  QColor band_;
  QFont font_;
};

// The string grid: row select, no wheel scrolling, a right click selects the
// row under the mouse, and a cell whose text does not fit shows it as a hint.
class CompanyGrid : public QTableView {
  Q_OBJECT

 public:
  explicit CompanyGrid(QWidget* parent);
  // The list row (from 1) at the top of the visible part.
  int TopRow() const;
  void SetTopRow(int row);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
};

class TForm_OpenCompany : public QDialog, private OpenCompanyView {
  Q_OBJECT

 public:
  // Creation: the redirect, the configuration, the grid sized to the list
  // capacity, the copy question of a numbered list, the caption.
  explicit TForm_OpenCompany(QWidget* parent = nullptr);
  ~TForm_OpenCompany() override;

  // The no-auto-select flag: 1 forbids auto-select.
  void set_no_auto_select(bool on) { logic_.set_no_auto_select(on); }
  // The choose-caption flag: the choose button reads "ตกลง" (never set by
  // this tool).
  void set_choose_caption(bool on) { logic_.set_choose_caption(on); }
  // The choose-company operation: auto-select, or the dialog shown modally.
  // True when a company was chosen; the values are in MyConfig's chosen().
  bool ChooseCompany();

  OpenCompanyLogic& logic() { return logic_; }
  // Whether showing has loaded the list into the grid.
  bool Loaded() const { return loaded_; }
  CompanyGridModel* model() const { return model_; }

  QGroupBox* GroupBox1;
  CompanyGrid* Grid1;
  QCheckBox* cxCheckBox1;
  QPushButton* Btn_Select;
  QPushButton* Btn_Edit;
  QPushButton* Btn_Exit;
  QMenu* PopupMenu1;
  // Entries of the context menu, in its order.
  QAction* Select1;               // "เลือก"
  QAction* USERDRVINI1;           // "แก้ไข USERDRV.INI" (hidden)
  QAction* EditRow1;              // "แก้ไข..."
  QAction* InsertRow1;            // "แทรก"
  QAction* RemoveRow1;            // "นำออก..." / "ลบ"
  QAction* MoveRowUp1;            // "เลื่อนขึ้น"
  QAction* MoveRowDown1;          // "เลื่อนลง"
  QAction* Search1;               // "ค้นหา..."
  QAction* ReportTemplate1;       // "Custom Report Template..."
  QAction* F101;                  // "F10" (hidden)
  QAction* ESC1;                  // "ESC" (hidden)

  // Handlers: the form's own names where they say what they do, else
  // named by what they do.
  void FormCreate();
  void FormShow();
  void FormClose();
  // A character typed anywhere in the form (code page 874 byte).
  void FormKeyPress(unsigned char key);
  void LoadAndStoreToGrid();
  void Btn_SelectClick();
  void Btn_EditClick();
  void EditRowClick() { Btn_EditClick(); }
  void Btn_ExitClick();
  void InsertRowClick();
  void RemoveRowClick();
  void MoveRowUpClick();
  void MoveRowDownClick();
  void SearchClick(const std::string& typed = {});
  void ReportTemplate1Click();
  void USERDRVINI1Click();
  void PopupMenu1Popup();
  void cxCheckBox1Click();
  void Grid1RowChanging(int new_row);
  void Grid1ColumnSize(int column, int width);

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Sub-forms.
  bool RunEditor(std::string& name, std::string& directory) override;
  std::string RunSearch(const std::string& typed) override;
  bool RunReportTemplate(std::string& folder) override;

  // Shows the rows again and puts the grid's current row where the list's is.
  void SyncGrid(bool to_top = false);
  void WatchKeys(QWidget* widget);
  // The form's key preview; true when the key was used.
  bool HandleKey(QKeyEvent* event);

  OpenCompanyLogic logic_;
  CompanyGridModel* model_ = nullptr;
  bool shown_ = false;
  bool syncing_ = false;
  bool loaded_ = false;
};

extern TForm_OpenCompany* Form_OpenCompany;

// The choose-company operation of the main window: creates the dialog, sets
// the no-auto-select flag, chooses, and frees the dialog. The chosen company
// (directory and template folder native, name in code page 874; also left
// in MyConfig's chosen()), or nothing when the user left without a choice.
std::optional<config::ChosenCompany> ChooseCompanyWithDialog(bool no_auto_select = true);

}  // namespace company

#endif  // CHGMST_COMPANY_ZQ_OPEN_COMPANY_H_
