// The company list file: lines to rows, the file written back, creation from
// nothing or from USERDRV.DEF, loading with the remembered row, and a save
// that keeps the lines of a larger list sharing the file.
#include "company/list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os.h"
#include "tests/support/scratch.h"

namespace company {
namespace {

bool Exists(const std::string& path) { return std::filesystem::exists(testing_support::TextPath(path)); }

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// One input line and the row ParseListLine must produce from it.
struct LineCase {
  const char* line;
  ListRow row;
};

TEST(ListLineTest, SplitsNameDirectoryAndTemplate) {
  // The first ';' ends the name and the first '|' after it ends the directory, so ';' may appear
  // in a directory and '|' in a template. A line without ';' gives an empty row.
  const std::vector<LineCase> cases = {
      {"", {}},
      {"ABC", {}},                                   // no ";": empty row
      {";D:\\ACC\\X", {"", "D:\\ACC\\X", ""}},       // empty name, can be chosen
      {"Name;D:\\ACC\\X|", {"Name", "D:\\ACC\\X", ""}},  // empty template: default
      {"A;B;C|D|E", {"A", "B;C", "D|E"}},
      {"Sample Trading Co.;D:\\ACC\\SAMPLE|D:\\ACC\\SAMPLE\\MYREPORTS",
       {"Sample Trading Co.", "D:\\ACC\\SAMPLE", "D:\\ACC\\SAMPLE\\MYREPORTS"}},
      {" a ; /d |  ", {" a ", " /d ", "  "}},       // nothing is trimmed
      {"Name;", {"Name", "", ""}},                   // a name without directory stays
      {"\xBA\xC3\xD4\xC9\xD1\xB7;/data/\xA1", {"\xBA\xC3\xD4\xC9\xD1\xB7", "/data/\xA1", ""}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseListLine(c.line), c.row);
  }
}

// FormatListLine writes name;directory and adds |template only when the template is non-empty. A
// row with empty name and directory becomes an empty line.
TEST(ListLineTest, FormatsRowsBackToTheirLines) {
  EXPECT_EQ(FormatListLine({}), "");
  EXPECT_EQ(FormatListLine({"", "", "/t"}), "");  // an empty row drops its template
  EXPECT_EQ(FormatListLine({"", "/d", ""}), ";/d");
  EXPECT_EQ(FormatListLine({"N", "", ""}), "N;");
  EXPECT_EQ(FormatListLine({"N", "/d", ""}), "N;/d");
  EXPECT_EQ(FormatListLine({"A", "B;C", "D|E"}), "A;B;C|D|E");
  // Round trips hold for lines whose template is either absent or non-empty.
  for (const char* line : {"A;B;C|D|E", ";x", "N;/d|/t", " a ; /d | "}) {
    EXPECT_EQ(FormatListLine(ParseListLine(line)), line);
  }
}

TEST(ListFormatTest, LinesEndAtCrLfLfOrLoneCr) {
  EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // A final CR LF adds no empty last line, but an empty line between two others is kept.
  EXPECT_EQ(SplitLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitLines("\r\n"), std::vector<std::string>{""});
}

TEST(ListFormatTest, RowsFollowLinesUpToTheCapacity) {
  std::string text;
  for (int k = 1; k <= 120; ++k) {
    text += k == 5 ? "ABC" : "N" + std::to_string(k) + ";/d" + std::to_string(k);
    text += "\r\n";
  }
  ParsedList parsed = ParseList(text, 90);
  ASSERT_EQ(parsed.rows.size(), 90u);
  EXPECT_EQ(parsed.rows[0], (ListRow{"N1", "/d1", ""}));
  EXPECT_TRUE(parsed.rows[4].IsEmpty());                     // ABC
  EXPECT_EQ(parsed.rows[5], (ListRow{"N6", "/d6", ""}));     // the next line, next row
  EXPECT_EQ(parsed.rows[89], (ListRow{"N90", "/d90", ""}));
  ASSERT_EQ(parsed.extra_lines.size(), 30u);
  EXPECT_EQ(parsed.extra_lines.front(), "N91;/d91");
  EXPECT_EQ(parsed.extra_lines.back(), "N120;/d120");

  // A file shorter than the capacity is padded with empty rows, and its tail stays empty.
  ParsedList short_list = ParseList("A;/a\r\n", 3);
  EXPECT_EQ(short_list.rows.size(), 3u);
  EXPECT_TRUE(short_list.extra_lines.empty());
}

// An empty row is written as an empty line. Extra lines follow the rows verbatim, each with CR LF,
// empty ones included.
TEST(ListFormatTest, WritesOneCrLfLinePerRowThenTheExtraLines) {
  std::vector<ListRow> rows = {{"A", "/a", ""}, {}, {"B", "/b", "/t"}};
  EXPECT_EQ(SerializeList(rows, {}), "A;/a\r\n\r\nB;/b|/t\r\n");
  EXPECT_EQ(SerializeList(rows, {"X;/x", ""}), "A;/a\r\n\r\nB;/b|/t\r\nX;/x\r\n\r\n");
}

TEST(ListFormatTest, OldListBecomesNamelessEntries) {
  // Each non-empty old line becomes a nameless ";directory" entry and blank lines are dropped, so
  // three lines give two entries.
  EXPECT_EQ(ConvertOldList("C:\\ACC\\DATA1\r\n\r\nC:\\ACC\\DATA2\r\n"),
            ";C:\\ACC\\DATA1\r\n;C:\\ACC\\DATA2\r\n");
  EXPECT_EQ(ConvertOldList(""), "");
}

// Only A-Z and a-z fold. '@' (0x40) and '`' (0x60) differ by the same 0x20 bit but are not
// letters, and '{' just past 'z' is left alone by UpperLatin.
TEST(ListCompareTest, OnlyLatinLettersIgnoreCase) {
  EXPECT_TRUE(EqualIgnoringLatinCase("abc", "ABC"));
  EXPECT_TRUE(EqualIgnoringLatinCase("/Data/x", "/DATA/X"));
  EXPECT_FALSE(EqualIgnoringLatinCase("abc", "abd"));
  EXPECT_FALSE(EqualIgnoringLatinCase("abc", "abcd"));
  // Thai bytes 0xC1 and 0xE1 differ by the bit that separates Latin cases.
  EXPECT_FALSE(EqualIgnoringLatinCase("\xC1", "\xE1"));
  EXPECT_FALSE(EqualIgnoringLatinCase("@", "`"));
  EXPECT_EQ(UpperLatin("ab\xE1z{"), "AB\xE1Z{");
}

// --- files ---------------------------------------------------------------

ListLocation At(const ScratchDir& home, const char* name = kDefaultListName,
                int capacity = kDefaultCapacity) {
  // The list's location in a scratch home, with the default name and capacity unless a numbered
  // list is under test.
  return ListLocation{home.path(), name, capacity};
}

// A missing default list is created holding one nameless entry for home/DATAFILE, and just_created
// reports this.
TEST(ListFileTest, MissingListGetsTheDefaultEntry) {
  ScratchDir home;
  EnsureResult r = EnsureListFile(At(home));
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.just_created);
  EXPECT_EQ(ReadFile(home / "USERDRV.INI"), ";" + isam::JoinPath(home.path(), "DATAFILE") + "\r\n");

