// Undo files on their own: what is written reads back exactly, a file cut
// at any byte is used up to its last whole entry, damage of any other kind
// is refused, and a run that changes nothing leaves no file.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/undo_file.h"
#include "app_test_util.h"

namespace {

namespace fs = std::filesystem;
using app::RecordFile;
using app::UndoHeader;
using app::UndoReader;
using app::UndoWriter;

struct Change {
  RecordFile file;
  std::int32_t record;
  std::string before;
  std::string after;
};

std::string Image(RecordFile file, char fill) {
  std::string image(app::RecordFileLength(file), fill);
  for (std::size_t i = 0; i < image.size(); i += 7) image[i] = static_cast<char>(i * 31);
  return image;
}

std::vector<Change> SomeChanges() {
  std::vector<Change> out;
  Change a{RecordFile::kProduct, 9, Image(RecordFile::kProduct, 'a'), ""};
  a.after = a.before;
  a.after[0] = 'X';                      // first byte
  a.after.replace(220, 5, "\x04V1\xE0\xA1");  // a text with Thai bytes
  a.after[a.after.size() - 1] = 'Z';     // last byte
  out.push_back(a);
  Change b{RecordFile::kCustomer, 17, Image(RecordFile::kCustomer, 'b'), ""};
  b.after = b.before;
  b.after[552] = static_cast<char>(207);
  out.push_back(b);
  Change c{RecordFile::kProduct, 9, a.after, a.after};  // the same record again
  c.after.replace(382, 10, std::string(10, '\x01'));
  out.push_back(c);
  return out;
}

class UndoFileTest : public ::testing::Test {
 public:
  UndoHeader Header() const {
    UndoHeader h;
    h.company_folder = scratch_.path();
    h.company_name = "\xBA\xC3\xD4\xC9\xD1\xB7 100%";  // Thai, a blank and a per cent sign
    h.period_start = "01/01/2567";
    h.ic_file = "/some where/ic file.txt";
    h.time = "2024-05-01 10:22:33 +0700";
    return h;
  }
  std::string Write(const std::vector<Change>& changes, bool finish = true) {
    UndoWriter w(Header());
    for (const Change& c : changes) EXPECT_TRUE(w.Add(c.file, c.record, c.before, c.after)) << w.error_text();
    if (finish) EXPECT_TRUE(w.Finish());
    else w.FlushIfDue();
    path_ = w.path();
    return apptest::ReadFile(path_);
  }
  std::string Put(const std::string& bytes) {
    const std::string path = scratch_.File("test.UND");
    apptest::WriteFile(path, bytes);
    return path;
  }

