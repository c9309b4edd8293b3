// Coordination-area layout and lock-region arithmetic, against hand-worked
// values and against dialog files written by an independent implementation.
#include "isam/net_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace isam {
namespace {

// The expected widths fit ceil((keys + 2) / 8) bytes, that is file bits 0..keys plus the summary
// bit keys + 1. For example, 7 keys give 9 bits and so 2 bytes, and 100 keys give 102 bits and so
// 13 bytes.
TEST(NetLayout, SlotBytesFollowKeyCount) {
  const std::map<int, int> cases = {{0, 1}, {1, 1}, {6, 1}, {7, 2}, {14, 2}, {15, 3}, {100, 13}};
  for (auto [keys, m] : cases) EXPECT_EQ(SlotWidth(keys), m) << keys << " keys";
  // The area holds slot 0 and slots 1..count, each m bytes wide: (1000 + 1) * 2 = 2002. An area of
  // no slots still has slot 0's single byte.
  EXPECT_EQ(AreaLength(1000, 2), 2002u);
  EXPECT_EQ(AreaLength(0, 1), 1u);
}

TEST(NetLayout, LockRegions) {
  // The region is byte 3, the first byte after the reserved byte and the two-byte tag, which is
  // also the first byte of slot 0.
  EXPECT_EQ(OpenMutexRegion(), (ByteRange{3, 1}));
  // A read lock covers the slot's own m bytes at 3 + s * m: 3 + 5 * 2 = 13, and 3 + 1000 * 13 =
  // 13003.
  EXPECT_EQ(ReadLockRegion(5, 2), (ByteRange{13, 2}));
  EXPECT_EQ(ReadLockRegion(1000, 13), (ByteRange{13003, 13}));
  // The fileblock lock spans the whole area after the header, slot 0 included, so it overlaps
  // every read lock.
  EXPECT_EQ(FileblockLockRegion(AreaLength(1000, 1)), (ByteRange{3, 1001}));
  // Registration bytes count down from 2147483647 by one per slot, far beyond any area, so slot
  // 1000 sits at 2147482647.
  EXPECT_EQ(RegistrationRegion(0), (ByteRange{2147483647u, 1}));
  EXPECT_EQ(RegistrationRegion(1000), (ByteRange{2147482647u, 1}));
  // The exclusive test covers exactly the registration bytes of slots 0..65534.
  const ByteRange ex = ExclusiveTestRegion();
  // 2147483647 - 65534 = 2147418113, so this range is 65535 bytes long.
  EXPECT_EQ(ex.start, RegistrationRegion(65534).start);
  EXPECT_EQ(ex.start + ex.length - 1, RegistrationRegion(0).start);

  // Every slot but the own one: the two parts and the own read lock tile
  // the whole area without overlap.
  for (std::uint16_t s : {1, 2, 500, 999, 1000}) {
    // For s = 500 and m = 2 the parts are {3, 1000} and {1005, 1000} around the own {1003, 2}, and
    // 1000 + 2 + 1000 = 2002. The first part always takes in slot 0.
    auto parts = OtherSlotsRegions(s, 2, 1000);
    const ByteRange own = ReadLockRegion(s, 2);
    EXPECT_EQ(parts[0].start, 3u);
    EXPECT_EQ(parts[0].start + parts[0].length, own.start) << s;
    EXPECT_EQ(own.start + own.length, parts[1].start) << s;
    EXPECT_EQ(parts[0].length + own.length + parts[1].length, AreaLength(1000, 2)) << s;
  }
  // The last slot has nothing above it, so the second part is empty rather than reaching past the
  // area.
  EXPECT_EQ(OtherSlotsRegions(1000, 2, 1000)[1].length, 0u);

  // Every registration but the own: the two parts and the own byte tile the
  // registrations of slots 1 .. count exactly.
  for (std::uint16_t s : {1, 2, 500, 999, 1000}) {
    // Higher slot numbers lie at lower offsets, so the first part holds slots count down to s + 1
    // and the second holds slots s - 1 down to 1. For s = 500 they are {2147482647, 500} and
    // {2147483148, 499}.
    auto parts = OtherRegistrationsRegions(s, 1000);
    const ByteRange own = RegistrationRegion(s);
    const std::uint32_t low = RegistrationRegion(1000).start;
    const std::uint32_t high = RegistrationRegion(1).start;
    // An own byte at the low end (slot count) leaves the first part empty, and one at the high end
    // (slot 1) leaves the second part empty.
    if (s < 1000) {
      EXPECT_EQ(parts[0].start, low) << s;
      EXPECT_EQ(parts[0].start + parts[0].length, own.start) << s;
    } else {
      EXPECT_EQ(parts[0].length, 0u);
    }
    if (s > 1) {
      EXPECT_EQ(parts[1].start, own.start + 1) << s;
      EXPECT_EQ(parts[1].start + parts[1].length - 1, high) << s;
    } else {
      EXPECT_EQ(parts[1].length, 0u);
    }
    EXPECT_EQ(parts[0].length + 1 + parts[1].length, 1000u) << s;
  }
  // With one slot there is no other registration, so both parts are empty.
  EXPECT_EQ(OtherRegistrationsRegions(1, 1)[0].length + OtherRegistrationsRegions(1, 1)[1].length, 0u);
}

TEST(NetLayout, RecordLockRegions) {
  ByteRange r;
  // The expected regions start at record * record length and are 4 bytes long: 2 * 3411 = 6822,
  // and record 0 starts at byte 0.
  ASSERT_TRUE(RecordLockRegion(2, 3411, &r));
  EXPECT_EQ(r, (ByteRange{6822, 4}));
  ASSERT_TRUE(RecordLockRegion(0, 22, &r));
  EXPECT_EQ(r, (ByteRange{0, 4}));
  // Regions that would reach the reserved registration bytes, or wrap.
  EXPECT_FALSE(RecordLockRegion(-1, 100, &r));
  // 2147418113 / 22 = 97609914, whose region 2147418108..2147418111 ends just below the exclusive
  // test range. One record more starts at 2147418130, inside that range.
  EXPECT_TRUE(RecordLockRegion(2147418113 / 22, 22, &r));
  EXPECT_FALSE(RecordLockRegion(2147418113 / 22 + 1, 22, &r));
  // 2000000 * 6000 = 12000000000, which does not fit in 32 bits.
  EXPECT_FALSE(RecordLockRegion(2000000, 6000, &r));
}

TEST(NetLayout, LockTimesAreBaseAndFourTimesBase) {
  // 768 = 12 * 64 and 3072 = 48 * 64, so the short and long waits are 12 and 48 steps.
  EXPECT_EQ(kLockShortMs, 768);
  EXPECT_EQ(kLockLongMs, 3072);
  EXPECT_EQ(kLockStepMs, 64);
}

TEST(NetLayout, RegistrationOrderGoesDownAndWrapsOnce) {
  struct Case {
    std::uint16_t s0, count;
    std::vector<int> order;
  };
  // The cases fit ((s0 - 1 - i) mod count) + 1. For s0 = 3, count 5 and i = 3, (3 - 1 - 3) mod 5 =
  // 4, which gives slot 5.
  const Case cases[] = {
      {3, 5, {3, 2, 1, 5, 4}},
      {1, 5, {1, 5, 4, 3, 2}},
      {5, 5, {5, 4, 3, 2, 1}},
      {1, 1, {1}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (std::uint32_t i = 0; i < c.count; ++i) got.push_back(RegistrationCandidate(c.s0, i, c.count));
    EXPECT_EQ(got, c.order) << "start " << c.s0;
  }
  // Every slot exactly once for a large area.
  std::vector<int> seen(1001, 0);
  // Index 0 of seen stays unused. A start of 417 must wrap once from slot 1 to slot 1000 to reach
  // every slot.
  for (std::uint32_t i = 0; i < 1000; ++i) seen[RegistrationCandidate(417, i, 1000)]++;
  for (int s = 1; s <= 1000; ++s) EXPECT_EQ(seen[s], 1) << s;
}

TEST(NetLayout, SlotBits) {
  // With 7 keys, All sets file bits 0..7 and summary bit 8, so the bytes are 0xFF and 0x01.
  SlotBits all = SlotBits::All(7);
  EXPECT_EQ(all.bytes()[0], 0xFF);
  EXPECT_EQ(all.bytes()[1], 0x01);
  EXPECT_TRUE(all.AllFiles(7));
  SlotBits some;
  some.Set(0);
  some.Set(SummaryBit(7));
  // Only bit 0 and the summary bit are set, so file bits 1..7 are missing.
  EXPECT_FALSE(some.AllFiles(7));
  EXPECT_EQ(some.bytes()[0], 0x01);
  EXPECT_EQ(some.bytes()[1], 0x01);
  SlotBits files;
  for (int i = 0; i <= 7; ++i) files.Set(i);
  EXPECT_TRUE(files.AllFiles(7));  // the summary bit is not a file
  EXPECT_TRUE(SlotBits().Empty());
}

TEST(NetLayout, ClassifyDialog) {
  struct Case {
    const char* what;
    std::uint64_t length;
    std::uint16_t tag, m;
    bool real_net;
    DialogClass state;
    int slots;
  };
  // The slot count is (length - 3) / m minus slot 0: 1004 with m 1 gives 1000, 2005 with m 2 gives
  // 1000, and 9 gives 5. A length of 1004 leaves 1001 bytes, which m 2 does not divide. A length
  // of 3 or less holds no slot 0. A 0-slot area passes only single-user, and a 1000-slot area only
  // with several users.
  const Case cases[] = {
      {"clean", 1, 0, 1, true, DialogClass::kClean, -1},
      {"empty file", 0, 0, 1, true, DialogClass::kNeedsRepair, -1},
      {"too short for a tag", 2, 0, 1, true, DialogClass::kNeedsRepair, -1},
      {"tag only", 3, 2000, 1, true, DialogClass::kNeedsRepair, -1},
      {"1000 slots", 1004, 2000, 1, true, DialogClass::kArea, 1000},
      {"1000 slots of 2 bytes", 2005, 2000, 2, true, DialogClass::kArea, 1000},
      {"odd length for m 2", 1004, 2000, 2, true, DialogClass::kNeedsRepair, -1},
      {"5 slots", 9, 2000, 1, true, DialogClass::kArea, 5},
      {"one slot in net mode", 4, 2000, 1, true, DialogClass::kNeedsRepair, -1},
      {"one slot single-user", 4, 2000, 1, false, DialogClass::kArea, 0},
      {"many slots single-user", 1004, 2000, 1, false, DialogClass::kNeedsRepair, -1},
      {"wrong tag", 1004, 1000, 1, true, DialogClass::kNeedsRepair, -1},
      {"journal", 6256, 1000, 1, true, DialogClass::kNeedsRepair, -1},
      {"more slots than registrations", 3 + 65537, 2000, 1, true, DialogClass::kNeedsRepair, -1},
  };
  for (const Case& c : cases) {
    // The head is the reserved byte followed by the tag, low byte first. slots starts at 0xFFFF
    // and is checked only for cases that give a count.
    std::uint8_t head[3] = {0, static_cast<std::uint8_t>(c.tag), static_cast<std::uint8_t>(c.tag >> 8)};
    std::uint16_t slots = 0xFFFF;
    const AreaSlots expected = c.real_net ? AreaSlots::kSeveral : AreaSlots::kOne;
    EXPECT_EQ(ClassifyDialog(c.length, head, c.m, expected, &slots), c.state) << c.what;
    if (c.slots >= 0) {
      EXPECT_EQ(slots, c.slots) << c.what;
    }
  }
}

TEST(NetLayout, ClassifyDialogForAReaderTakesAnyWellFormedArea) {
  const std::uint8_t area[3] = {0, 2000 & 0xFF, 2000 >> 8};
  const std::uint8_t journal[3] = {0, 1000 & 0xFF, 1000 >> 8};
  std::uint16_t slots = 0;
  // AreaSlots::kAny takes both the 0-slot and the 1000-slot area, each of which one of kOne and
  // kSeveral rejects.
  EXPECT_EQ(ClassifyDialog(4, area, 1, AreaSlots::kAny, &slots), DialogClass::kArea);
  EXPECT_EQ(slots, 0);
  EXPECT_EQ(ClassifyDialog(1004, area, 1, AreaSlots::kAny, &slots), DialogClass::kArea);
  EXPECT_EQ(slots, 1000);
  // Length 3 holds no slot 0, and tag 1000 is no area, so these fail under any expectation.
  EXPECT_EQ(ClassifyDialog(3, area, 1, AreaSlots::kAny, nullptr), DialogClass::kNeedsRepair);
  EXPECT_EQ(ClassifyDialog(1004, journal, 1, AreaSlots::kAny, nullptr), DialogClass::kNeedsRepair);
  EXPECT_EQ(ClassifyDialog(1, area, 1, AreaSlots::kAny, nullptr), DialogClass::kClean);
}

// An in-memory dialog file that records its writes and can fail one.
class MemoryArea : public AreaIo {
 public:
  // bytes is the dialog file's content, and reads and writes log each call's (offset, length) in
  // order.
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads, writes;
  // This is compared with the count of writes done so far. A refused write is not logged, so after
  // it writes.size() equals fail_write.
  int fail_write = -1;  // index of the write that fails

  bool Read(std::uint32_t off, std::uint32_t len, std::uint8_t* buf) override {
    // Every read is logged, including one that fails.
    reads.emplace_back(off, len);
    if (off + len > bytes.size()) return false;
    std::memcpy(buf, bytes.data() + off, len);
    return true;
  }
  bool Write(std::uint32_t off, std::uint32_t len, const std::uint8_t* buf) override {
    if (static_cast<int>(writes.size()) == fail_write) return false;
    writes.emplace_back(off, len);
    // The content grows to cover the write, so a write past the end extends it.
    if (off + len > bytes.size()) bytes.resize(off + len);
    std::memcpy(bytes.data() + off, buf, len);
    return true;
  }
};

// With every bit published there is nothing to merge, so PublishToSlots writes whole chunks
// without reading any slot first.
TEST(NetArea, InitialisationMarksEveryOtherSlotWithoutReading) {
  const int keys = 7;  // m = 2
  const std::uint16_t m = SlotWidth(keys);
  MemoryArea area;
  area.bytes = {0x5A};  // a clean dialog file: one reserved byte
  ASSERT_TRUE(PublishToSlots(area, 1000, m, 321, keys, SlotBits::All(keys)));
  EXPECT_TRUE(area.reads.empty());
  // 3 + (1000 + 1) * 2 = 2005 bytes: the header and slots 0..1000.
  ASSERT_EQ(area.bytes.size(), 3u + AreaLength(1000, m));
  EXPECT_EQ(area.bytes[0], 0x5A);
  EXPECT_EQ(area.bytes[1] | (area.bytes[2] << 8), 2000);
  // The tag goes first, then chunks of 513 div m = 256 slots.
  ASSERT_EQ(area.writes.size(), 5u);
  EXPECT_EQ(area.writes[0], (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
  EXPECT_EQ(area.writes[1], (std::pair<std::uint32_t, std::uint32_t>{3, 512}));
  // 1001 slots make chunks of 256, 256, 256 and 233 slots. The last chunk starts at 3 + 768 * 2 =
  // 1539 and is 466 bytes long.
  EXPECT_EQ(area.writes[4], (std::pair<std::uint32_t, std::uint32_t>{3 + 768 * 2, (1001 - 768) * 2}));
  for (int s = 1; s <= 1000; ++s) {
    const std::uint8_t* p = &area.bytes[SlotOffset(s, m)];
    if (s == 321) {
      // Slot 321 belongs to the publisher and is written as zero.
      EXPECT_EQ(p[0] | p[1], 0) << "own slot";
    } else {
      EXPECT_EQ(p[0], 0xFF) << s;
      EXPECT_EQ(p[1], 0x01) << s;
    }
  }
}

TEST(NetArea, PublicationMergesIntoOldNewsAndClearsOwnSlot) {
  // 13 keys need 15 bits, so m is 2 and summary bit 14 is 0x4000 of the little-endian slot value.
  const int keys = 13;  // m = 2, summary bit 14
  const std::uint16_t m = SlotWidth(keys);
  const std::uint16_t slots = 600;  // more than one chunk
  MemoryArea area;
  area.bytes.assign(3 + AreaLength(slots, m), 0);
  area.bytes[1] = 2000 & 0xFF;
  area.bytes[2] = 2000 >> 8;
  area.bytes[3] = 0xAB;  // slot 0: not significant, kept as read
  area.bytes[4] = 0xCD;
  area.bytes[SlotOffset(7, m)] = 0x08;              // slot 7 already knows of key 3
  area.bytes[SlotOffset(599, m) + 1] = 0x40;        // slot 599: summary only
  area.bytes[SlotOffset(42, m)] = 0xFF;             // own slot, to be cleared
  SlotBits bits;
  bits.Set(0);
  bits.Set(9);
  bits.Set(SummaryBit(keys));
  ASSERT_TRUE(PublishToSlots(area, slots, m, 42, keys, bits));
  // Slots 0..600 make 601 slots, read in chunks of 256, 256 and 89.
  EXPECT_EQ(area.reads.size(), 3u);  // 601 slots in chunks of 256
  EXPECT_EQ(area.bytes[3], 0xAB);
  EXPECT_EQ(area.bytes[4], 0xCD);
  auto slot = [&](int s) { return area.bytes[SlotOffset(s, m)] | (area.bytes[SlotOffset(s, m) + 1] << 8); };
  // Merging ORs the published 0x0001, 0x0200 and 0x4000 into what each slot held, so slot 7 keeps
  // its 0x08.
  EXPECT_EQ(slot(7), 0x08 | 0x01 | 0x0200 | 0x4000);
  EXPECT_EQ(slot(599), 0x01 | 0x0200 | 0x4000);
  EXPECT_EQ(slot(1), 0x01 | 0x0200 | 0x4000);
  // Slot 600 is the last slot and falls in the short third chunk.
  EXPECT_EQ(slot(600), 0x01 | 0x0200 | 0x4000);
  EXPECT_EQ(slot(42), 0);
}

TEST(NetArea, FailedWriteStopsPublication) {
  MemoryArea area;
  area.bytes = {0};
  // Write 0 is the tag and write 1 the first chunk, so index 2 is refused and the publication
  // stops with two writes logged.
  area.fail_write = 2;  // the second chunk
  EXPECT_FALSE(PublishToSlots(area, 1000, 1, 1, 6, SlotBits::All(6)));
  EXPECT_EQ(area.writes.size(), 2u);
  // A chunk that cannot be read (area shorter than its slot count says) fails too.
  MemoryArea short_area;
  // Five bytes hold only slots 0 and 1 at m 1, but 1000 slots are asked for, so the first chunk's
  // read runs past the end and fails.
  short_area.bytes = {0, 0xD0, 0x07, 0, 0};
  SlotBits one;
  one.Set(1);
  EXPECT_FALSE(PublishToSlots(short_area, 1000, 1, 1, 6, one));
  // The failed read ends the publication before any write, the tag included.
  EXPECT_TRUE(short_area.writes.empty());
}

// Dialog files left by other programs of the suite.
std::vector<std::uint8_t> ReadFixture(const std::string& name) {
  // A missing file leaves the stream failed, so the result is an empty vector and not an error.
  std::ifstream f(std::string(CHGMST_FIXTURES_DIR) + "/company/DATA/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(NetArea, FixtureDialogFilesClassify) {
  // An empty read of one known fixture means the directory is missing, and failing here stops
  // every case below from failing one by one.
  if (ReadFixture("ARFILE01.DAT").empty()) GTEST_FAIL() << "fixtures not found";
  struct Case {
    const char* file;
    int keys;
    bool real_net;
    DialogClass state;
    int slots;
  };
  const Case cases[] = {
      {"ICFILE01.DIA", 5, true, DialogClass::kClean, -1},
      {"ARFILE02.DIA", 6, true, DialogClass::kArea, 1000},
      {"BIFILE03.DIA", 2, true, DialogClass::kArea, 1000},
      {"ARFILE04.DIA", 5, true, DialogClass::kArea, 5},
      {"ICFILE04.DIA", 1, true, DialogClass::kArea, 5},
      {"ARFILE03.DIA", 4, true, DialogClass::kNeedsRepair, -1},
      {"ARFILE03.DIA", 4, false, DialogClass::kArea, 0},
      {"ICFILE03.DIA", 1, true, DialogClass::kNeedsRepair, -1},
      {"ICFILE02.DIA", 5, true, DialogClass::kNeedsRepair, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> d = ReadFixture(c.file);
    ASSERT_FALSE(d.empty()) << c.file;
    std::uint8_t head[3] = {};
    // Files shorter than 3 bytes leave the rest of head zero, while ClassifyDialog still gets the
    // real length.
    std::memcpy(head, d.data(), std::min<std::size_t>(3, d.size()));
    std::uint16_t slots = 0;
    const AreaSlots expected = c.real_net ? AreaSlots::kSeveral : AreaSlots::kOne;
    // SlotWidth gives m 1 for each fixture, since each has 1 to 6 keys.
    EXPECT_EQ(ClassifyDialog(d.size(), head, SlotWidth(c.keys), expected, &slots), c.state)
        << c.file;
    if (c.slots >= 0) {
      EXPECT_EQ(slots, c.slots) << c.file;
    }
  }
  // ARFILE02's news: one slot with the data-header bit and the summary bit.
  std::vector<std::uint8_t> d = ReadFixture("ARFILE02.DIA");
  int with_news = 0;
  for (int s = 1; s <= 1000; ++s) {
    // 6 keys give m = 1, and SummaryBit(6) is bit 7 of that byte.
    SlotBits b = SlotBits::FromBytes(&d[SlotOffset(s, 1)], 1);
    if (b.Empty()) continue;
    ++with_news;
    EXPECT_TRUE(b.Test(SummaryBit(6))) << s;
  }
  EXPECT_EQ(with_news, 1);
}

}  // namespace
}  // namespace isam