  // A second call finds it and leaves it alone.
  WriteFile(home / "USERDRV.INI", "A;/a\r\n");
  // An existing file is reported ready, not just created, and its content is left unchanged.
  r = EnsureListFile(At(home));
  EXPECT_TRUE(r.ready);
  EXPECT_FALSE(r.just_created);
  EXPECT_EQ(ReadFile(home / "USERDRV.INI"), "A;/a\r\n");
}

TEST(ListFileTest, MissingListIsBuiltFromTheOldList) {
  ScratchDir home;
  WriteFile(home / "USERDRV.DEF", "C:\\ACC\\DATA1\r\n\r\nC:\\ACC\\DATA2\r\n");
  // Built from USERDRV.DEF, the list is ready but just_created stays false, which tells a
  // conversion apart from a fresh default entry.
  EnsureResult r = EnsureListFile(At(home, "USERDRV3.INI", 300));
  EXPECT_TRUE(r.ready);
  EXPECT_FALSE(r.just_created);
  EXPECT_EQ(ReadFile(home / "USERDRV3.INI"), ";C:\\ACC\\DATA1\r\n;C:\\ACC\\DATA2\r\n");
  LoadResult loaded = LoadListFile(At(home, "USERDRV3.INI", 300), "", "");
  // The old blank line was dropped, so the two entries sit in rows 1 and 2.
  EXPECT_EQ(loaded.company_count, 2);
  EXPECT_EQ(loaded.list.rows[1], (ListRow{"", "C:\\ACC\\DATA2", ""}));
}

TEST(ListFileTest, UnwritableHomeIsReportedNotReady) {
  ScratchDir scratch;
  // The home directory does not exist, so ensuring, loading and saving each fail.
  ListLocation where{scratch / "missing", kDefaultListName, kDefaultCapacity};
  EXPECT_FALSE(EnsureListFile(where).ready);
  EXPECT_FALSE(LoadListFile(where, "", "").loaded);
  EXPECT_FALSE(SaveListFile(where, std::vector<ListRow>(90), {}));
}

TEST(ListFileTest, RememberedRowIsTheLastMatchIgnoringLatinCase) {
  ScratchDir home;
  WriteFile(home / "USERDRV.INI",
            "ABC;/acc/one\r\n"
            "abc;/ACC/TWO\r\n"
            "Other;/acc/two\r\n"
            "no semicolon\r\n"
            "aBc;/acc/two|/tpl\r\n"
            "Named only;\r\n");
  // Rows 2 and 5 match "abc" and "/acc/two" when case is ignored, and the later one, 5, wins.
  // company_count counts the four rows that have a directory; "no semicolon" is empty and "Named
  // only;" has none.
  LoadResult r = LoadListFile(At(home), "abc", "/acc/two");
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(r.remembered_row, 5);
  EXPECT_EQ(r.company_count, 4);
  EXPECT_EQ(r.list.rows.size(), 90u);

  EXPECT_EQ(LoadListFile(At(home), "abc", "/acc/three").remembered_row, 0);
  // An empty selection does not pick the first empty row.
  EXPECT_EQ(LoadListFile(At(home), "", "").remembered_row, 0);
}

TEST(ListFileTest, SaveWritesEveryRowAndKeepsLinesBeyondTheCapacity) {
  ScratchDir home;
  std::string text;
  for (int k = 1; k <= 120; ++k) text += "N" + std::to_string(k) + ";/d\r\n";
  WriteFile(home / "USERDRV.INI", text);

  LoadResult r = LoadListFile(At(home), "", "");
  r.list.rows[0] = {"Changed", "/c", "/t"};
  r.list.rows[1] = {};
  ASSERT_TRUE(SaveListFile(At(home), r.list.rows, r.list.extra_lines));

  std::vector<std::string> lines = SplitLines(ReadFile(home / "USERDRV.INI"));
  ASSERT_EQ(lines.size(), 120u);
  EXPECT_EQ(lines[0], "Changed;/c|/t");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[89], "N90;/d");
  EXPECT_EQ(lines[90], "N91;/d");
  EXPECT_EQ(lines[119], "N120;/d");
  // The save leaves no USERDRV.INI.new beside the list.
  EXPECT_FALSE(Exists(home / "USERDRV.INI.new"));
}

