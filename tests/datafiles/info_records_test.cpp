// Info records: new-record values, upgrade steps, and the table defaults,
// as pure byte logic; the fixture company's files stand for what the
// suite's other programs write.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "datafiles/arfile.h"
#include "datafiles/bifile.h"
#include "datafiles/company_files.h"
#include "datafiles/glfile.h"
#include "datafiles/invfile.h"
#include "datafiles/real10.h"
#include "datafiles/text.h"

namespace datafiles {
namespace {

// Maps each nonzero byte's offset to its unsigned value, so a record can be checked as a short
// list of settings: a record "\0\x02" gives {1: 2}.
std::map<std::size_t, int> NonZero(const std::string& record) {
  std::map<std::size_t, int> out;
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (record[i]) out[i] = static_cast<unsigned char>(record[i]);
  }
  return out;
}

// Reads a fixture file whole and in binary; if the file cannot be opened the stream fails and the
// result is an empty string.
std::string Fixture(const std::string& relative) {
  std::string path = std::string(CHGMST_FIXTURES_DIR) + "/company/" + relative;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ICINFO.DAT alone is taken as the sign that the fixture tree is present.
bool HaveFixtures() {
  return std::filesystem::exists(std::string(CHGMST_FIXTURES_DIR) + "/company/DATA/ICINFO.DAT");
}

// Each new record must have exactly its length, and only the listed bytes may be nonzero, with the
// listed values; every other byte is zero.
TEST(NewInfoRecords, HoldExactlyTheirSettings) {
  // Only the last three of the ten bytes stored at 908 are nonzero, so they land at 915, 916 and
  // 917.
  std::map<std::size_t, int> rate7;  // 7.0 at 908: 00 00 00 00 00 00 00 E0 01 40
  rate7[915] = 0xE0;
  rate7[916] = 0x01;
  rate7[917] = 0x40;
  std::map<std::size_t, int> ar = {{482, 1}, {483, 1}, {905, 1}, {944, 2}};
  ar.insert(rate7.begin(), rate7.end());
  std::map<std::size_t, int> bi;
  // 18 offsets at 1, with 967 at 2 added after the loop.
  for (std::size_t i : {514, 515, 516, 517, 519, 521, 939, 941, 942, 944, 945, 949, 951, 952, 953, 955, 962, 966}) {
    bi[i] = 1;
  }
  bi[967] = 2;
  struct Case {
    const char* name;
    std::string record;
    std::size_t length;
    std::map<std::size_t, int> bytes;
  } cases[] = {
      {"IC", NewICInfo(), 1499, {{474, 1}, {475, 1}, {482, 2}, {485, 1}}},
      {"AR", NewARInfo(), 1444, ar},
      {"GL", NewGLInfo(), 3259, {{494, 1}, {495, 3}, {496, 1}, {2244, 1}, {2248, 1}, {2251, 2}, {2254, 1}}},
      {"BI", NewBIInfo(), 1467, bi},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.record.size(), c.length) << c.name;
    EXPECT_EQ(NonZero(c.record), c.bytes) << c.name;
  }
}

// GL and BI are checked byte for byte against the fixture files; IC and AR are not compared here.
TEST(NewInfoRecords, MatchWhatTheSuiteWrites) {
  if (!HaveFixtures()) GTEST_FAIL() << "no fixtures beside the checkout";
  EXPECT_EQ(Fixture("DATA/GLINFO.DAT"), NewGLInfo());
  EXPECT_EQ(Fixture("DATA/BIINFO.DAT"), NewBIInfo());
}

TEST(ICInfoUpgrade, OnlyVersionZeroBecomesTwo) {
  struct Case {
    int version;
    bool changed;
    int after;
  } cases[] = {{0, true, 2}, {1, false, 1}, {2, false, 2}, {7, false, 7}};
  for (const auto& c : cases) {
    std::string r = NewICInfo();
    r[icinfo::kVersion] = static_cast<char>(c.version);
    // The 'x' at byte 100 shows the upgrade copies every byte besides the version through
    // unchanged.
    r[100] = 'x';
    std::string before = r;
    EXPECT_EQ(UpgradeICInfo(r), c.changed) << c.version;
    EXPECT_EQ(static_cast<int>(r[icinfo::kVersion]), c.after) << c.version;
    before[icinfo::kVersion] = static_cast<char>(c.after);
    EXPECT_EQ(r, before) << "nothing else changes";
  }
  std::string short_record(10, '\0');
  // A 10-byte record makes the upgrade return false.
  EXPECT_FALSE(UpgradeICInfo(short_record));
}

// Three steps: a zero rate (minus zero counts as zero) takes the earlier rate when that is
// nonzero; a zero setting takes a nonzero earlier setting; and any version other than 2 becomes 2;
// the result is true when any step changed something.
TEST(ARInfoUpgrade, AppliesTheThreeSteps) {
  const Real10 zero{}, minus_zero = DoubleToReal10(-0.0), seven = DoubleToReal10(7.0),
               ten = DoubleToReal10(10.0), odd = DoubleToReal10(0.1);
  struct Case {
    const char* why;
    Real10 rate, earlier;
    int earlier_setting, setting, version;
    bool changed;
    Real10 rate_after;
    int setting_after;
  } cases[] = {
      {"earlier rate moves in", zero, seven, 0, 0, 2, true, seven, 0},
      {"all ten bytes are copied", zero, odd, 0, 0, 2, true, odd, 0},
      {"minus zero is zero", minus_zero, seven, 0, 0, 2, true, seven, 0},
      {"a rate is kept", ten, seven, 0, 0, 2, false, ten, 0},
      {"nothing to move", zero, zero, 0, 0, 2, false, zero, 0},
      {"earlier setting moves in", seven, zero, 5, 0, 2, true, seven, 5},
      {"a setting is kept", seven, zero, 5, 3, 2, false, seven, 3},
      {"version 1", seven, zero, 0, 0, 1, true, seven, 0},
      {"version 0", seven, zero, 0, 0, 0, true, seven, 0},
      {"version 3", seven, zero, 0, 0, 3, true, seven, 0},
      {"all at once", zero, seven, 4, 0, 1, true, seven, 4},
  };
  for (const auto& c : cases) {
    std::string r = NewARInfo();
    SetReal10(r, arinfo::kRate, c.rate);
    SetReal10(r, arinfo::kEarlierRate, c.earlier);
    r[arinfo::kEarlierSetting] = static_cast<char>(c.earlier_setting);
    r[arinfo::kSetting] = static_cast<char>(c.setting);
    r[arinfo::kVersion] = static_cast<char>(c.version);
    std::string expect = r;
    SetReal10(expect, arinfo::kRate, c.rate_after);
    expect[arinfo::kSetting] = static_cast<char>(c.setting_after);
    // Every case expects version 2 afterwards, the cases that start at 2 included.
    expect[arinfo::kVersion] = 2;
    EXPECT_EQ(UpgradeARInfo(r), c.changed) << c.why;
    EXPECT_EQ(r, expect) << c.why;
  }
  // Here the fixture check is optional: without fixtures it is skipped rather than failed; a
  // fixture AR record must need no upgrade.
  if (HaveFixtures()) {
    std::string r = Fixture("DATA/ARINFO.DAT");
    EXPECT_FALSE(UpgradeARInfo(r));
  }
}

// An all-zero table gets default names in rows 1 and 2 along with the two accounts from the info
// record; the second account is then emptied in the info record, so both flags come back true.
TEST(CustomerTypeDefaults, FillAnEmptyTableAndEmptyTheSecondAccount) {
  std::string info = NewARInfo();
  SetText(info, arinfo::kType1Account, 10, "1130-01");
  SetText(info, arinfo::kType2Account, 10, "1130-02");
  std::string table(artype::kRows * artype::kRowLength, '\0');
  bool table_changed = false, info_changed = false;
  ApplyCustomerTypeDefaults(table, info, table_changed, info_changed);
  EXPECT_TRUE(table_changed);
  EXPECT_TRUE(info_changed);
  // Code page 874 bytes of the two default names.
  const std::string trade = "\x0D\xC5\xD9\xA1\xCB\xB9\xD5\xE9\xA1\xD2\xC3\xA4\xE9\xD2";  // ลูกหนี้การค้า
  const std::string other = "\x0B\xC5\xD9\xA1\xCB\xB9\xD5\xE9\xCD\xD7\xE8\xB9";          // ลูกหนี้อื่น
  EXPECT_EQ(table.substr(0, trade.size()), trade);
  // The account sits at offset 31 of a row, as the length byte 7 followed by the 7 characters of
  // "1130-01".
  EXPECT_EQ(table.substr(31, 8), std::string("\x07" "1130-01"));
  EXPECT_EQ(table.substr(52, other.size()), other);
  EXPECT_EQ(table.substr(52 + 31, 8), std::string("\x07" "1130-02"));
  EXPECT_EQ(table.substr(2 * 52), std::string(58 * 52, '\0'));
  EXPECT_EQ(GetText(info, arinfo::kType1Account, 10), "1130-01");
  EXPECT_EQ(GetText(info, arinfo::kType2Account, 10), "");

  if (HaveFixtures()) {
    // The suite's own rows for the same account codes.
    std::string fixture_info = Fixture("DATA/ARINFO.DAT");
    std::string with_second = fixture_info;
    SetText(with_second, arinfo::kType2Account, 10, "1130-02");
    std::string fixture_table(artype::kRows * artype::kRowLength, '\0');
    ApplyCustomerTypeDefaults(fixture_table, with_second, table_changed, info_changed);
    EXPECT_EQ(fixture_table.substr(0, 104), Fixture("DATA/ARTYPE.DAT").substr(0, 104));
    // Emptied: the length byte is 0; the characters after it do not count.
    with_second.replace(arinfo::kType2Account + 1, 10, fixture_info, arinfo::kType2Account + 1, 10);
    EXPECT_EQ(with_second, fixture_info);
  }
}

// A one-character text at row 1's name (0), row 1's account (31), row 2's name (52) or row 2's
// account (83) marks the table as in use.
TEST(CustomerTypeDefaults, LeaveATableWithAnyOfTheFourTextsAlone) {
  struct Case {
    std::size_t offset;
    const char* why;
  } cases[] = {{0, "row 1 name"}, {31, "row 1 account only"}, {52, "row 2 name"}, {83, "row 2 account"}};
  for (const auto& c : cases) {
    std::string info = NewARInfo();
    SetText(info, arinfo::kType2Account, 10, "X");
    std::string table(artype::kRows * artype::kRowLength, '\0');
    table[c.offset] = 1;
    table[c.offset + 1] = 'A';
    const std::string table_before = table, info_before = info;
    // Both flags start true, so the checks show the function sets them to false rather than
    // leaving them as they were.
    bool table_changed = true, info_changed = true;
    ApplyCustomerTypeDefaults(table, info, table_changed, info_changed);
    EXPECT_FALSE(table_changed) << c.why;
    EXPECT_FALSE(info_changed) << c.why;
    EXPECT_EQ(table, table_before) << c.why;
    EXPECT_EQ(info, info_before) << c.why;
  }
  // An empty second account: defaults, but the info record is not changed.
  std::string info = NewARInfo();
  std::string table(artype::kRows * artype::kRowLength, '\0');
  // info_changed starts true and must end false: the flag is assigned on every call, not only set
  // when something changes.
  bool table_changed = false, info_changed = true;
  ApplyCustomerTypeDefaults(table, info, table_changed, info_changed);
  EXPECT_TRUE(table_changed);
  EXPECT_FALSE(info_changed);
}

// Six steps are covered: 518 follows the invoice form setting, a 948 of 0 becomes 2, the version
// at 967 becomes 2, 941 becomes 1 with 515 copied into 942, a 939 of 7 or 0 becomes 1 and empties
// the texts at 684 and 765, and 962 becomes 1; only the 518 and 948 steps leave write_now false.
TEST(BIInfoUpgrade, AppliesTheSixSteps) {
  struct Case {
    const char* why;
    std::map<std::size_t, int> set;  // bytes changed in a new record first
    int invoice_old_form;
    std::map<std::size_t, int> expect;  // bytes expected afterwards (others as before)
    bool write_now;
  } cases[] = {
      {"new record", {}, 0, {{948, 2}, {518, 0}}, false},
      {"new record, old invoice form", {}, 2, {{948, 2}, {518, 1}}, false},
      {"518 follows the configuration", {{518, 1}, {948, 5}}, 0, {{518, 0}, {948, 5}}, false},
      {"version", {{967, 1}, {948, 2}}, 0, {{967, 2}}, true},
      {"941 copies 515 into 942", {{941, 0}, {515, 9}, {942, 4}, {948, 2}}, 0, {{941, 1}, {942, 9}}, true},
      {"939 = 7 empties both texts",
       {{939, 7}, {684, 3}, {685, 'A'}, {765, 2}, {766, 'B'}, {948, 2}},
       0,
       {{939, 1}, {684, 0}, {685, 'A'}, {765, 0}, {766, 'B'}},
       true},
      {"939 = 0 too", {{939, 0}, {684, 3}, {948, 2}}, 0, {{939, 1}, {684, 0}}, true},
      {"939 = 3 is kept", {{939, 3}, {684, 3}, {948, 2}}, 0, {{939, 3}, {684, 3}}, false},
      {"962", {{962, 0}, {948, 2}}, 0, {{962, 1}}, true},
  };
  for (const auto& c : cases) {
    std::string r = NewBIInfo();
    for (auto [at, v] : c.set) r[at] = static_cast<char>(v);
    std::string expect = r;
    for (auto [at, v] : c.expect) expect[at] = static_cast<char>(v);
    std::string before = r;
    BIUpgrade u = UpgradeBIInfo(r, c.invoice_old_form);
    EXPECT_EQ(r, expect) << c.why;
    // changed must say exactly whether any byte moved.
    EXPECT_EQ(u.changed, r != before) << c.why;
    EXPECT_EQ(u.write_now, c.write_now) << c.why;
  }
}

// The fixture BIINFO record upgraded with form 0 needs no immediate write and must equal the file
// the suite leaves after a run, apart from kOldForm.
TEST(BIInfoUpgrade, GivesWhatTheSuiteLeavesAfterARun) {
  if (!HaveFixtures()) GTEST_FAIL() << "no fixtures beside the checkout";
  std::string r = Fixture("DATA/BIINFO.DAT");
  BIUpgrade u = UpgradeBIInfo(r, 0);
  EXPECT_FALSE(u.write_now);
  std::string expect = Fixture("expect/expected/BIINFO.DAT");
  r[biinfo::kOldForm] = expect[biinfo::kOldForm];  // depends on the configuration
  EXPECT_EQ(r, expect);
}

TEST(ICSubwDefaults, HoldTheMainWarehouseInCodePage874) {
  std::string records = DefaultICSubwRecords();
  // 150 records of 141 bytes, 21150 bytes; only the first record's name is nonzero.
  ASSERT_EQ(records.size(), 150u * 141u);
  const std::string main_warehouse = "\x0E\xA4\xC5\xD1\xA7\xCA\xD4\xB9\xA4\xE9\xD2\xCB\xC5\xD1\xA1";  // คลังสินค้าหลัก
  EXPECT_EQ(records.substr(0, main_warehouse.size()), main_warehouse);
  EXPECT_EQ(records.substr(main_warehouse.size()), std::string(records.size() - main_warehouse.size(), '\0'));
}

// The AR text, length byte included, is compared with the same bytes of the IC record: a different
// case or a different length fails, while two empty names match.
TEST(InfoComparisons, CompareTheARTextWithTheSameBytesOfIC) {
  auto ic = [](const std::string& name, const std::string& date) {
    std::string r = NewICInfo();
    SetText(r, icinfo::kCompanyName, 255, name);
    SetText(r, icinfo::kPeriodStart, 20, date);
    return r;
  };
  auto ar = [](const std::string& name, const std::string& date) {
    std::string r = NewARInfo();
    SetText(r, arinfo::kCompanyName, 255, name);
    SetText(r, arinfo::kPeriodStart, 20, date);
    return r;
  };
  EXPECT_TRUE(CompanyNamesMatch(ar("ACME", "01/01/2567"), ic("ACME", "01/01/2567")));
  EXPECT_FALSE(CompanyNamesMatch(ar("ACME", ""), ic("Acme", "")));
  EXPECT_FALSE(CompanyNamesMatch(ar("ACM", ""), ic("ACME", "")));   // the length byte differs
  EXPECT_TRUE(CompanyNamesMatch(ar("", ""), ic("", "")));
  EXPECT_TRUE(PeriodStartsMatch(ar("A", "01/01/2567"), ic("B", "01/01/2567")));
  EXPECT_FALSE(PeriodStartsMatch(ar("A", "01/01/2567"), ic("A", "01/02/2567")));
  // Period starts must also be nonempty to match, so two empty dates do not match.
  EXPECT_FALSE(PeriodStartsMatch(ar("A", ""), ic("A", "")));  // both empty
  EXPECT_FALSE(PeriodStartsMatch(ar("A", "1"), ic("A", "")));
  // Bytes after the AR text's length are not compared.
  std::string i = ic("ACME", "01/01/2567"), a = ar("ACME", "01/01/2567");
  // Byte 10 lies past the length byte and the 4 characters of "ACME", so it is outside the
  // compared bytes.
  i[icinfo::kCompanyName + 10] = 'x';
  EXPECT_TRUE(CompanyNamesMatch(a, i));
  if (HaveFixtures()) {
    EXPECT_TRUE(CompanyNamesMatch(Fixture("DATA/ARINFO.DAT"), Fixture("DATA/ICINFO.DAT")));
    EXPECT_TRUE(PeriodStartsMatch(Fixture("DATA/ARINFO.DAT"), Fixture("DATA/ICINFO.DAT")));
  }
}

}  // namespace
}  // namespace datafiles
