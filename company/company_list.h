// The company list as the open-company dialog holds it: a fixed number of
// rows, the current row, the remembered row (the company chosen last time)
// and whether anything changed since loading. The dialog's grid shows this
// object; every edit of the rows goes through it. Rows are numbered from 1.
#ifndef CHGMST_COMPANY_COMPANY_LIST_H_
#define CHGMST_COMPANY_COMPANY_LIST_H_

#include <string>
#include <string_view>
#include <vector>

#include "company/list_file.h"

namespace company {

class CompanyList {
 public:
  explicit CompanyList(int capacity = kDefaultCapacity);

  int capacity() const { return static_cast<int>(rows_.size()); }
  const std::vector<ListRow>& rows() const { return rows_; }
  const std::vector<std::string>& extra_lines() const { return extra_lines_; }
  // k from 1 to capacity; out-of-range rows read as an empty row and are
  // never written.
  const ListRow& row(int k) const;
  void SetRow(int k, ListRow row);

  int current() const { return current_; }
  void SetCurrent(int k);
  const ListRow& current_row() const { return row(current_); }
  int remembered() const { return remembered_; }
  bool changed() const { return changed_; }
  void MarkChanged() { changed_ = true; }
  void ClearChanged() { changed_ = false; }

  // Takes the rows of a load; the remembered row becomes current.
  void Assign(const LoadResult& loaded);
  // Rows that have a directory.
  int CompanyCount() const;

  // Empties the current row after moving it and the rows below one down; the
  // last row's content is dropped. The remembered row number stays.
  void Insert();
  // Moves the rows below the current one up and empties the last row. The
  // remembered row number stays.
  void Remove();
  // Exchange the current row with its neighbour; the remembered row and the
  // current row follow the entries. Both mark the list changed even when
  // nothing could move.
  void MoveUp();
  void MoveDown();

  // The first row whose name in capitals begins with `upper_text`, else the
  // first whose name contains it; 0 when none or the text is empty.
  int Search(std::string_view upper_text) const;

  // The directory a new entry starts with in the editor: home + "/DATAFILE"
  // when the list holds no directory, or only the demo company's (a
  // directory containing "DATADEMO"); otherwise the home directory itself.
  std::string NewEntryDirectory(const std::string& home) const;

 private:
  bool Valid(int k) const { return k >= 1 && k <= capacity(); }
  void Exchange(int a, int b);

  std::vector<ListRow> rows_;
  std::vector<std::string> extra_lines_;
  int current_ = 1;
  int remembered_ = 0;
  bool changed_ = false;
};

}  // namespace company

#endif  // CHGMST_COMPANY_COMPANY_LIST_H_