TEST(ListFileTest, SaveTakesTheTailAsItStandsAtSaveTime) {
  ScratchDir home;
  std::string head;
  for (int k = 1; k <= 3; ++k) head += "N" + std::to_string(k) + ";/d\r\n";
  WriteFile(home / "USERDRV.INI", head + "X4;/x\r\nX5;/x\r\n");
  const ListLocation where = At(home, kDefaultListName, 3);
  // Capacity 3 leaves lines X4 and X5 in extra_lines. The three saves below show that the file's
  // tail at save time wins, and the loaded tail is used only when the file has none.
  LoadResult r = LoadListFile(where, "", "");
  ASSERT_EQ(r.list.extra_lines.size(), 2u);

  // A workstation with the larger list changed its rows meanwhile: keep them.
  WriteFile(home / "USERDRV.INI", head + "X4 new;/x\r\nX5;/x\r\n");
  ASSERT_TRUE(SaveListFile(where, r.list.rows, r.list.extra_lines));
  EXPECT_EQ(ReadFile(home / "USERDRV.INI"), head + "X4 new;/x\r\nX5;/x\r\n");

  // A program that knows only the short list dropped them: put them back.
  WriteFile(home / "USERDRV.INI", head);
  ASSERT_TRUE(SaveListFile(where, r.list.rows, r.list.extra_lines));
  EXPECT_EQ(ReadFile(home / "USERDRV.INI"), head + "X4;/x\r\nX5;/x\r\n");

  // The file vanished: the rows and the tail read at loading.
  std::filesystem::remove(home / "USERDRV.INI");
  ASSERT_TRUE(SaveListFile(where, r.list.rows, r.list.extra_lines));
  EXPECT_EQ(ReadFile(home / "USERDRV.INI"), head + "X4;/x\r\nX5;/x\r\n");
}

// Every byte from 1 to 255 appears in each column, except CR, LF, ';' and '|', which split lines
// and columns. Capacity 1 makes the single line row 1.
TEST(ListFileTest, BytesOfEveryValueSurviveALoadAndSave) {
  ScratchDir home;
  std::string line;
  for (int b = 1; b < 256; ++b) {
    if (b != '\r' && b != '\n' && b != ';' && b != '|') line += static_cast<char>(b);
  }
  const std::string text = line + ";" + line + "|" + line + "\r\n";
  WriteFile(home / "USERDRV.INI", text);
  const ListLocation where = At(home, kDefaultListName, 1);
  LoadResult r = LoadListFile(where, "", "");
  ASSERT_TRUE(SaveListFile(where, r.list.rows, r.list.extra_lines));
  EXPECT_EQ(ReadFile(home / "USERDRV.INI"), text);
}

}  // namespace
}  // namespace company
