// Engine start/stop, the operation guard, fileblock names, create / open /
// close / flush with their status codes, record operations and the record
// free chain.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/fileblock.h"
#include "isam/page_cache.h"
#include "isam/status.h"
#include "isam/verify.h"
#include "tests/isam/engine_fixture.h"

namespace {

using isam::EngineError;
using isam::EngineOk;
using isam_test::EngineTest;
using isam_test::Keys;
using isam_test::ReadFile;
using isam_test::WriteFile;

// ---- engine start and stop ----------------------------------------------------

class EngineStartTest : public EngineTest {
 protected:
  // A buffer count of 0 makes each test start and stop the engine itself.
  EngineStartTest() : EngineTest(0) {}
  void TearDown() override {
    // Restores the default buffer limit that a case may have lowered.
    isam::SetPageBufferLimitForTesting(-1);
    EngineTest::TearDown();
  }
};

TEST_F(EngineStartTest, StartRefusesBadArguments) {
  struct Case {
    int net_type;
    int buffers;
    int limit;
    std::int32_t status;
  };
  // Net types 1 and 3 are refused with 10310. Types 0 and 2 pass that check, so 7 and 0 buffers
  // reach the buffer check (10451), and a limit of 7 under 100 requested buffers gives 10000.
  for (const Case& c : {Case{1, 100, -1, 10310}, Case{3, 100, -1, 10310}, Case{0, 7, -1, 10451},
                        Case{2, 0, -1, 10451}, Case{0, 100, 7, 10000}}) {
    isam::SetPageBufferLimitForTesting(c.limit);
    EXPECT_EQ(isam::StartEngine(static_cast<std::uint8_t>(c.net_type), c.buffers), 0);
    EXPECT_EQ(EngineError, c.status) << c.net_type << " " << c.buffers;
    // A refused start leaves no page pool.
    EXPECT_EQ(isam::PagePoolSize(), 0);
  }
  isam::SetPageBufferLimitForTesting(-1);
  // Stopping, or opening a fileblock, without a started engine gives 10455.
  isam::StopEngine();
  EXPECT_EQ(EngineError, 10455);
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "X", {});
  EXPECT_EQ(EngineError, 10455);

  EXPECT_EQ(isam::StartEngine(isam::kSingleUser, 8), 8);
  EXPECT_TRUE(EngineOk);
  // A second start while the engine runs returns 0 buffers with 10450, and the running engine
  // still stops normally.
  EXPECT_EQ(isam::StartEngine(isam::kSingleUser, 8), 0);
  EXPECT_EQ(EngineError, 10450);
  isam::StopEngine();
  EXPECT_TRUE(EngineOk);
}

