/*
 * Keeps the company list as a fixed-size vector that is numbered from 1, so every access maps row
 * k to index k-1 and ignores or blanks numbers outside 1..capacity. Assign takes a LoadResult,
 * fits its rows to this list's capacity and keeps its extra lines for saving; a valid remembered
 * row becomes current. Insert, Remove, MoveUp and MoveDown edit around the current row and set the
 * changed flag, and only the moves (through Exchange) keep the remembered number on its entry.
 */
#include "company/company_list.h"

#include <utility>

#include "base/os.h"

namespace company {

namespace {
// Shared empty row that row() returns for numbers outside the list, so callers get a reference
// without checking bounds themselves.
const ListRow kNoRow{};
}

CompanyList::CompanyList(int capacity)
    : rows_(static_cast<std::size_t>(capacity > 0 ? capacity : 0)) {}

const ListRow& CompanyList::row(int k) const {
  return Valid(k) ? rows_[static_cast<std::size_t>(k - 1)] : kNoRow;
}

void CompanyList::SetRow(int k, ListRow row) {
  if (Valid(k)) rows_[static_cast<std::size_t>(k - 1)] = std::move(row);
}

void CompanyList::SetCurrent(int k) {
  if (Valid(k)) current_ = k;
}

void CompanyList::Assign(const LoadResult& loaded) {
  std::vector<ListRow> rows = loaded.list.rows;
  // Pads a shorter load with empty rows or drops rows past this list's capacity.
  rows.resize(rows_.size());
  rows_ = std::move(rows);
  extra_lines_ = loaded.list.extra_lines;
  remembered_ = Valid(loaded.remembered_row) ? loaded.remembered_row : 0;
  if (remembered_ != 0) current_ = remembered_;
}

int CompanyList::CompanyCount() const {
  int count = 0;
  for (const ListRow& r : rows_) count += r.directory.empty() ? 0 : 1;
  return count;
}

void CompanyList::Insert() {
  if (!Valid(current_)) return;
  // Runs from the bottom so each row is copied before it is overwritten: with capacity 5 and
  // current 2, rows 4, 3 and 2 move to 5, 4 and 3, and the old row 5 is lost.
  for (int k = capacity(); k > current_; --k) {
    rows_[static_cast<std::size_t>(k - 1)] = rows_[static_cast<std::size_t>(k - 2)];
  }
  rows_[static_cast<std::size_t>(current_ - 1)] = ListRow{};
  changed_ = true;
}

void CompanyList::Remove() {
  if (!Valid(current_)) return;
  for (int k = current_; k < capacity(); ++k) {
    rows_[static_cast<std::size_t>(k - 1)] = rows_[static_cast<std::size_t>(k)];
  }
  rows_.back() = ListRow{};
  changed_ = true;
}

void CompanyList::Exchange(int a, int b) {
  std::swap(rows_[static_cast<std::size_t>(a - 1)], rows_[static_cast<std::size_t>(b - 1)]);
  if (remembered_ == a) {
    remembered_ = b;
  } else if (remembered_ == b) {
    remembered_ = a;
  }
  current_ = b;
}

void CompanyList::MoveUp() {
  changed_ = true;
  if (Valid(current_) && current_ > 1) Exchange(current_, current_ - 1);
}

void CompanyList::MoveDown() {
  changed_ = true;
  if (Valid(current_) && current_ < capacity()) Exchange(current_, current_ + 1);
}

int CompanyList::Search(std::string_view upper_text) const {
  if (upper_text.empty()) return 0;
  for (int k = 1; k <= capacity(); ++k) {
    if (UpperLatin(row(k).name).starts_with(upper_text)) return k;
  }
  for (int k = 1; k <= capacity(); ++k) {
    if (UpperLatin(row(k).name).find(upper_text) != std::string::npos) return k;
  }
  return 0;
}

std::string CompanyList::NewEntryDirectory(const std::string& home) const {
  int with_directory = 0;
  bool demo = false;
  for (const ListRow& r : rows_) {
    if (r.directory.empty()) continue;
    ++with_directory;
    if (r.directory.find("DATADEMO") != std::string::npos) demo = true;
  }
  // A list that holds only the demo company counts as having none, so the first real company gets
  // the DATAFILE folder under home.
  if (with_directory == 0 || (with_directory == 1 && demo)) {
    return isam::JoinPath(home, "DATAFILE");
  }
  return home;
}

}  // namespace company
