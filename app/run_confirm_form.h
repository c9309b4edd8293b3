// TForm_Confirm: asked before the first change of a run. Names the company
// (its name from the IC info record, and its folder), the files with their
// line counts, the delimiter, the encoding each file is read in and whether
// fields may be quoted, and asks whether to go on; No is the default, since
// Yes changes the company's data.
#ifndef CHGMST_APP_RUN_CONFIRM_FORM_H_
#define CHGMST_APP_RUN_CONFIRM_FORM_H_

#include <cstdint>
#include <string>

#include <QDialog>

#include "app/import_text.h"

class QLabel;
class QPushButton;

namespace app {

// What a run is about to do.
struct RunPlan {
  std::string company_name;  // UTF-8
  std::string directory;     // native bytes
  std::string ic_file;       // native bytes, empty: none
  std::string ar_file;
  long ic_lines = 0;
  long ar_lines = 0;
  std::uint64_t ic_bytes = 0;
  std::uint64_t ar_bytes = 0;
  char delimiter = ',';
  std::string delimiter_name;  // the item of the delimiter choice
  TextOptions text;            // the encoding chosen and whether fields may be quoted
  TextFileInfo ic_text;        // how each file's text is taken, as found when counted
  TextFileInfo ar_text;
};

// The encoding each file is read in: "UTF-8 (detected)", or
// "IC: UTF-8 (detected); AR: code page 874 (chosen)" for both files.
QString PlanEncodingText(const RunPlan& plan);
// Whether quoted fields are taken as spreadsheets write them, for a person.
QString QuotesText(const TextOptions& text);

class TForm_Confirm : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_Confirm(const RunPlan& plan, QWidget* parent = nullptr);

  QLabel* Label_Company;
  QLabel* Label_Folder;
  QLabel* Label_IcFile;
  QLabel* Label_ArFile;
  QLabel* Label_Delimiter;
  QLabel* Label_Encoding;
  QLabel* Label_Quotes;
  QLabel* Label_Question;
  QPushButton* cxButton1;  // "&Yes": accepted
  QPushButton* cxButton2;  // "&No": rejected

 protected:
  void showEvent(QShowEvent* event) override;
};

// "C:\data\ic.txt (1,234 lines)", or "-" for no file.
QString PlanFileText(const std::string& file, long lines);

}  // namespace app

#endif  // CHGMST_APP_RUN_CONFIRM_FORM_H_