TEST_F(EngineStartTest, StopClosesOpenFileblocks) {
  ASSERT_EQ(isam::StartEngine(isam::kSingleUser, 16), 16);
  isam::CreateFileblock("S", 30, 1, Keys({{5, false}}));
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "S", {});
  isam::AddKey(fb, 1, 1, "abc");
  ASSERT_TRUE(EngineOk);
  // Byte 20 of the data file is the dirty mark, which the first key change sets.
  EXPECT_EQ(ReadFile(Path("S.DAT"))[20], 1);
  // Stopping closes the open fileblock: the mark goes back to 0 and the added key is kept, as the
  // read-only reopen shows.
  isam::StopEngine();
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(ReadFile(Path("S.DAT"))[20], 0);
  ASSERT_EQ(isam::StartEngine(isam::kSingleUser, 16), 16);
  isam::OpenFileblock(fb, "S", {.read_only = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  std::int32_t rec = 0;
  isam::FindKey(fb, 1, rec, "abc");
  EXPECT_EQ(rec, 1);
}

// ---- names --------------------------------------------------------------------

TEST(FileblockNames, ExtensionsFollowTheNameRules) {
  struct Case {
    std::string name, data, index, dialog;
  };
  // 60 characters plus ".DAT" make 64, the longest name accepted.
  const std::string s60(60, 's');
  // A semicolon separates the data name from the index name, only the data name gives the dialog
  // name, and a third part is ignored. Dots in folder names are kept, and the extension of the
  // last part is replaced.
  for (const Case& c : std::vector<Case>{
           {"ICFILE01", "ICFILE01.DAT", "ICFILE01.IX", "ICFILE01.DIA"},
           {"DATA/ICFILE01.OLD", "DATA/ICFILE01.DAT", "DATA/ICFILE01.IX", "DATA/ICFILE01.DIA"},
           {"DATA.V2/ICFILE01", "DATA.V2/ICFILE01.DAT", "DATA.V2/ICFILE01.IX", "DATA.V2/ICFILE01.DIA"},
           {"tmp.Ab12/ICFILE01", "tmp.Ab12/ICFILE01.DAT", "tmp.Ab12/ICFILE01.IX", "tmp.Ab12/ICFILE01.DIA"},
           {"DATA.V2\\ICFILE01", "DATA.V2\\ICFILE01.DAT", "DATA.V2\\ICFILE01.IX", "DATA.V2\\ICFILE01.DIA"},
           {"A;B", "A.DAT", "B.IX", "A.DIA"},
           {"A.X;B.Y;C", "A.DAT", "B.IX", "A.DIA"},
           {s60, s60 + ".DAT", s60 + ".IX", s60 + ".DIA"},
       }) {
    isam::ClearStatus();
    std::string d, i, g;
    ASSERT_TRUE(isam::FormFileNames(c.name, d, i, g)) << c.name;
    EXPECT_EQ(d, c.data);
    EXPECT_EQ(i, c.index);
    EXPECT_EQ(g, c.dialog);
  }
  // Names that would have to be cut to 64 characters, and empty parts.
  for (const std::string& bad : {std::string(61, 'x'), std::string(70, 'x'),
                                 "short;" + std::string(62, 'i'), std::string(""), std::string(";B")}) {
    isam::ClearStatus();
    std::string d, i, g;
    EXPECT_FALSE(isam::FormFileNames(bad, d, i, g)) << bad;
    // 9900 is the invalid path name status.
    EXPECT_EQ(EngineError, 9900);
  }
}

// ---- create, open, close, flush -------------------------------------------------

class FileblockTest : public EngineTest {
 protected:
  // By default a 40-byte record with two keys: 10 bytes unique and 6 bytes with duplicates.
  void Create(const char* name = "F", int reclen = 40,
              std::initializer_list<std::pair<int, bool>> keys = {{10, false}, {6, true}}) {
    isam::CreateFileblock(name, reclen, static_cast<std::uint16_t>(keys.size()), Keys(keys));
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  std::int32_t Open(const char* name = "F", bool read_only = false) {
    isam::OpenFileblock(fb_, name, {.read_only = read_only});
    return EngineError;
  }
  isam::FileblockRef fb_ = nullptr;
};

TEST_F(FileblockTest, CreateChecksItsArguments) {
  struct Case {
    int reclen;
    int keys;
    int key_length;
    std::int32_t status;
  };
  // The key count is checked before the record length, so 10 bytes with 101 keys gives 10050, not
  // 10020. With no keys no key length is checked and no index file is made.
  for (const Case& c : {Case{22, 1, 10, 0}, Case{21, 1, 10, 10020}, Case{40, 101, 10, 10050},
                        Case{10, 101, 10, 10050}, Case{40, 1, 0, 10055}, Case{40, 1, 101, 10055},
                        Case{40, 0, 0, 0}}) {
    isam::KeyTable t;
    // All entries are set, so only the key count passed to CreateFileblock decides which lengths
    // are checked.
    for (auto& k : t.keys) k.length = static_cast<std::uint8_t>(c.key_length);
    isam::CreateFileblock("C", c.reclen, static_cast<std::uint16_t>(c.keys), t);
    EXPECT_EQ(EngineError, c.status) << c.reclen << " " << c.keys << " " << c.key_length;
    EXPECT_EQ(std::filesystem::exists(Path("C.DAT")), c.status == 0);
    EXPECT_EQ(std::filesystem::exists(Path("C.IX")), c.status == 0 && c.keys > 0);
    // Removed so that the next case's existence checks see only its own files.
    std::filesystem::remove(Path("C.DAT"));
    std::filesystem::remove(Path("C.IX"));
  }
}

TEST_F(FileblockTest, CreatedFilesHaveTheDocumentedBytes) {
  Create("F", 40, {{10, false}, {6, true}, {100, false}});
  const auto dat = ReadFile(Path("F.DAT"));
  // The data file is only the header unit, one record length long.
  ASSERT_EQ(dat.size(), 40u);
  // Free head -1, free count 0, allocated count 0, record length 40 at offset 12, key count 3 at
  // 16 and a clear dirty mark at 20.
  const std::vector<std::uint8_t> header = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0,
                                            40,   0,    0,    0,    3, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(dat.begin(), dat.begin() + 21), header);
  for (std::size_t i = 21; i < dat.size(); ++i) ASSERT_EQ(dat[i], 0) << i;

  const auto ix = ReadFile(Path("F.IX"));
  // Each key's page is 6 + 62 * (length + 9) bytes: 1184, 936 and 6764 for lengths 10, 6 and 100.
  const int pl[3] = {6 + 62 * 19, 6 + 62 * 15, 6 + 62 * 109};
  ASSERT_EQ(ix.size(), static_cast<std::size_t>(pl[0] + pl[1] + pl[2]));
  std::size_t at = 0;
  // The index file starts with one header page per key, in key order.
  for (int k = 0; k < 3; ++k) {
    // Each key header holds a free page head of -1 at offset 0, the page length at 12, the
    // duplicates flag at 20 (set only for key 2) and 62 items per page at 26.
    std::vector<std::uint8_t> want(28, 0);
    want[0] = want[1] = want[2] = want[3] = 0xff;
    want[12] = static_cast<std::uint8_t>(pl[k]);
    want[13] = static_cast<std::uint8_t>(pl[k] >> 8);
    want[20] = k == 1 ? 1 : 0;
    want[26] = 62;
    EXPECT_EQ(std::vector<std::uint8_t>(ix.begin() + static_cast<long>(at), ix.begin() + static_cast<long>(at) + 28), want) << k;
    for (std::size_t i = at + 28; i < at + static_cast<std::size_t>(pl[k]); ++i) ASSERT_EQ(ix[i], 0);
    at += static_cast<std::size_t>(pl[k]);
  }
}

TEST_F(FileblockTest, CreateReplacesAnExistingFileblock) {
  Create();
  ASSERT_EQ(Open(), 0);
  isam::AddKey(fb_, 1, 1, "x");
  isam::CloseFileblock(fb_);
  // A dialog file left behind is removed by the new create.
  WriteFile(Path("F.DIA"), {0});
  Create("F", 30, {{4, false}});
  EXPECT_EQ(ReadFile(Path("F.DAT")).size(), 30u);
  // 6 + 62 * (4 + 9) = 812 bytes for the single 4-byte key.
  EXPECT_EQ(ReadFile(Path("F.IX")).size(), static_cast<std::size_t>(6 + 62 * 13));
  EXPECT_FALSE(std::filesystem::exists(Path("F.DIA")));
}

TEST_F(FileblockTest, NoKeysNeedsNoIndexFile) {
  // 22 bytes is the smallest record length accepted.
  Create("N", 22, {});
  EXPECT_FALSE(std::filesystem::exists(Path("N.IX")));
  ASSERT_EQ(Open("N"), 0);
  EXPECT_EQ(isam::KeyCount(fb_), 0);
  EXPECT_EQ(isam::RecordLength(fb_), 22);
  std::int32_t rec = 0;
  isam::FindKey(fb_, 1, rec, "x");
  // With no keys, even key 1 is an unknown key number.
  EXPECT_EQ(EngineError, 10164);
  isam::CloseFileblock(fb_);
  EXPECT_TRUE(EngineOk);
}

TEST_F(FileblockTest, OpenReportsMissingAndDamagedHeaders) {
  // A missing data file fails with 9903 and leaves the reference empty.
  EXPECT_EQ(Open("MISSING"), 9903);
  EXPECT_EQ(fb_, nullptr);
  Create();
  const auto dat = ReadFile(Path("F.DAT"));
  const auto ix = ReadFile(Path("F.IX"));
  // Each helper rewrites both files from the sound copies before patching one, so every case
  // carries a single damage.
  auto with_ix = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    auto v = ix;
    std::copy(bytes.begin(), bytes.end(), v.begin() + static_cast<long>(at));
    WriteFile(Path("F.IX"), v);
    WriteFile(Path("F.DAT"), dat);
  };
  auto with_dat = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    auto v = dat;
    std::copy(bytes.begin(), bytes.end(), v.begin() + static_cast<long>(at));
    WriteFile(Path("F.DAT"), v);
    WriteFile(Path("F.IX"), ix);
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::int32_t status;
  };
  // The page length bytes 0x7a 0x04 read as 1146, which is not 6 + 62 * 19 = 1184; 6826 = 6 + 62 *
  // 110 implies a key length of 110 - 9 = 101.
  const std::vector<Case> cases = {
      {"dirty mark", [&] { with_dat(20, {1}); }, 10010},
      {"101 keys", [&] { with_dat(16, {101}); }, 10060},
      {"63 items per page", [&] { with_ix(26, {63}); }, 10122},
      {"odd items per page", [&] { with_ix(26, {61}); }, 10122},
      {"page length not 6 + items * (len + 9)", [&] { with_ix(12, {0x7a, 0x04}); }, 10120},
      {"key length above 100", [&] { with_ix(12, {0xaa, 0x1a}); }, 10121},  // 6 + 62 * 110
      {"record length below 22", [&] { with_dat(12, {21}); }, 10010},
      {"more records than the file holds", [&] { with_dat(8, {1}); }, 10010},
      {"more pages than the file holds", [&] { with_ix(8, {1}); }, 10010},
      {"root beyond the allocated pages", [&] { with_ix(16, {1}); }, 10010},
      {"free head beyond the allocated records", [&] { with_dat(0, {2, 0, 0, 0}); }, 10010},
      {"index file missing", [&] { std::filesystem::remove(Path("F.IX")); WriteFile(Path("F.DAT"), dat); }, 10010},
  };
  // Each case must fail and leave fb_ empty.
  for (const Case& c : cases) {
    c.damage();
    EXPECT_EQ(Open(), c.status) << c.what;
    EXPECT_EQ(fb_, nullptr) << c.what;
  }
  // Nothing was left open by the failures: an unshared open succeeds.
  WriteFile(Path("F.DAT"), dat);
  WriteFile(Path("F.IX"), ix);
  ASSERT_EQ(Open(), 0);
  isam::CloseFileblock(fb_);
  ASSERT_TRUE(EngineOk);
}

