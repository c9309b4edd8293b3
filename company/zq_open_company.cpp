/*
 * Puts the open-company dialog on screen with Qt. CompanyGridModel presents the logic's
 * CompanyList as a three-column table with the template column hidden; CompanyGrid is the
 * fixed-height row view; TForm_OpenCompany builds the widgets, routes buttons, popup menu and keys
 * to OpenCompanyLogic and serves as its OpenCompanyView by running the editor, search and template
 * sub-forms. After each operation the form calls SyncGrid, which repaints the model and moves the
 * grid to the list's current row while syncing_ keeps the grid's row signal from writing back.
 * Showing runs from a zero-delay timer inside exec's loop, and every close passes through done,
 * which saves via the logic.
 */
#include "company/zq_open_company.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShowEvent>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>

#include "company/form_style.h"
#include "company/zq_open_company_edit.h"
#include "company/zq_open_company_report_template.h"
#include "company/zq_open_company_search.h"
#include "config/myconfig.h"
#include "base/os.h"
#include "base/cp874.h"

namespace company {

// Points to the live dialog: set in its constructor, cleared by its destructor only while it still
// points there.
TForm_OpenCompany* Form_OpenCompany = nullptr;

namespace {

// Used both for data rows and for the header height.
constexpr int kRowHeight = 26;
// The same design width the logic starts from.
constexpr int kDesignNameWidth = 335;

// Red sits in the low byte, then green, then blue; example: 0x00FFCC99 gives red 0x99, green 0xCC,
// blue 0xFF.
QColor FromWindowsColour(config::Colour c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

// List texts are code page 874 bytes; Qt needs UTF-8.
QString Screen(const std::string& cp874) {
  return QString::fromStdString(ui::Cp874ToUtf8(cp874));
}

}  // namespace

// --- grid model ------------------------------------------------------------------

CompanyGridModel::CompanyGridModel(const CompanyList& list, QColor band, QObject* parent)
    : QAbstractTableModel(parent), list_(list), band_(band), font_(CompanyFont()) {}

int CompanyGridModel::rowCount(const QModelIndex& parent) const {
  // A flat table: one grid row per slot of the capacity, empty slots included; child indexes have
  // no rows.
  return parent.isValid() ? 0 : list_.capacity();
}

int CompanyGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant CompanyGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // Grid rows are 0-based, list rows 1-based.
  const int k = index.row() + 1;
  const ListRow& row = list_.row(k);
  switch (role) {
    case Qt::DisplayRole:
    // The tooltip role carries the same text; CompanyGrid decides whether to show it.
    case Qt::ToolTipRole:
      switch (index.column()) {
        case 0: return Screen(row.name);
        case 1: return Screen(row.directory);
        case 2: return Screen(row.template_folder);
        default: return {};
      }
    case Qt::FontRole: {
      QFont font = font_;
      // The remembered row is drawn bold.
      font.setBold(k == list_.remembered());
      return font;
    }
    case Qt::BackgroundRole:
      // Alternate bands: the scheme's band colour, then the window colour.
      if (k % 2 == 1) return band_;
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant CompanyGridModel::headerData(int section, Qt::Orientation orientation,
                                      int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    if (section == 0) return QString("ชื่อกิจการ");
    if (section == 1) return QString("แฟ้มข้อมูล");
    return QString();
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
  return {};
}

void CompanyGridModel::Refresh() {
  if (list_.capacity() == 0) return;
  // One signal covers the whole table; capacity 0 is skipped because index(-1, 2) would be
  // invalid.
  emit dataChanged(index(0, 0), index(list_.capacity() - 1, 2));
}

// --- grid view ---------------------------------------------------------------------

CompanyGrid::CompanyGrid(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setWordWrap(false);
  setFont(CompanyFont());
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setFixedHeight(kRowHeight);
  setContextMenuPolicy(Qt::CustomContextMenu);
}

int CompanyGrid::TopRow() const {
  // 1-based; rowAt gives -1 when no row lies under the top edge, which counts as row 1.
  const int row = rowAt(0);
  return row < 0 ? 1 : row + 1;
}

void CompanyGrid::SetTopRow(int row) {
  // Rows outside 1..rowCount and a grid without model are ignored.
  if (model() == nullptr || row < 1 || row > model()->rowCount()) return;
  scrollTo(model()->index(row - 1, 0), QAbstractItemView::PositionAtTop);
}

// The grid never scrolls by the wheel; the ignored event goes on to the parent widget.
void CompanyGrid::wheelEvent(QWheelEvent* event) { event->ignore(); }

void CompanyGrid::mousePressEvent(QMouseEvent* event) {
  // A right click only moves the current row and is accepted, so no selection starts; the menu
  // comes from customContextMenuRequested.
  if (event->button() == Qt::RightButton) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) setCurrentIndex(index);
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
}

bool CompanyGrid::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTableView::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  if (index.isValid()) {
    const QString text = index.data(Qt::DisplayRole).toString();
    const QFont font = index.data(Qt::FontRole).value<QFont>();
    // Example: a text 300 pixels wide needs 308, so in the 335-pixel name column no tooltip
    // appears.
    const int needed = QFontMetrics(font).horizontalAdvance(text) + 8;
    if (!text.isEmpty() && needed > columnWidth(index.column())) {
      QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
      return true;
    }
  }
  // Returning true here also stops the base view from showing the model's tooltip text for cells
  // that fit.
  QToolTip::hideText();
  event->ignore();
  return true;
}

// --- the dialog -------------------------------------------------------------------

TForm_OpenCompany::TForm_OpenCompany(QWidget* parent) : QDialog(parent) {
  // Set before FormCreate, so the global is valid while the widgets are built.
  Form_OpenCompany = this;
  FormCreate();
}

TForm_OpenCompany::~TForm_OpenCompany() {
  if (Form_OpenCompany == this) Form_OpenCompany = nullptr;
}

void TForm_OpenCompany::FormCreate() {
  setObjectName("Form_OpenCompany");
  // logic_ is a member, so its constructor has already read the configuration and the location by
  // the time the caption is built.
  setWindowTitle(QString::fromStdString(logic_.Caption()));
  ApplyFormStyle(this, 714, 367);

  GroupBox1 = new QGroupBox("เลือกแฟ้มข้อมูลกิจการ", this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 4, 697, 321);
  Grid1 = new CompanyGrid(GroupBox1);
  Grid1->setObjectName("Grid1");
  Grid1->setGeometry(8, 20, 681, 264);
  // The model keeps a reference to the logic's list and reads it on every paint.
  model_ = new CompanyGridModel(logic_.list(),
                                FromWindowsColour(config::BandColour(config::settings())), this);
  Grid1->setModel(model_);
  Grid1->setColumnWidth(0, kDesignNameWidth);
  Grid1->setColumnHidden(2, true);
  // The logic's width starts from the grid's actual column width.
  logic_.set_name_column_width(Grid1->columnWidth(0));
  cxCheckBox1 = new QCheckBox("เลือกกิจการนี้โดยอัตโนมัติทุกครั้ง", GroupBox1);
  cxCheckBox1->setObjectName("cxCheckBox1");
  cxCheckBox1->move(10, 289);

  Btn_Select = new QPushButton("เลือก", this);
  Btn_Select->setObjectName("Btn_Select");
  Btn_Select->setGeometry(240, 333, 75, 26);
  Btn_Select->setDefault(true);
  Btn_Edit = new QPushButton("แก้ไข", this);
  Btn_Edit->setObjectName("Btn_Edit");
  Btn_Edit->setGeometry(320, 333, 75, 26);
  Btn_Edit->setAutoDefault(false);
  Btn_Exit = new QPushButton("ออก", this);
  Btn_Exit->setObjectName("Btn_Exit");
  Btn_Exit->setGeometry(400, 333, 75, 26);
  Btn_Exit->setAutoDefault(false);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  // WidgetShortcut keeps the key to the menu itself; while the grid has focus, HandleKey gets the
  // key and triggers the same action.
  auto add = [this](const QString& caption, const QKeySequence& keys, auto handler) {
    QAction* action = PopupMenu1->addAction(caption);
    if (!keys.isEmpty()) {
      action->setShortcut(keys);
      action->setShortcutContext(Qt::WidgetShortcut);
    }
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  Select1 = add("เลือก", QKeySequence(), [this] { Btn_SelectClick(); });
  PopupMenu1->setDefaultAction(Select1);
  PopupMenu1->addSeparator();
  // Hidden; reached only by Ctrl+Shift+F5 in HandleKey.
  USERDRVINI1 = add("แก้ไข USERDRV.INI", QKeySequence(), [this] { USERDRVINI1Click(); });
  USERDRVINI1->setVisible(false);
  EditRow1 = add("แก้ไข...", QKeySequence(Qt::Key_F5), [this] { EditRowClick(); });
  InsertRow1 = add("แทรก", QKeySequence(Qt::Key_Insert), [this] { InsertRowClick(); });
  RemoveRow1 = add("นำออก...", QKeySequence(Qt::Key_Delete), [this] { RemoveRowClick(); });
  PopupMenu1->addSeparator();
  MoveRowUp1 = add("เลื่อนขึ้น", QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { MoveRowUpClick(); });
  MoveRowDown1 = add("เลื่อนลง", QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { MoveRowDownClick(); });
  PopupMenu1->addSeparator();
  Search1 = add("ค้นหา...", QKeySequence(Qt::Key_F8), [this] { SearchClick(); });
  PopupMenu1->addSeparator();
  ReportTemplate1 = add("Custom Report Template...", QKeySequence(Qt::Key_F9),
                        [this] { ReportTemplate1Click(); });
  // Its check mark is set from the current row each time the menu opens.
  ReportTemplate1->setCheckable(true);
  // Hidden entries; their keys are handled directly in HandleKey.
  F101 = add("F10", QKeySequence(), [this] { Btn_SelectClick(); });
  F101->setVisible(false);
  ESC1 = add("ESC", QKeySequence(), [this] { Btn_ExitClick(); });
  ESC1->setVisible(false);

  connect(Btn_Select, &QPushButton::clicked, this, [this] { Btn_SelectClick(); });
  connect(Btn_Edit, &QPushButton::clicked, this, [this] { Btn_EditClick(); });
  connect(Btn_Exit, &QPushButton::clicked, this, [this] { Btn_ExitClick(); });
  connect(cxCheckBox1, &QCheckBox::clicked, this, [this] { cxCheckBox1Click(); });
  // Double clicks outside the rows give an invalid index and do nothing.
  connect(Grid1, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) Btn_SelectClick();  // Grid1DblClickCell: data rows only
  });
  connect(Grid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // Enabled states and labels are refreshed for the current row before the menu appears.
    PopupMenu1Popup();
    PopupMenu1->popup(Grid1->viewport()->mapToGlobal(pos));
  });
  connect(Grid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // The grid's 0-based row becomes the list's 1-based current row.
            if (current.isValid()) Grid1RowChanging(current.row() + 1);
          });
  connect(Grid1->horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int column, int, int width) { Grid1ColumnSize(column, width); });

  // Each widget that can hold focus is filtered, the grid's viewport included, so keys reach
  // HandleKey wherever the focus is.
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(GroupBox1),
                     static_cast<QWidget*>(Grid1), Grid1->viewport(),
                     static_cast<QWidget*>(cxCheckBox1), static_cast<QWidget*>(Btn_Select),
                     static_cast<QWidget*>(Btn_Edit), static_cast<QWidget*>(Btn_Exit)}) {
    WatchKeys(w);
  }
  // Set last, once every widget the sub-forms may refresh exists.
  logic_.set_view(this);
}

