// chgmstmain: the program's one window, TForm1. A small fixed dialog: the
// secure code arms Start, a delimiter choice, and the two text files (IC
// and AR) chosen through one shared file dialog. Start runs both imports,
// reports completion and closes the window; closing the window closes and
// writes back every data file opened at start-up.
#ifndef CHGMST_APP_CHGMSTMAIN_H_
#define CHGMST_APP_CHGMSTMAIN_H_

#include <functional>
#include <string>

#include <QDialog>

class QComboBox;
class QWidget;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace app {

// A text edit with an ellipsis button at its right end.
class ButtonEdit : public QWidget {
  Q_OBJECT

 public:
  explicit ButtonEdit(QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);
  QLineEdit* edit() const { return edit_; }
  QToolButton* button() const { return button_; }

 signals:
  void buttonClicked(ButtonEdit* sender);

 private:
  QLineEdit* edit_;
  QToolButton* button_;
};

class TForm1 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Start-up on the chosen company (steps after the window's creation). Ends
  // the program through ui::ProgramEnd; with no company chosen it ends with
  // exit code 0.
  void FormCreate();

  // How FormCreate gets the company directory: by default the open-company
  // dialog; tests put their own here. An empty result means none chosen.
  void set_company_chooser(std::function<std::string()> chooser) {
    choose_company_ = std::move(chooser);
  }

  // Exit code once the window has closed.
  int exit_code() const { return exit_code_; }
  // The field delimiter set by the last Start (0 before).
  char field_delimiter() const { return field_delimiter_; }
  const std::string& ic_file_name() const { return ic_file_name_; }
  const std::string& ar_file_name() const { return ar_file_name_; }
  bool running() const { return running_; }

  // Controls, by their names.
  QComboBox* Inp_1;
  QLineEdit* Inp_0;
  ButtonEdit* Inp_2;
  ButtonEdit* Inp_3;
  QPushButton* cxButton1;
  QPushButton* cxButton2;
  QPushButton* Btn_Preview;  // a preview of Start, from which Start can be pressed
  QPushButton* Btn_Undo;     // "Undo an import..."
  QLabel* cxLabel4;
  QLabel* Label1;
  QLabel* Label3;
  QLabel* label_code;
  QLabel* label_ic;
  QLabel* label_ar;
  QFileDialog* OpenDialog1;

  // Event handlers.
  void FormShow();
  void cxTextEdit1PropertiesChange();
  void cxButtonEdit1PropertiesButtonClick(ButtonEdit* sender);
  void cxButton1Click();
  void cxButton2Click();
  void FormClose();
  // Preview and undo (chgmstmain_preview.cpp).
  void Btn_PreviewClick();
  void Btn_UndoClick();
  // How a preview form is shown: by default modally; tests put their own.
  // Returns whether the user chose the real run.
  void set_preview_shower(std::function<bool(QWidget& form)> shower) {
    show_preview_ = std::move(shower);
  }
  // How "Undo an import..." gets the undo file: by default a file dialog in
  // the company's CHGMSTUNDO folder; empty for none.
  void set_undo_chooser(std::function<std::string()> chooser) { choose_undo_ = std::move(chooser); }

 signals:
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Esc does not close this window

 private:
  std::function<std::string()> choose_company_;
  std::function<bool(QWidget& form)> show_preview_;
  std::function<std::string()> choose_undo_;
  bool AccessCodeOk();
  char field_delimiter_ = 0;
  std::string ic_file_name_;
  std::string ar_file_name_;
  bool running_ = false;
  bool closed_ = false;
  int exit_code_ = 0;
};

// The file filter of OpenDialog1 in the suite's notation, and as Qt takes it.
extern const char kOpenDialogFilter[];
QStringList QtNameFilters(const QString& filter);

}  // namespace app

#endif  // CHGMST_APP_CHGMSTMAIN_H_