TEST_F(FileblockTest, AFileMayBeLongerThanItsHeaderSays) {
  Create();
  auto dat = ReadFile(Path("F.DAT"));
  // Bytes beyond what the headers count are ignored: 500 extra data bytes and an index three times
  // its size still open, take a key and check clean.
  dat.resize(dat.size() + 500, 0xAB);
  WriteFile(Path("F.DAT"), dat);
  auto ix = ReadFile(Path("F.IX"));
  ix.resize(ix.size() * 3, 0xCD);
  WriteFile(Path("F.IX"), ix);
  ASSERT_EQ(Open(), 0);
  isam::AddKey(fb_, 1, 1, "k");
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_TRUE(isam::CheckFileblock(fb_).empty());
  isam::CloseFileblock(fb_);
}

TEST_F(FileblockTest, CloseEmptiesTheReferenceAndRefusesStaleOnes) {
  Create();
  ASSERT_EQ(Open(), 0);
  // copy keeps the old reference while CloseFileblock empties fb_.
  isam::FileblockRef copy = fb_;
  isam::CloseFileblock(fb_);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(fb_, nullptr);
  isam::CloseFileblock(fb_);
  // Closing an empty reference gives 10445.
  EXPECT_EQ(EngineError, 10445);
  // A stale copy is refused without being read.
  std::int32_t rec = 0;
  isam::FindKey(copy, 1, rec, "x");
  EXPECT_EQ(EngineError, 10445);
  isam::CloseFileblock(copy);
  EXPECT_EQ(EngineError, 10445);
}