bool TForm_OpenCompany::ChooseCompany() {
  // exec runs only when auto-select did not choose; Accepted comes only from a successful Choose.
  return logic_.ChooseCompany([this] { return exec() == QDialog::Accepted; });
}

void TForm_OpenCompany::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Run after the dialog's own event loop has started, so that the editor it
  // may open, or ending without a choice, happen inside it.
  if (!event->spontaneous() && !shown_) {
    shown_ = true;
    QTimer::singleShot(0, this, [this] { FormShow(); });
  }
}

void TForm_OpenCompany::FormShow() {
  Grid1->setColumnHidden(2, true);
  // Show has already reported the error; reject ends the dialog without a choice and still passes
  // through done and Close.
  if (!logic_.Show()) {
    reject();
    return;
  }
  LoadAndStoreToGrid();
  cxCheckBox1->setChecked(logic_.auto_select_box());
  Btn_Select->setEnabled(logic_.CanChoose());
  Grid1->setFocus();
  // A stored width of 0 keeps the design width; setting the width also reaches Grid1ColumnSize and
  // so the logic.
  if (logic_.StoredColumnWidth() != 0) Grid1->setColumnWidth(0, logic_.StoredColumnWidth());
  if (logic_.choose_caption()) Btn_Select->setText("ตกลง");
  PrepareCompanyForm(this);
  // The model takes the grid's font as it stands after PrepareCompanyForm.
  model_->SetFont(Grid1->font());
  model_->Refresh();
  loaded_ = true;
}

