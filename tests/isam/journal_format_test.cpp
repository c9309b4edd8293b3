// Journal entry layout: exact bytes of both entry kinds, parsing of whole
// journals (cut short, end tag, unknown tags, foreign keys), and the journal
// an interrupted operation of another program left in a fixture.
#include "isam/journal_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace isam {
namespace {

// A packed page of `count` items with keys of `kl` characters.
std::vector<std::uint8_t> Page(std::uint16_t count, std::uint8_t kl, std::int32_t left, std::uint8_t seed) {
  std::vector<std::uint8_t> p(6 + count * (kl + 9));
  p[0] = static_cast<std::uint8_t>(count);
  p[1] = static_cast<std::uint8_t>(count >> 8);
  for (int i = 0; i < 4; ++i) p[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(left) >> (8 * i));
  for (std::size_t i = 6; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(seed + i * 7);
  return p;
}

std::vector<JournalKeyShape> Shapes() {
  // Keys 1..3: lengths 4, 10, 100.
  return {{}, {4, 62}, {10, 62}, {100, 62}};
}

TEST(JournalLayout, PageEntryBytes) {
  const std::vector<std::uint8_t> page = Page(3, 4, 0x0A0B0C0D, 1);
  std::vector<std::uint8_t> e;
  EncodePageEntry(page.data(), 4, 2, 0x01020304, &e);
  ASSERT_EQ(e.size(), 14u + 3 * 13);
  EXPECT_EQ(e.size(), PageEntryLength(3, 4));
  EXPECT_EQ(e[0], 3);
  EXPECT_EQ(e[1], 0);
  EXPECT_EQ(e[2], 2);  // key number over the left child's low half
  EXPECT_EQ(e[3], 0);
  EXPECT_EQ(e[4], 0x0B);  // the left child's high half stays
  EXPECT_EQ(e[5], 0x0A);
  EXPECT_TRUE(std::equal(page.begin() + 6, page.end(), e.begin() + 6));
  const std::vector<std::uint8_t> tail(e.end() - 8, e.end());
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST(JournalLayout, HeaderEntryBytes) {
  std::uint8_t header[28];
  for (int i = 0; i < 28; ++i) header[i] = static_cast<std::uint8_t>(100 + i);
  std::vector<std::uint8_t> e;
  EncodeHeaderEntry(3, header, -2, &e);
  ASSERT_EQ(e.size(), 36u);
  EXPECT_EQ(e[0] | (e[1] << 8), 1000);
  EXPECT_EQ(e[2] | (e[3] << 8), 3);
  EXPECT_TRUE(std::equal(header, header + 28, e.begin() + 4));
  EXPECT_EQ(std::vector<std::uint8_t>(e.begin() + 32, e.end()),
            (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

// A journal of three entries: page of key 1, header of key 2, page of key 3.
struct Sample {
  std::vector<std::uint8_t> file{0x00};
  std::vector<std::uint8_t> page1 = Page(62, 4, 17, 3), page3 = Page(31, 100, 0, 9);
  std::uint8_t header[28] = {};
  std::vector<std::size_t> starts;
  Sample() {
    starts.push_back(file.size());
    EncodePageEntry(page1.data(), 4, 1, 5, &file);
    starts.push_back(file.size());
    header[0] = 0xFF;
    EncodeHeaderEntry(2, header, 9, &file);
    starts.push_back(file.size());
    EncodePageEntry(page3.data(), 100, 3, 123456, &file);
  }
};

TEST(JournalParse, WholeJournalRoundTrips) {
  Sample s;
  ParsedJournal j = ParseJournal(s.file.data(), s.file.size(), Shapes());
  EXPECT_EQ(j.end, JournalEnd::kEndOfFile);
  EXPECT_TRUE(j.ok());
  ASSERT_EQ(j.entries.size(), 3u);
  EXPECT_TRUE(j.entries[0].is_page);
  EXPECT_EQ(j.entries[0].key, 1);
  EXPECT_EQ(j.entries[0].page, 5);
  EXPECT_EQ(j.entries[0].packed, s.page1);
  EXPECT_FALSE(j.entries[1].is_page);
  EXPECT_EQ(j.entries[1].key, 2);
  EXPECT_EQ(j.entries[1].restore, 9);
  EXPECT_EQ(j.entries[1].header[0], 0xFF);
  EXPECT_EQ(j.entries[2].page, 123456);
  EXPECT_EQ(j.entries[2].packed, s.page3);
  EXPECT_EQ(j.entries[2].offset, s.starts[2]);
}

TEST(JournalParse, FileEndingInsideAnEntryKeepsTheCompleteOnes) {
  Sample s;
  for (std::size_t cut = 1; cut < s.file.size(); ++cut) {
    ParsedJournal j = ParseJournal(s.file.data(), cut, Shapes());
    std::size_t complete = 0;
    while (complete < 3 && (complete + 1 < 3 ? s.starts[complete + 1] : s.file.size()) <= cut) ++complete;
    ASSERT_TRUE(j.ok()) << cut;
    EXPECT_EQ(j.entries.size(), complete) << cut;
    const bool at_boundary = cut == 1 || cut == s.starts[1] || cut == s.starts[2];
    EXPECT_EQ(j.end, at_boundary ? JournalEnd::kEndOfFile : JournalEnd::kCutShort) << cut;
  }
  // Nothing at all, or only the reserved byte: nothing to replay.
  EXPECT_EQ(ParseJournal(s.file.data(), 0, Shapes()).entries.size(), 0u);
  EXPECT_EQ(ParseJournal(s.file.data(), 1, Shapes()).end, JournalEnd::kEndOfFile);
}

TEST(JournalParse, StopsAtTheEndTagAndRefusesUnknownTags) {
  struct Case {
    std::uint16_t tag;
    JournalEnd end;
  };
  const Case cases[] = {{2000, JournalEnd::kEndTag}, {0, JournalEnd::kBadTag},
                        {63, JournalEnd::kBadTag},   {999, JournalEnd::kBadTag},
                        {1001, JournalEnd::kBadTag}, {1999, JournalEnd::kBadTag},
                        {2001, JournalEnd::kBadTag}, {65535, JournalEnd::kBadTag}};
  for (const Case& c : cases) {
    Sample s;
    std::vector<std::uint8_t> f(s.file.begin(), s.file.begin() + s.starts[2]);
    f.push_back(static_cast<std::uint8_t>(c.tag));
    f.push_back(static_cast<std::uint8_t>(c.tag >> 8));
    f.insert(f.end(), 40, 0x11);  // whatever follows is never read
    ParsedJournal j = ParseJournal(f.data(), f.size(), Shapes());
    EXPECT_EQ(j.end, c.end) << c.tag;
    EXPECT_EQ(j.ok(), c.end == JournalEnd::kEndTag) << c.tag;
    EXPECT_EQ(j.entries.size(), 2u) << c.tag;
    EXPECT_EQ(j.end_offset, s.starts[2]) << c.tag;
  }
  // A valid coordination area has nothing to replay.
  const std::uint8_t area[] = {0, 0xD0, 0x07, 0x81, 0, 0};
  ParsedJournal j = ParseJournal(area, sizeof area, Shapes());
  EXPECT_EQ(j.end, JournalEnd::kEndTag);
  EXPECT_TRUE(j.entries.empty());
}

TEST(JournalParse, RefusesEntriesForKeysTheFileblockLacks) {
  struct Case {
    const char* what;
    std::uint16_t key, count;
  };
  const Case cases[] = {{"page of key 0", 0, 3}, {"page of key 4", 4, 3}, {"page of key 65535", 65535, 3}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> f{0};
    const std::vector<std::uint8_t> page = Page(c.count, 4, 0, 1);
    EncodePageEntry(page.data(), 4, c.key, 1, &f);
    EXPECT_EQ(ParseJournal(f.data(), f.size(), Shapes()).end, JournalEnd::kBadKey) << c.what;
  }
  // More items than the key's pages hold.
  std::vector<JournalKeyShape> small = Shapes();
  small[1].max_items = 10;
  std::vector<std::uint8_t> f{0};
  const std::vector<std::uint8_t> page = Page(11, 4, 0, 1);
  EncodePageEntry(page.data(), 4, 1, 1, &f);
  EXPECT_EQ(ParseJournal(f.data(), f.size(), small).end, JournalEnd::kBadKey);
  // A header entry for key 0 (the data header) is allowed, one past the keys is not.
  std::uint8_t header[28] = {};
  std::vector<std::uint8_t> h{0};
  EncodeHeaderEntry(0, header, -2, &h);
  EXPECT_TRUE(ParseJournal(h.data(), h.size(), Shapes()).ok());
  h.resize(1);
  EncodeHeaderEntry(4, header, -2, &h);
  EXPECT_EQ(ParseJournal(h.data(), h.size(), Shapes()).end, JournalEnd::kBadKey);
}

TEST(JournalParse, FixtureJournalOfAnInterruptedOperation) {
  std::ifstream in(std::string(CHGMST_FIXTURES_DIR) + "/company/DATA/ICFILE02.DIA", std::ios::binary);
  if (!in) GTEST_FAIL() << "fixtures not found";
  std::vector<std::uint8_t> d{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // ICFILE02: five keys of lengths 41, 72, 30, 73 and 42.
  std::vector<JournalKeyShape> keys = {{}, {41, 62}, {72, 62}, {30, 62}, {73, 62}, {42, 62}};
  ParsedJournal j = ParseJournal(d.data(), d.size(), keys);
  EXPECT_EQ(j.end, JournalEnd::kCutShort);
  ASSERT_EQ(j.entries.size(), 4u);
  EXPECT_FALSE(j.entries[0].is_page);
  EXPECT_EQ(j.entries[0].key, 5);
  EXPECT_EQ(j.entries[0].restore, 9);  // the operation took a page from the free chain
  std::vector<std::int32_t> pages;
  for (std::size_t i = 1; i < j.entries.size(); ++i) {
    EXPECT_TRUE(j.entries[i].is_page);
    EXPECT_EQ(j.entries[i].key, 5);
    pages.push_back(j.entries[i].page);
  }
  EXPECT_EQ(pages, (std::vector<std::int32_t>{3, 5, 1}));
}

}  // namespace
}  // namespace isam