TEST_F(FileblockTest, DirtyMarkFollowsKeyChangesFlushAndClose) {
  Create();
  ASSERT_EQ(Open(), 0);
  // Reads byte 20, the dirty mark, from the data file.
  auto mark = [&] { return ReadFile(Path("F.DAT"))[20]; };
  std::vector<std::uint8_t> rec(40, 'r');
  std::int32_t r = 0;
  isam::NewRecord(fb_, r);
  isam::WriteRecord(fb_, r, rec.data());
  EXPECT_EQ(mark(), 0);  // records do not mark the fileblock
  isam::AddKey(fb_, 1, r, "k");
  EXPECT_EQ(mark(), 1);
  isam::FlushFileblock(fb_);
  // A flush puts the mark back to 0 until the next key change.
  EXPECT_EQ(mark(), 0);
  isam::DeleteKey(fb_, 1, r, "k");
  EXPECT_EQ(mark(), 1);
  isam::CloseFileblock(fb_);
  EXPECT_EQ(mark(), 0);
  // An open of a fileblock left dirty fails.
  ASSERT_EQ(Open(), 0);
  isam::AddKey(fb_, 1, r, "k");
  auto dat = ReadFile(Path("F.DAT"));
  EXPECT_EQ(dat[20], 1);
  isam::CloseFileblock(fb_);
  // Puts the mark back as a fileblock left open would leave it, so the next open refuses it with
  // 10010.
  dat[20] = 1;
  WriteFile(Path("F.DAT"), dat);
  EXPECT_EQ(Open(), 10010);
}