void TForm_OpenCompany::LoadAndStoreToGrid() {
  // The list is loaded by the logic (showing, auto-select); the grid shows it
  // and scrolls the current row up when it lies far down.
  SyncGrid();
  const int current = logic_.list().current();
  // Example: capacity 90, current 40 in a scrolled grid: 46 < 91, so row 40 goes to the top;
  // current 85 gives 91 < 91, false, and the view stays.
  if (current != 1 && Grid1->TopRow() != 1 && current + 6 < logic_.list().capacity() + 1) {
    Grid1->SetTopRow(current);
  }
}

void TForm_OpenCompany::SyncGrid(bool to_top) {
  // Keeps the grid's own row signal from writing back into the list while the current index is set
  // here.
  syncing_ = true;
  model_->Refresh();
  const int current = logic_.list().current();
  // A current row of 0 gives an invalid index and leaves the grid untouched.
  const QModelIndex index = model_->index(current - 1, 0);
  if (index.isValid()) {
    Grid1->setCurrentIndex(index);
    // Search hits are put at the top; other moves only ensure the row is visible.
    Grid1->scrollTo(index, to_top ? QAbstractItemView::PositionAtTop
                                  : QAbstractItemView::EnsureVisible);
  }
  Btn_Select->setEnabled(logic_.CanChoose());
  cxCheckBox1->setChecked(logic_.auto_select_box());
  syncing_ = false;
}

