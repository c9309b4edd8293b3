// The list as the dialog edits it: insert, remove, moves with the remembered
// row, search, and the directory a new entry starts with.
#include "company/company_list.h"

#include <gtest/gtest.h>

#include "base/os.h"

#include <string>
#include <vector>

namespace company {
namespace {

// A list of `capacity` rows named N1.. with directories /dN, the first
// `filled` of them in use, `remembered` the remembered row.
CompanyList Make(int capacity, int filled, int remembered = 0) {
  // Builds the LoadResult the loader would hand over, so the test drives Assign with the same
  // input the list file code produces.
  LoadResult loaded;
  // The rows are sized to the capacity first, so rows past `filled` stay default-constructed and
  // therefore empty.
  loaded.list.rows.resize(static_cast<std::size_t>(capacity));
  for (int k = 1; k <= filled; ++k) {
    loaded.list.rows[static_cast<std::size_t>(k - 1)] = {
        "N" + std::to_string(k), "/d" + std::to_string(k), ""};
  }
  loaded.remembered_row = remembered;
  CompanyList list(capacity);
  list.Assign(loaded);
  return list;
}

std::vector<std::string> Names(const CompanyList& list) {
  std::vector<std::string> names;
  for (const ListRow& r : list.rows()) names.push_back(r.name);
  return names;
}

TEST(CompanyListTest, AssignMakesTheRememberedRowCurrent) {
  CompanyList list = Make(5, 3, 2);
  EXPECT_EQ(list.current(), 2);
  EXPECT_EQ(list.remembered(), 2);
  EXPECT_EQ(list.CompanyCount(), 3);
  EXPECT_FALSE(list.changed());
  // With remembered row 0 (none), Assign makes row 1 current.
  EXPECT_EQ(Make(5, 3, 0).current(), 1);
  // Out-of-range rows read empty and are never written.
  EXPECT_TRUE(list.row(0).IsEmpty());
  EXPECT_TRUE(list.row(6).IsEmpty());
  list.SetRow(6, {"X", "/x", ""});
  // Row 9 is outside 1..5, so the call is ignored and current stays at the remembered row 2.
  list.SetCurrent(9);
  EXPECT_EQ(list.current(), 2);
}

// Insert at row 2 of a full four-row list pushes N2 and N3 down one row, and N4 falls off the end.
TEST(CompanyListTest, InsertShiftsDownAndDropsTheLastRow) {
  CompanyList list = Make(4, 4, 3);
  list.SetCurrent(2);
  list.Insert();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"N1", "", "N2", "N3"}));
  EXPECT_EQ(list.remembered(), 3);  // the number stays, not the entry
  EXPECT_TRUE(list.changed());
  // On the last row there is nothing below to shift, so Insert only blanks that row and N3 is
  // lost.
  list.SetCurrent(4);
  list.Insert();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"N1", "", "N2", ""}));
}

TEST(CompanyListTest, RemoveFromAFullListLeavesTheLastRowEmpty) {
  CompanyList list = Make(4, 4, 4);
  list.SetCurrent(2);
  list.Remove();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"N1", "N3", "N4", ""}));
  EXPECT_TRUE(list.row(4).directory.empty());
  // As with Insert, the number 4 is kept even though N4 now sits in row 3.
  EXPECT_EQ(list.remembered(), 4);
  EXPECT_EQ(list.current(), 2);
  EXPECT_TRUE(list.changed());
  list.SetCurrent(4);  // removing the last row empties it
  list.Remove();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"N1", "N3", "N4", ""}));
}