TEST_F(FileblockTest, DialogFileWithoutTheNetFlag) {
  Create();
  // A clean dialog file is kept by a read-only open and deleted by a
  // read-write one (nothing uses it).
  WriteFile(Path("F.DIA"), {0});
  ASSERT_EQ(Open("F", true), 0);
  isam::CloseFileblock(fb_);
  EXPECT_TRUE(std::filesystem::exists(Path("F.DIA")));
  ASSERT_EQ(Open("F", false), 0);
  isam::CloseFileblock(fb_);
  EXPECT_FALSE(std::filesystem::exists(Path("F.DIA")));
  // A journal left behind makes a read-only open fail.
  WriteFile(Path("F.DIA"), {0, 0xE8, 0x03, 1, 0});
  // The read-only open fails with 10440 and leaves the journal's 5 bytes as they were.
  EXPECT_EQ(Open("F", true), 10440);
  EXPECT_EQ(ReadFile(Path("F.DIA")).size(), 5u);
  // A coordination area is read-only safe, whatever its slot count.
  std::vector<std::uint8_t> area = {0, 0xD0, 0x07};
  area.resize(3 + 1001, 0);
  WriteFile(Path("F.DIA"), area);
  ASSERT_EQ(Open("F", true), 0);
  isam::CloseFileblock(fb_);
  // The read-only open and close leave the area unchanged, byte for byte.
  EXPECT_EQ(ReadFile(Path("F.DIA")), area);
}