  apptest::ScratchDir scratch_;
  std::string path_;
};

TEST_F(UndoFileTest, WhatIsWrittenReadsBackExactly) {
  const std::vector<Change> changes = SomeChanges();
  Write(changes);
  EXPECT_EQ(fs::path(path_).parent_path(), fs::path(scratch_.path()) / "CHGMSTUNDO");
  UndoReader r;
  ASSERT_EQ(r.Open(path_), "");
  EXPECT_TRUE(r.complete());
  EXPECT_FALSE(r.cut_short());
  EXPECT_EQ(r.header().company_name, Header().company_name);
  EXPECT_EQ(r.header().ic_file, Header().ic_file);
  EXPECT_EQ(r.header().time, Header().time);
  EXPECT_EQ(r.header().kind, "import");
  ASSERT_EQ(r.entries().size(), changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    std::string before, after;
    ASSERT_EQ(r.Read(i, &before, &after), "");
    EXPECT_EQ(r.entries()[i].file, changes[i].file);
    EXPECT_EQ(r.entries()[i].record, changes[i].record);
    EXPECT_EQ(before, changes[i].before) << i;
    EXPECT_EQ(after, changes[i].after) << i;
  }
}

TEST_F(UndoFileTest, AFileCutAtAnyByteIsUsedUpToItsLastWholeEntry) {
  const std::vector<Change> changes = SomeChanges();
  const std::string whole = Write(changes, /*finish=*/false);
  const std::size_t header_end = whole.find("\n\n") + 2;
  // Entry ends, from the file itself: each whole entry read back moves it.
  UndoReader full;
  ASSERT_EQ(full.Open(Put(whole)), "");
  ASSERT_FALSE(full.complete());
  std::vector<std::uint64_t> starts;
  for (const auto& e : full.entries()) starts.push_back(e.offset);
  starts.push_back(whole.size());
  full.Close();
  // Every byte near the start and the end of each entry, and every 61st
  // byte between.
  std::vector<std::size_t> cuts;
  for (std::size_t cut = header_end; cut < whole.size(); ++cut) {
    bool near = cut % 61 == 0;
    for (std::uint64_t s : starts) near = near || (cut + 24 > s && cut < s + 24);
    if (near) cuts.push_back(cut);
  }
  for (std::size_t cut : cuts) {
    UndoReader r;
    ASSERT_EQ(r.Open(Put(whole.substr(0, cut))), "") << cut;
    std::size_t whole_entries = 0;
    while (starts[whole_entries + 1] <= cut) ++whole_entries;
    EXPECT_EQ(r.entries().size(), whole_entries) << cut;
    EXPECT_EQ(r.cut_short(), cut != starts[whole_entries]) << cut;
  }
  // Zeros where the last write never reached the disk.
  UndoReader zeros;
  ASSERT_EQ(zeros.Open(Put(whole + std::string(300, '\0'))), "");
  EXPECT_EQ(zeros.entries().size(), changes.size());
  EXPECT_TRUE(zeros.cut_short());
}

TEST_F(UndoFileTest, DamageOtherThanACutShortEndIsRefused) {
  const std::string good = Write(SomeChanges());
  const std::size_t entries_at = good.find("\n\n") + 2;
  const std::size_t second = entries_at + 10 + 3411 + 2;  // inside entry 1's segments or entry 2
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* reason;
  } cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "not an undo file"},
      {"another version", [](std::string& b) { b[12] = '2'; }, "not an undo file"},
      {"a header line missing",
       [](std::string& b) { b.erase(b.find("period-start="), b.find('\n', b.find("period-start=")) - b.find("period-start=") + 1); },
       "header is damaged"},
      {"a bad escape in the header",
       [](std::string& b) { b[b.find("%BA") + 1] = 'G'; }, "header is damaged"},
      {"an unknown tag", [&](std::string& b) { b[entries_at] = 'Q'; }, "not an entry"},
      {"an unknown file", [&](std::string& b) { b[entries_at + 1] = 7; }, "unknown file"},
      {"record number 0",
       [&](std::string& b) { b.replace(entries_at + 2, 4, std::string(4, '\0')); }, "record number"},
      {"a changed byte after the first entry", [&](std::string& b) { b[second + 40] ^= 0x10; }, "damaged"},
      {"a changed end mark", [](std::string& b) { b[b.size() - 6] ^= 1; }, "end mark"},
      {"bytes after the end mark", [](std::string& b) { b += '\0'; }, "after the end mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    UndoReader r;
    const std::string why = r.Open(Put(bytes));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST_F(UndoFileTest, NoChangeNoFileAndAFolderThatCannotBeMadeStopsTheChange) {
  {
    UndoWriter w(Header());
    EXPECT_TRUE(w.Finish());
    EXPECT_EQ(w.path(), "");
  }
  EXPECT_FALSE(fs::exists(scratch_.File("CHGMSTUNDO")));
  // A file where the folder belongs.
  apptest::WriteFile(scratch_.File("CHGMSTUNDO"), "x");
  UndoWriter w(Header());
  const Change c = SomeChanges()[0];
  EXPECT_FALSE(w.Add(c.file, c.record, c.before, c.after));
  EXPECT_NE(w.error_text().find("CHGMSTUNDO"), std::string::npos) << w.error_text();
  EXPECT_NE(w.error(), 0);
}

}  // namespace