TEST(CompanyListTest, MovesCarryTheRememberedRowWithTheEntry) {
  struct Case {
    const char* what;
    int current;
    bool up;
    int remembered_before;
    std::vector<std::string> names;
    int current_after;
    int remembered_after;
  };
  // Current follows the moved entry, and the remembered number goes with whichever of the two
  // swapped entries it marked. For example, moving row 3 up with row 2 remembered gives N2 row 3,
  // so remembered becomes 3. A move at either edge changes nothing.
  const std::vector<Case> cases = {
      {"up, the moved row is remembered", 3, true, 3, {"N1", "N3", "N2", "N4"}, 2, 2},
      {"up, the row above is remembered", 3, true, 2, {"N1", "N3", "N2", "N4"}, 2, 3},
      {"up, another row is remembered", 3, true, 4, {"N1", "N3", "N2", "N4"}, 2, 4},
      {"up on row 1", 1, true, 1, {"N1", "N2", "N3", "N4"}, 1, 1},
      {"down, the moved row is remembered", 2, false, 2, {"N1", "N3", "N2", "N4"}, 3, 3},
      {"down, the row below is remembered", 2, false, 3, {"N1", "N3", "N2", "N4"}, 3, 2},
      {"down on the last row", 4, false, 4, {"N1", "N2", "N3", "N4"}, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompanyList list = Make(4, 4, c.remembered_before);
    list.SetCurrent(c.current);
    // Each case starts from a fresh full list, so no state carries over from one case to the next.
    c.up ? list.MoveUp() : list.MoveDown();
    EXPECT_EQ(Names(list), c.names);
    EXPECT_EQ(list.current(), c.current_after);
    EXPECT_EQ(list.remembered(), c.remembered_after);
    EXPECT_TRUE(list.changed());  // also when nothing moved
  }
}

TEST(CompanyListTest, MovesExchangeAllThreeColumns) {
  // A fresh list has row 1 current, so MoveDown swaps rows 1 and 2 without a SetCurrent call.
  CompanyList list(2);
  list.SetRow(1, {"A", "/a", "/ta"});
  list.SetRow(2, {"B", "/b", ""});
  list.MoveDown();
  EXPECT_EQ(list.row(1), (ListRow{"B", "/b", ""}));
  EXPECT_EQ(list.row(2), (ListRow{"A", "/a", "/ta"}));
}

TEST(CompanyListTest, SearchPrefersABeginningOverAContainedText) {
  // Rows 2 and 5 stay empty. Matching ignores case, since "AB" finds "abc trading" and "TRADING"
  // finds "Trading AB".
  CompanyList list(5);
  list.SetRow(1, {"Trading AB", "/t", ""});
  list.SetRow(3, {"abc trading", "/a", ""});
  list.SetRow(4, {"ABX", "/x", ""});
  EXPECT_EQ(list.Search("AB"), 3);      // begins with, even after a row containing it
  EXPECT_EQ(list.Search("TRADING"), 1);
  EXPECT_EQ(list.Search("G A"), 1);     // only contained
  EXPECT_EQ(list.Search("ZZ"), 0);
  // An empty query finds nothing rather than matching the first row.
  EXPECT_EQ(list.Search(""), 0);
  // Clearing rows 3 and 4 leaves only "Trading AB", which contains AB without beginning with it,
  // so the containment fallback answers.
  list.SetRow(3, {});
  list.SetRow(4, {});
  EXPECT_EQ(list.Search("AB"), 1);      // no name begins with AB
}

// The result is home/DATAFILE when no row has a directory, or when the only directory is exactly
// home/DATADEMO. Any other directory gives the home itself.
TEST(CompanyListTest, NewEntryStartsInDatafileOnlyForAnEmptyOrDemoOnlyList) {
#ifdef _WIN32
  // The home is platform-specific so that JoinPath inserts this platform's separator in the
  // expected values.
  const std::string home = "D:\\ACC";
#else
  const std::string home = "/home/acc";
#endif
  const std::string datafile = isam::JoinPath(home, "DATAFILE");
  auto in_home = [&](const char* name) { return isam::JoinPath(home, name); };
  struct Case {
    const char* what;
    std::vector<ListRow> rows;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, datafile},
      {"names without directories", {{"A", "", ""}}, datafile},
      {"only the demo company", {{"Demo", in_home("DATADEMO"), ""}}, datafile},
      {"one real company", {{"A", in_home("A"), ""}}, home},
      {"demo in lower case is not the demo", {{"Demo", in_home("datademo"), ""}}, home},
      {"demo and a real company", {{"Demo", in_home("DATADEMO"), ""}, {"A", in_home("A"), ""}}, home},
      {"two real companies", {{"A", "/a", ""}, {"B", "/b", ""}}, home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capacity is 4 and rows not listed in the case stay empty.
    CompanyList list(4);
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      list.SetRow(static_cast<int>(k) + 1, c.rows[k]);
    }
    EXPECT_EQ(list.NewEntryDirectory(home), c.expected);
  }
}

}  // namespace
}  // namespace company