TEST_F(FileblockTest, SaveModeWritesKeyChangesThrough) {
  Create();
  // Save mode starts an empty one-byte journal in the dialog file.
  isam::OpenFileblock(fb_, "F", {.save_mode = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ReadFile(Path("F.DIA")).size(), 1u);  // the journal, empty
  isam::AddKey(fb_, 1, 7, "seven");
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(ReadFile(Path("F.DAT"))[20], 0);  // no dirty mark in save mode
  // Already on disk: a copy opened elsewhere sees the entry.
  // (Read through the engine's handle: on Windows nobody else may open F.)
  isam_test::WriteFile(Path("G.DAT"), isam_test::ReadFile(Path("F.DAT")));
  isam_test::WriteFile(Path("G.IX"), isam_test::ReadFile(Path("F.IX")));
  isam::FileblockRef g = nullptr;
  isam::OpenFileblock(g, "G", {.read_only = true});
  ASSERT_TRUE(EngineOk) << EngineError;
  std::int32_t rec = 0;
  isam::FindKey(g, 1, rec, "seven");
  EXPECT_EQ(rec, 7);
  isam::CloseFileblock(g);
  isam::CloseFileblock(fb_);
  ASSERT_TRUE(EngineOk);
  // After the close the journal is back to its empty single byte.
  EXPECT_EQ(ReadFile(Path("F.DIA")).size(), 1u);
}

// ---- records ----------------------------------------------------------------------

TEST_F(FileblockTest, RecordReadAndWrite) {
  Create();
  ASSERT_EQ(Open(), 0);
  std::vector<std::uint8_t> buf(40, 0);
  // Record 0 is the header unit: writing it gives 10130, while reading it returns the header,
  // whose byte 12 is the record length.
  isam::WriteRecord(fb_, 0, buf.data());
  EXPECT_EQ(EngineError, 10130);
  isam::ReadRecord(fb_, 0, buf.data());  // the header unit
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(buf[12], 40);
  // No record is allocated yet, so reading record 1 is a short read, 10070.
  isam::ReadRecord(fb_, 1, buf.data());  // past the end
  EXPECT_EQ(EngineError, 10070);
  std::int32_t r = 0;
  // The first record allocated is 1.
  isam::NewRecord(fb_, r);
  ASSERT_EQ(r, 1);
  std::vector<std::uint8_t> data(40);
  for (int i = 0; i < 40; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(200 + i);
  isam::WriteRecord(fb_, 1, data.data());
  ASSERT_TRUE(EngineOk);
  isam::ReadRecord(fb_, 1, buf.data());
  EXPECT_EQ(buf, data);
  isam::CloseFileblock(fb_);
  // A read-only fileblock refuses writes, key changes and allocation with 10065 but still reads
  // records.
  ASSERT_EQ(Open("F", true), 0);
  isam::WriteRecord(fb_, 1, data.data());
  EXPECT_EQ(EngineError, 10065);
  isam::AddKey(fb_, 1, 1, "x");
  EXPECT_EQ(EngineError, 10065);
  isam::NewRecord(fb_, r);
  EXPECT_EQ(EngineError, 10065);
  isam::ReadRecord(fb_, 1, buf.data());
  EXPECT_EQ(buf, data);
}

TEST_F(FileblockTest, KeyNumbersAreChecked) {
  Create();
  ASSERT_EQ(Open(), 0);
  // Key numbers 0 and 3 lie just outside the two keys; 256 and 257 would become 0 and 1 if cut to
  // a byte, and they are refused all the same.
  for (int key : {0, 3, 255, 256, 257, 65535}) {
    isam::AddKey(fb_, static_cast<std::uint16_t>(key), 1, "x");
    EXPECT_EQ(EngineError, 10164) << key;
    isam::DeleteKey(fb_, static_cast<std::uint16_t>(key), 1, "x");
    EXPECT_EQ(EngineError, 10164) << key;
    std::int32_t rec = 0;
    isam::FindKey(fb_, static_cast<std::uint16_t>(key), rec, "x");
    EXPECT_EQ(EngineError, 10164) << key;
    isam::WalkKey(fb_, static_cast<std::uint16_t>(key), [](std::int32_t, const std::string&) { return true; });
    EXPECT_EQ(EngineError, 10164) << key;
  }
}

TEST_F(FileblockTest, RecordFreeChain) {
  Create();
  ASSERT_EQ(Open(), 0);
  std::int32_t r = 0;
  for (int i = 1; i <= 4; ++i) {
    isam::NewRecord(fb_, r);
    ASSERT_EQ(r, i);
  }
  isam::FreeRecord(fb_, 2);
  isam::FreeRecord(fb_, 4);
  ASSERT_TRUE(EngineOk);
  // 2 and 4 are already free, 5 is beyond the four allocated records and -1 is negative; each
  // gives 10170.
  for (std::int32_t bad : {2, 4, 5, -1}) {
    isam::FreeRecord(fb_, bad);
    EXPECT_EQ(EngineError, 10170) << bad;
  }
  isam::FreeRecord(fb_, 0);
  EXPECT_EQ(EngineError, 10130);
  std::vector<bool> free;
  isam::CollectFreeRecords(fb_, free);
  // One flag per record, including header unit 0, true for the free records 2 and 4.
  EXPECT_EQ(free, (std::vector<bool>{false, false, true, false, true}));
  EXPECT_TRUE(isam::CheckFileblock(fb_).empty());
  isam::CloseFileblock(fb_);
  // On disk: head 4, count 2, allocated 4; record 4 links to 2, 2 ends.
  auto dat = ReadFile(Path("F.DAT"));
  // The header unit plus four records of 40 bytes.
  ASSERT_EQ(dat.size(), 5u * 40);
  EXPECT_EQ(std::vector<std::uint8_t>(dat.begin(), dat.begin() + 12),
            (std::vector<std::uint8_t>{4, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0}));
  // Record 4's link sits at 4 * 40 = 160 and record 2's at 2 * 40 = 80, where -1 ends the chain.
  EXPECT_EQ(std::vector<std::uint8_t>(dat.begin() + 160, dat.begin() + 164),
            (std::vector<std::uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(dat.begin() + 80, dat.begin() + 84),
            (std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff}));
  ASSERT_EQ(Open(), 0);
  // Allocation takes the chain head first, 4 and then 2, and with the chain empty appends record
  // 5.
  isam::NewRecord(fb_, r);
  EXPECT_EQ(r, 4);
  isam::NewRecord(fb_, r);
  EXPECT_EQ(r, 2);
  isam::NewRecord(fb_, r);
  EXPECT_EQ(r, 5);
  // A broken link is refused and the chain left as it was.
  isam::FreeRecord(fb_, 3);
  isam::CloseFileblock(fb_);
  dat = ReadFile(Path("F.DAT"));
  // Record 3's link sits at 3 * 40 = 120, and 9 is beyond the five allocated records.
  dat[120] = 9;  // record 3 links to 9 > allocated
  WriteFile(Path("F.DAT"), dat);
  ASSERT_EQ(Open(), 0);
  isam::NewRecord(fb_, r);
  EXPECT_EQ(EngineError, 10170);
  // The failed allocation returns record 0.
  EXPECT_EQ(r, 0);
  std::vector<std::string> lines = isam::CheckFileblock(fb_);
  // Only the broken free chain is reported.
  ASSERT_EQ(lines.size(), 1u) << lines[0];
  EXPECT_NE(lines[0].find("free chain"), std::string::npos);
}

// ---- the guard ----------------------------------------------------------------------

TEST_F(FileblockTest, RecursiveCallsAreRefused) {
  Create();
  ASSERT_EQ(Open(), 0);
  isam::AddKey(fb_, 1, 1, "a");
  isam::AddKey(fb_, 1, 2, "b");
  std::int32_t inner_status = 0;
  // The callback runs inside the walk's operation, so the nested FindKey is refused with 10446;
  // returning false ends the walk at its first key.
  isam::WalkKey(fb_, 1, [&](std::int32_t, const std::string&) {
    std::int32_t rec = 0;
    isam::FindKey(fb_, 1, rec, "a");
    inner_status = EngineError;
    return false;
  });
  EXPECT_EQ(inner_status, 10446);
  // The outer operation ended normally and the engine is usable.
  std::int32_t rec = 0;
  isam::FindKey(fb_, 1, rec, "b");
  EXPECT_EQ(rec, 2);
}

// ---- status helpers ---------------------------------------------------------------

TEST(ErrorClassTest, ClassesOfStatusCodes) {
  struct Case {
    std::int32_t code;
    int cls;
  };
  // Classes follow the codes, not their thousands: 10397 and 10399 are class 2 while 10398 between
  // them is class 4, and a negative code is class 4.
  for (const Case& c : {Case{0, 0}, Case{9903, 1}, Case{10200, 1}, Case{10299, 1}, Case{10410, 1},
                        Case{9900, 2}, Case{10065, 2}, Case{10110, 2}, Case{10306, 2},
                        Case{10330, 2}, Case{10332, 2}, Case{10335, 2}, Case{10355, 2},
                        Case{10360, 2}, Case{10390, 2}, Case{10397, 2}, Case{10399, 2},
                        Case{10001, 3}, Case{10009, 3}, Case{10000, 4}, Case{10010, 4},
                        Case{10300, 4}, Case{10398, 4}, Case{9901, 4}, Case{-5, 4}}) {
    // Sets the global status directly; ClearStatus below clears it for later tests.
    isam::EngineError = c.code;
    EXPECT_EQ(isam::ErrorClass(), c.cls) << c.code;
  }
  isam::ClearStatus();
}

TEST(ErrorTextTest, TextsOfStatusCodes) {
  struct Case {
    std::int32_t code;
    const char* text;
  };
  for (const Case& c : {
           // Codes 9500 to 9899 give "DOS error code <n>" with n = code - 9500, e.g. 9899 gives
           // 399. Codes without a text, such as 9499, 9902 and 99999, give an empty string, and
           // 10001 to 10009 share one text.
           Case{0, ""}, Case{9499, ""}, Case{9500, "DOS error code <0>"},
           Case{9502, "DOS error code <2>"}, Case{9899, "DOS error code <399>"},
           Case{9900, "Invalid path name"}, Case{9902, ""},
           Case{10001, "Serious I/O error occurred while in save mode"},
           Case{10005, "Serious I/O error occurred while in save mode"},
           Case{10009, "Serious I/O error occurred while in save mode"},
           Case{10010, "File defect, that can be corrected by reindexing"},
           Case{10020, "Record length less than 22 or more than 2147483647 bytes"},
           Case{10040, "Insufficient memory"}, Case{10125, "Key too long"},
           Case{10135, "Record 0 must not be accessed"},
           Case{10201, ""}, Case{10250, "No larger key found"},
           Case{10285, "Index empty"},
           Case{10323, "Close of Fileblock not possible because of a non-removeable lock"},
           Case{10341, "Fileblock unlock attempt failed"},
           Case{10356, "Insufficient memory to allocate Fileblock"},
           Case{10360, "No repair during open, because theFileblock is not exclusively used"},
           Case{10399, "A lock prevents the operation"}, Case{10415, "Too much records"},
           Case{10475, "Error while restructing the data record"},
           Case{10480, "Fileblock cannot be opened in net mode"}, Case{10481, ""},
           Case{99999, ""}}) {
    EXPECT_EQ(isam::EngineErrorText(c.code), c.text) << c.code;
  }
}

}  // namespace