void TForm_OpenCompany::done(int result) {
  // accept, reject and closing the window all end here; the width is taken and the list saved
  // before the dialog closes.
  FormClose();
  QDialog::done(result);
}

void TForm_OpenCompany::FormClose() {
  // The grid's width is copied first, so Close compares the latest width with the stored one.
  logic_.set_name_column_width(Grid1->columnWidth(0));
  logic_.Close();
}

void TForm_OpenCompany::Btn_SelectClick() {
  if (logic_.Choose()) {
    accept();
    return;
  }
  // Choose may have run the editor on an empty slot, so the grid is brought up to date.
  SyncGrid();
}

void TForm_OpenCompany::Btn_EditClick() {
  logic_.Edit();
  SyncGrid();
  Grid1->setFocus();
}

void TForm_OpenCompany::Btn_ExitClick() { reject(); }

void TForm_OpenCompany::InsertRowClick() {
  logic_.Insert();
  SyncGrid();
}

void TForm_OpenCompany::RemoveRowClick() {
  logic_.Remove();
  SyncGrid();
}

void TForm_OpenCompany::MoveRowUpClick() {
  logic_.MoveUp();
  SyncGrid();
}

void TForm_OpenCompany::MoveRowDownClick() {
  logic_.MoveDown();
  SyncGrid();
}

void TForm_OpenCompany::SearchClick(const std::string& typed) {
  // The grid moves only on a hit, with the found row at the top.
  if (logic_.Search(typed) != 0) SyncGrid(true);
}

void TForm_OpenCompany::ReportTemplate1Click() {
  logic_.ReportTemplate();
  SyncGrid();
}

void TForm_OpenCompany::USERDRVINI1Click() {
  // The desktop's opener for the file type; never a shell command line.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(logic_.ListFilePath())));
}

void TForm_OpenCompany::PopupMenu1Popup() {
  const ListRow& row = logic_.list().current_row();
  Select1->setEnabled(logic_.CanChoose());
  // An empty row is removed without a question, so its label has no ellipsis.
  RemoveRow1->setText(row.IsEmpty() ? "ลบ" : "นำออก...");
  // Only rows with a directory can get a template folder.
  ReportTemplate1->setEnabled(logic_.CanChoose());
  ReportTemplate1->setChecked(!row.template_folder.empty());
}

void TForm_OpenCompany::cxCheckBox1Click() { logic_.SetAutoSelectBox(cxCheckBox1->isChecked()); }

void TForm_OpenCompany::Grid1RowChanging(int new_row) {
  // Ignored while SyncGrid itself moves the grid.
  if (syncing_) return;
  logic_.list().SetCurrent(new_row);
  Btn_Select->setEnabled(logic_.CanChoose());
}

