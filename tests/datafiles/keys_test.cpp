// Text fields, PadText, ThaiSortText and the product and customer key
// builders, as bytes; and, on the independent fixture company, the key
// builders against every index entry stored there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/arfile.h"
#include "datafiles/invfile.h"
#include "datafiles/text.h"

namespace datafiles {
namespace {

// Code page 874 letters used below.
const std::string kSaraE = "\xE0";     // เ
const std::string kSaraAe = "\xE1";    // แ
const std::string kSaraO = "\xE2";     // โ
const std::string kSaraAiMaimalai = "\xE4";  // ไ
const std::string kKoKai = "\xA1";     // ก
const std::string kSaraAa = "\xD2";    // า
const std::string kSaraA = "\xD0";     // ะ
const std::string kMaiEk = "\xE8";     // ่
const std::string kDoDek = "\xB4";     // ด
const std::string kNgoNgu = "\xA7";    // ง
const std::string kSaraIi = "\xD5";    // ี
const std::string kToTao = "\xB5";     // ต

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// SetText writes one length byte at the offset and then the characters, so a field of capacity 5
// at offset 2 covers bytes 2 to 7. The checks show that bytes past the text are left alone, that
// text longer than the capacity is cut, and that GetText returns only as many characters as the
// length byte counts.
TEST(TextField, ReadsAndWritesLengthPrefixedTexts) {
  std::string image(16, '\x7F');
  SetText(image, 2, 5, "ABC");
  EXPECT_EQ(image.substr(2, 4), std::string("\x03" "ABC"));
  EXPECT_EQ(image.substr(6), std::string(10, '\x7F'));  // the tail is not touched
  EXPECT_EQ(GetText(image, 2, 5), "ABC");
  SetText(image, 2, 5, "ABCDEFGH");  // cut to the capacity
  EXPECT_EQ(GetText(image, 2, 5), "ABCDE");
  // Byte 8 is the first byte after the one length byte and five characters, so it must still hold
  // the filler after the cut write.
  EXPECT_EQ(image[8], '\x7F');
  SetText(image, 2, 5, "");
  EXPECT_EQ(GetText(image, 2, 5), "");
}

// GetText limits the claimed length to the capacity and to the end of the image. With the length
// byte 9 at offset 6 of a 10-byte image, only bytes 7 to 9 remain, so three characters come back.
TEST(TextField, DamagedLengthBytesStayInsideFieldAndImage) {
  std::string image(10, 'x');
  image[1] = static_cast<char>(200);            // beyond capacity 4
  EXPECT_EQ(GetText(image, 1, 4), "xxxx");
  image[6] = static_cast<char>(9);              // capacity 20 but the image ends
  EXPECT_EQ(GetText(image, 6, 20), "xxx");
  // At offset 10 of a 10-byte image there is no length byte at all, so the result is empty.
  EXPECT_EQ(GetText(image, 10, 5), "");
  EXPECT_EQ(GetText(image, 500, 5), "");
  std::string small(4, 'y');
  // The field needs bytes 1 to 6 but the image holds only 4 bytes, so the whole write is refused
  // rather than cut.
  SetText(small, 1, 5, "AB");                   // field does not fit: nothing written
  EXPECT_EQ(small, "yyyy");
}

TEST(PadText, CutsOrFillsToTheWidth) {
  EXPECT_EQ(PadText("AB", 5), "AB   ");
  EXPECT_EQ(PadText("ABCDEFG", 5), "ABCDE");
  EXPECT_EQ(PadText("ABCDE", 5), "ABCDE");
  EXPECT_EQ(PadText("", 2), "  ");
  EXPECT_EQ(PadText("AB", 0), "");
}

// These cases show the rule. The text is cut to 80, then split at its first blank, and that blank
// is dropped. In each of the two words, a leading sara e, sara ae or sara ai maimalai trades
// places with the next character, while sara o is not moved.
TEST(ThaiSortText, MovesLeadingVowelsOfBothWords) {
  struct Case {
    std::string text, expect, why;
  } cases[] = {
      {kSaraE + kKoKai + kSaraAa + kSaraA + " " + kSaraAiMaimalai + kKoKai + kMaiEk,
       kKoKai + kSaraE + kSaraAa + kSaraA + kKoKai + kSaraAiMaimalai + kMaiEk,
       "both words swap, the blank goes"},
      {kSaraAe + kDoDek + kNgoNgu + " " + kDoDek + kSaraIi,
       kDoDek + kSaraAe + kNgoNgu + kDoDek + kSaraIi, "only the first word swaps"},
      {kSaraO + kToTao + " " + kSaraO + kToTao, kSaraO + kToTao + kSaraO + kToTao,
       "sara o is not moved"},
      {kSaraE, kSaraE, "one character is never swapped"},
      {kSaraE + " " + kSaraE, kSaraE + kSaraE, "one-character words"},
      {kSaraE + kKoKai + kSaraAa, kKoKai + kSaraE + kSaraAa, "no blank: the whole text is the second word"},
      {" " + kSaraE + kKoKai, kKoKai + kSaraE, "leading blank: empty first word"},
      {kSaraE + kKoKai + "  " + kSaraE + kKoKai, kKoKai + kSaraE + " " + kSaraE + kKoKai,
       "a second word starting with a blank keeps it and is not swapped"},
      {"AB CD EF", "ABCD EF", "later blanks stay"},
      {"", "", "empty"},
      {std::string(85, 'A') + " " + kSaraE + kKoKai, std::string(80, 'A'),
       "cut to 80 before the split: the blank is gone"},
      {std::string(78, 'A') + " " + kSaraE + kKoKai, std::string(78, 'A') + kSaraE,
       "cut to 80 before the split: the second word is one character"},
      {kSaraE + kKoKai + " " + std::string(90, 'B'), kKoKai + kSaraE + std::string(77, 'B'),
       "the joined text is at most 80"},
  };
  // For example, 78 A's, a blank, sara e and ko kai are cut to 78 A's, the blank and sara e. That
  // leaves a one-character second word, which is not swapped, and the joined result has 79
  // characters.
  for (const auto& c : cases) EXPECT_EQ(ThaiSortText(c.text), c.expect) << c.why;
}

// The filler byte fills every byte no field sets, so a builder that reads past a length-counted
// text would show the filler in its key.
std::string ProductImage(const std::string& code, const std::string& name, const std::string& cls,
                         const std::string& vendor, const std::string& vendor_product) {
  std::string image(product::kRecordLength, '\x5A');  // unused bytes not zero
  SetText(image, product::kCode, product::kCodeCapacity, code);
  SetText(image, product::kName, product::kNameCapacity, name);
  SetText(image, product::kClass, product::kClassCapacity, cls);
  SetText(image, product::kVendor, product::kVendorCapacity, vendor);
  SetText(image, product::kVendorProduct, product::kVendorProductCapacity, vendor_product);
  return image;
}

// Key 1 is the code. Keys 2, 3 and 4 are the vendor padded to 30, the class padded to 2 and the
// vendor product padded to 50, each followed by the code. Key 5 is the ThaiSortText of the name
// padded to 80. Key numbers outside 1 to 5 give an empty key.
TEST(BuildProductKey, BuildsTheFiveKeys) {
  const std::string name = kSaraE + kKoKai + kSaraAa + kSaraA + " " + kSaraAiMaimalai + kKoKai + kMaiEk;
  std::string image = ProductImage("P1", name, "", "AB", "VP-9");
  EXPECT_EQ(BuildProductKey(image, 1), "P1");
  EXPECT_EQ(BuildProductKey(image, 2), "AB" + Blanks(28) + "P1");
  // The empty class still takes its two padded positions before the code.
  EXPECT_EQ(BuildProductKey(image, 3), Blanks(2) + "P1");
  EXPECT_EQ(BuildProductKey(image, 4), "VP-9" + Blanks(46) + "P1");
  EXPECT_EQ(BuildProductKey(image, 5),
            kKoKai + kSaraE + kSaraAa + kSaraA + kKoKai + kSaraAiMaimalai + kMaiEk + Blanks(73));
  EXPECT_EQ(BuildProductKey(image, 0), "");
  EXPECT_EQ(BuildProductKey(image, 6), "");
  EXPECT_EQ(BuildProductKey(image, -1), "");
  // Case is kept as stored.
  EXPECT_EQ(BuildProductKey(ProductImage("p1", "x", "ab", "v", "w"), 3), "abp1");
}

// With every field at or past its limit, the keys reach their full lengths: 30, 60, 32, 80 and 80.
TEST(BuildProductKey, CutsEveryKeyToItsLength) {
  const std::string code30(30, 'C'), vendor30(30, 'V'), vp50(50, 'W'), name100(100, 'N');
  std::string image = ProductImage(code30, name100, "ZZ", vendor30, vp50);
  EXPECT_EQ(BuildProductKey(image, 1), code30);
  EXPECT_EQ(BuildProductKey(image, 2), vendor30 + code30);
  EXPECT_EQ(BuildProductKey(image, 3), "ZZ" + code30);
  EXPECT_EQ(BuildProductKey(image, 4), vp50 + code30);
  EXPECT_EQ(BuildProductKey(image, 5), std::string(80, 'N'));
  // A code whose length byte claims 35 characters (written by another
  // program, or damaged) gives a key 1 of its first 30.
  std::string long_code = image;
  // The length byte claims more than the code field holds. Key 1 is still cut to 30, so key 2
  // stays at 30 plus 30.
  long_code[product::kCode] = 35;
  EXPECT_EQ(BuildProductKey(long_code, 1), code30);
  EXPECT_EQ(BuildProductKey(long_code, 2).size(), 60u);
}

TEST(BuildProductKey, ShortImagesGiveKeysOfWhatIsThere) {
  std::string image = ProductImage("P1", "N", "", "AB", "");
  // After this cut only the code survives. The vendor reads as empty but is still padded to 30 in
  // key 2.
  image.resize(100);  // name and later fields missing
  EXPECT_EQ(BuildProductKey(image, 1), "P1");
  EXPECT_EQ(BuildProductKey(image, 2), Blanks(30) + "P1");
  // An empty image still gives a key 5 of 80 blanks, because the padding does not depend on the
  // name.
  EXPECT_EQ(BuildProductKey(std::string(), 5), Blanks(80));
}

// Key 1 is the code cut to 10. Key 2 is the ThaiSortText of the name padded to 30: here 5
// characters plus 25 blanks. Any other key number gives an empty key.
TEST(BuildCustomerKey, BuildsTheTwoKeys) {
  std::string image(customer::kRecordLength, '\x33');
  SetText(image, customer::kCode, customer::kCodeCapacity, "C1");
  SetText(image, customer::kName, customer::kNameCapacity,
          kSaraAe + kDoDek + kNgoNgu + " " + kDoDek + kSaraIi);
  EXPECT_EQ(BuildCustomerKey(image, 1), "C1");
  EXPECT_EQ(BuildCustomerKey(image, 2), kDoDek + kSaraAe + kNgoNgu + kDoDek + kSaraIi + Blanks(25));
  EXPECT_EQ(BuildCustomerKey(image, 3), "");
  // A code of 12 characters (length byte 12) gives its first 10.
  image[customer::kCode] = 12;
  image.replace(customer::kCode + 1, 12, "ABCDEFGHIJKL");
  EXPECT_EQ(BuildCustomerKey(image, 1), "ABCDEFGHIJ");
  // A long name is cut to 30.
  SetText(image, customer::kName, customer::kNameCapacity, std::string(120, 'N'));
  EXPECT_EQ(BuildCustomerKey(image, 2), std::string(30, 'N'));
}

TEST(KeyBuilders, DamagedRecordsGiveKeysWithinTheirLengths) {
  // Records written by other programs, or damaged: any bytes, any length.
  std::mt19937 rng(874);
  // Each key's upper bound is its full length. Its lower bound is the part that is always padded,
  // which is why product key 1, the bare code, has a minimum of 0.
  const std::size_t product_lengths[] = {30, 60, 32, 80, 80};
  const std::size_t product_minimum[] = {0, 30, 2, 50, 80};  // the padded parts
  const std::size_t customer_lengths[] = {10, 30};
  for (int i = 0; i < 3000; ++i) {
    // Every third image has a random size below 600. The others are exactly a product or a
    // customer record long.
    std::size_t size = i % 3 == 0 ? rng() % 600 : (i % 3 == 1 ? product::kRecordLength : customer::kRecordLength);
    std::string image(size, '\0');
    for (char& ch : image) ch = static_cast<char>(rng());
    for (int key = 1; key <= 5; ++key) {
      std::string text = BuildProductKey(image, key);
      ASSERT_LE(text.size(), product_lengths[key - 1]) << key;
      ASSERT_GE(text.size(), product_minimum[key - 1]) << key;
    }
    for (int key = 1; key <= 2; ++key) {
      ASSERT_LE(BuildCustomerKey(image, key).size(), customer_lengths[key - 1]) << key;
    }
    // Customer key 2 is padded, so it is exactly 30 bytes whatever the record holds.
    ASSERT_EQ(BuildCustomerKey(image, 2).size(), 30u);
  }
}

// ---- the independent fixture ------------------------------------------------

std::string ReadAll(const std::string& path) {
  // Binary mode passes every byte through unchanged.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The four bytes are read as little-endian, starting from the highest one, so 01 00 00 00 gives 1.
// bytes.at throws past the end, so a short file fails the test instead of being read beyond its
// end.
std::int32_t Int32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return static_cast<std::int32_t>(v);
}

using Entry = std::pair<std::string, std::int32_t>;  // key bytes, record number

// expected/NAME.entries: uint32 key count; per key a uint32 entry count and
// the entries, each a length byte, the key bytes and an int32 record number.
std::vector<std::vector<Entry>> ReadEntries(const std::string& path) {
  std::string b = ReadAll(path);
  std::size_t at = 0;
  std::vector<std::vector<Entry>> keys(static_cast<std::size_t>(Int32At(b, at)));
  at += 4;
  for (auto& entries : keys) {
    std::int32_t count = Int32At(b, at);
    at += 4;
    for (std::int32_t i = 0; i < count; ++i) {
      // Each entry takes 1 + n + 4 bytes. A key "P1" takes 7.
      std::size_t n = static_cast<unsigned char>(b.at(at));
      std::string key = b.substr(at + 1, n);
      entries.emplace_back(key, Int32At(b, at + 1 + n));
      at += 1 + n + 4;
    }
  }
  // Every byte must be used, so a file that is longer than its counts describe fails the test.
  EXPECT_EQ(at, b.size()) << path;
  return keys;
}

// The records in use of a data file: unit 0 is the header (free head at 0,
// allocated at 8); deleted records form a chain through their first 4 bytes.
std::vector<std::int32_t> RecordsInUse(const std::string& data, std::size_t length) {
  // Record r starts at byte r times length, and unit 0 is the header. The free chain starts at the
  // header's first four bytes and ends at -1.
  std::int32_t allocated = Int32At(data, 8);
  // The vector has one slot more than allocated, so it can be indexed directly by record numbers 1
  // to allocated.
  std::vector<bool> deleted(static_cast<std::size_t>(allocated) + 1, false);
  // The guard stops the walk after allocated + 1 steps, so a chain that loops back on itself
  // cannot run forever.
  for (std::int32_t r = Int32At(data, 0), guard = 0; r != -1 && guard <= allocated; ++guard) {
    // at() throws on a chain entry beyond the allocated count.
    deleted.at(static_cast<std::size_t>(r)) = true;
    r = Int32At(data, static_cast<std::size_t>(r) * length);
  }
  std::vector<std::int32_t> used;
  for (std::int32_t r = 1; r <= allocated; ++r) {
    if (!deleted[static_cast<std::size_t>(r)]) used.push_back(r);
  }
  return used;
}

void ExpectBuilderMatchesStoredEntries(const std::string& name, std::size_t record_length,
                                       int key_count, std::string (*builder)(const std::string&, int)) {
  const std::string dir = std::string(CHGMST_FIXTURES_DIR) + "/company/expect/expected/";
  // GTEST_FAIL returns from this function, so missing fixtures fail the test rather than skip it.
  if (!std::filesystem::exists(dir + name + ".entries")) GTEST_FAIL() << "no fixtures beside the checkout";
  std::string data = ReadAll(dir + name + ".DAT");
  auto stored = ReadEntries(dir + name + ".entries");
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(key_count));
  auto used = RecordsInUse(data, record_length);
  ASSERT_FALSE(used.empty());
  // For each key, an entry is built from every record in use and paired with its record number.
  // Both lists are sorted, because the stored order need not match the record order. The counts
  // are compared first, then each pair.
  for (int key = 1; key <= key_count; ++key) {
    std::vector<Entry> built;
    for (std::int32_t r : used) {
      // substr stops at the end of the data, so a last record that is cut short reaches the
      // builder short.
      std::string image = data.substr(static_cast<std::size_t>(r) * record_length, record_length);
      built.emplace_back(builder(image, key), r);
    }
    std::vector<Entry> expect = stored[static_cast<std::size_t>(key - 1)];
    std::sort(built.begin(), built.end());
    std::sort(expect.begin(), expect.end());
    ASSERT_EQ(built.size(), expect.size()) << name << " key " << key;
    for (std::size_t i = 0; i < built.size(); ++i) {
      EXPECT_EQ(built[i], expect[i]) << name << " key " << key << " entry " << i;
    }
  }
}

TEST(FixtureCompany, ProductKeysAreTheStoredIndexEntries) {
  // The product file has five keys, built from records of product::kRecordLength bytes.
  ExpectBuilderMatchesStoredEntries("ICFILE01", product::kRecordLength, 5, BuildProductKey);
}

TEST(FixtureCompany, CustomerKeysAreTheStoredIndexEntries) {
  // The customer file has two keys, built from records of customer::kRecordLength bytes.
  ExpectBuilderMatchesStoredEntries("ARFILE01", customer::kRecordLength, 2, BuildCustomerKey);
}

}  // namespace
}  // namespace datafiles
