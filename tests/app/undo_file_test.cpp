// Undo files on their own: what is written reads back exactly, a file cut
// at any byte is used up to its last whole entry, damage of any other kind
// is refused, and a run that changes nothing leaves no file.
#include <cstdio>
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

// The checksum is the standard CRC-32: files written by earlier versions
// must still read. Checked against the known value and a bit-at-a-time
// reference at every length and alignment the fast path handles.
TEST(UndoChecksumTest, IsTheStandardCrc32) {
  EXPECT_EQ(app::Crc32(""), 0u);
  EXPECT_EQ(app::Crc32("123456789"), 0xCBF43926u);
  auto reference = [](const std::string& s) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : s) {
      crc ^= ch;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
  };
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i * 73 + 11);
  for (std::size_t start = 0; start < 8; ++start)
    for (std::size_t n = 0; start + n <= bytes.size(); ++n)
      EXPECT_EQ(app::Crc32(bytes.substr(start, n)), reference(bytes.substr(start, n))) << start << " " << n;
}

// Changed bytes on both sides of the word steps of the comparison, runs
// that join (closer than 4 bytes) and runs that do not; and images that
// pack in every way.
TEST_F(UndoFileTest, ImagesAndChangesOfEveryShapeReadBack) {
  std::vector<Change> changes;
  const std::vector<std::vector<std::size_t>> positions = {
      {7}, {8}, {7, 8}, {15, 16, 17}, {0, 3}, {0, 4}, {0, 5}, {63, 64, 71, 72, 80}, {3410}, {3403, 3410}};
  std::int32_t record = 1;
  for (const auto& at : positions) {
    Change c{RecordFile::kProduct, record++, Image(RecordFile::kProduct, 'c'), ""};
    c.after = c.before;
    for (std::size_t i : at) c.after[i] = static_cast<char>(~c.after[i]);
    changes.push_back(c);
  }
  // Before images of every shape the packing meets: one byte throughout,
  // runs around the longest a control byte covers, literal stretches
  // longer than one piece, runs at the very end.
  const std::size_t n = app::RecordFileLength(RecordFile::kProduct);
  std::vector<std::string> images = {std::string(n, '\0'), std::string(n, ' ')};
  for (std::size_t run : {2u, 3u, 127u, 128u, 129u, 130u, 256u, 257u}) {
    std::string image;
    for (std::size_t i = 0; image.size() < n; ++i) image += std::string(run, static_cast<char>('a' + i % 3));
    image.resize(n);
    images.push_back(image);
  }
  std::string literal(n, '\0');
  for (std::size_t i = 0; i < n; ++i) literal[i] = static_cast<char>(i * 131 + i / 7);
  images.push_back(literal);
  literal.replace(n - 200, 200, std::string(200, 'q'));
  images.push_back(literal);
  for (const std::string& image : images) {
    Change c{RecordFile::kProduct, record++, image, image};
    c.after[n / 2] = static_cast<char>(~c.after[n / 2]);
    changes.push_back(c);
  }
  Write(changes);
  UndoReader r;
  ASSERT_EQ(r.Open(path_), "");
  ASSERT_EQ(r.entries().size(), changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    std::string before, after;
    ASSERT_EQ(r.Read(i, &before, &after), "");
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
  std::size_t second = 0;  // where entry 2 begins
  {
    UndoReader r;
    ASSERT_EQ(r.Open(Put(good)), "");
    ASSERT_GE(r.entries().size(), 2u);
    second = static_cast<std::size_t>(r.entries()[1].offset);
  }
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* reason;
  } cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "not an undo file"},
      {"another version", [](std::string& b) { b[12] = '3'; }, "not an undo file"},
      {"a packed image of no bytes",
       [&](std::string& b) { b.replace(entries_at + 10, 2, std::string(2, '\0')); }, "packed image"},
      {"a header line missing",
       [](std::string& b) { b.erase(b.find("period-start="), b.find('\n', b.find("period-start=")) - b.find("period-start=") + 1); },
       "header is damaged"},
      {"a bad escape in the header",
       [](std::string& b) { b[b.find("%BA") + 1] = 'G'; }, "header is damaged"},
      {"an unknown tag", [&](std::string& b) { b[entries_at] = 'Q'; }, "not an entry"},
      {"an unknown file", [&](std::string& b) { b[entries_at + 1] = 7; }, "unknown file"},
      {"record number 0",
       [&](std::string& b) { b.replace(entries_at + 2, 4, std::string(4, '\0')); }, "record number"},
      {"a changed byte after the first entry", [&](std::string& b) { b[second + 14] ^= 0x10; }, "damaged"},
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

// Files of the first version kept the before image as it is; they are
// still read. Built here byte by byte as that version wrote them.
TEST_F(UndoFileTest, AFileOfTheFirstVersionStillReads) {
  auto u16 = [](std::uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; };
  auto u32 = [&](std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  std::string head =
      "CHGMST UNDO 1\nkind=import\ncompany-folder=" + scratch_.path() +
      "\ncompany-name=ABC\nperiod-start=01/01/2567\nic-file=ic.txt\nar-file=\nundone-file=\n"
      "time=2024-05-01 10:22:33 +0700\n";
  char crc[32];
  std::snprintf(crc, sizeof crc, "header-crc=%08X\n\n", app::Crc32(head));
  std::string file = head + crc;
  const std::string before = Image(RecordFile::kProduct, 'v');
  std::string after = before;
  after.replace(100, 3, "xyz");
  std::string entry = std::string("R") + static_cast<char>(RecordFile::kProduct) + u32(42) + u32(3411) +
                      before + u16(1) + u16(100) + u16(3) + "xyz";
  entry += u32(app::Crc32(entry));
  std::string end = "E" + u32(1);
  end += u32(app::Crc32(end));
  UndoReader r;
  ASSERT_EQ(r.Open(Put(file + entry + end)), "");
  EXPECT_TRUE(r.complete());
  ASSERT_EQ(r.entries().size(), 1u);
  EXPECT_EQ(r.entries()[0].record, 42);
  std::string b, a;
  ASSERT_EQ(r.Read(0, &b, &a), "");
  EXPECT_EQ(b, before);
  EXPECT_EQ(a, after);
  // Cut inside its before image: the entry is cut short, not damage.
  UndoReader cut;
  ASSERT_EQ(cut.Open(Put(file + entry.substr(0, 2000))), "");
  EXPECT_TRUE(cut.entries().empty());
  EXPECT_TRUE(cut.cut_short());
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