void TForm_OpenCompany::Grid1ColumnSize(int column, int width) {
  if (column == 0) logic_.set_name_column_width(width);
}

void TForm_OpenCompany::FormKeyPress(unsigned char key) {
  // Bytes 32 to 254 open the search with that byte already typed; control bytes and 255 do not.
  if (key >= 32 && key <= 254) SearchClick(std::string(1, static_cast<char>(key)));
}

// --- keys ------------------------------------------------------------------------

void TForm_OpenCompany::WatchKeys(QWidget* widget) { widget->installEventFilter(this); }

bool TForm_OpenCompany::eventFilter(QObject* watched, QEvent* event) {
  // Keys are ignored until the dialog is visible.
  if (event->type() == QEvent::KeyPress && isVisible() &&
      HandleKey(static_cast<QKeyEvent*>(event))) {
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool TForm_OpenCompany::HandleKey(QKeyEvent* event) {
  // The keypad modifier is masked out, so Enter on the keypad arrives as a plain Enter.
  const Qt::KeyboardModifiers mods =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                            Qt::MetaModifier);
  const int key = event->key();
  // An entry of the menu runs by its key only while it is enabled, as the
  // menu was last opened.
  auto run = [](QAction* action) {
    if (action->isEnabled()) action->trigger();
    return true;
  };
  // The hidden entries (open the list file, F10, Esc) are always there.
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_F5) {
    USERDRVINI1Click();
    return true;
  }
  if (mods == Qt::ControlModifier && key == Qt::Key_Up) return run(MoveRowUp1);
  if (mods == Qt::ControlModifier && key == Qt::Key_Down) return run(MoveRowDown1);
  if (mods == Qt::NoModifier) {
    switch (key) {
      case Qt::Key_Escape:
        Btn_ExitClick();
        return true;
      case Qt::Key_Return:
      // Enter and F10 skip the menu's enabled state; Choose itself handles an empty slot by
      // offering the editor.
      case Qt::Key_Enter:
        Btn_SelectClick();
        return true;
      case Qt::Key_F10:
        Btn_SelectClick();
        return true;
      case Qt::Key_F5: return run(EditRow1);
      case Qt::Key_Insert: return run(InsertRow1);
      case Qt::Key_Delete: return run(RemoveRow1);
      case Qt::Key_F8: return run(Search1);
      case Qt::Key_F9: return run(ReportTemplate1);
      default: break;
    }
  }
  // Shift is allowed here; the character must be one byte in code page 874, so a typed Thai letter
  // starts the search too.
  if ((mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0 &&
      event->text().size() == 1) {
    const std::string byte = ui::Utf8ToCp874(event->text().toStdString());
    if (byte.size() == 1) {
      const auto b = static_cast<unsigned char>(byte[0]);
      if (b >= 32 && b <= 254) {
        FormKeyPress(b);
        return true;
      }
    }
  }
  // Any other key goes on to the widget.
  return false;
}

// --- sub-forms -------------------------------------------------------------------------

bool TForm_OpenCompany::RunEditor(std::string& name, std::string& directory) {
  // The grid is brought up to date before the modal editor covers it.
  SyncGrid();
  TForm_OpenCompany_Edit editor(this);
  editor.SetValues(name, directory);
  if (editor.exec() != QDialog::Accepted) return false;
  name = editor.Name();
  directory = editor.Directory();
  return true;
}

std::string TForm_OpenCompany::RunSearch(const std::string& typed) {
  TForm_OpenCompany_Search search(this);
  search.SetTyped(typed);
  search.exec();
  // The result is taken whatever exec returned; the search form gives empty text on cancel.
  return search.result();
}

bool TForm_OpenCompany::RunReportTemplate(std::string& folder) {
  TForm_OpenCompany_ReportTemplate form(this);
  // The current directory, in list form, serves as home; loading the list has made the home
  // directory current.
  form.SetFolder(folder, ListPathFromNative(isam::CurrentOs().CurrentDirectory()));
  if (form.exec() != QDialog::Accepted) return false;
  folder = form.Folder();
  return true;
}

std::optional<config::ChosenCompany> ChooseCompanyWithDialog(bool no_auto_select) {
  // A local form: when auto-select chooses, it is never shown.
  TForm_OpenCompany form;
  form.set_no_auto_select(no_auto_select);
  if (!form.ChooseCompany()) return std::nullopt;
  return config::chosen();
}

}  // namespace company
