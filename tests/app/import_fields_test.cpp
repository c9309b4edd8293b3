// Lines into record fields: one table per import, each case checked against
// the whole image, so that a write to a wrong place or a lost byte shows.
#include "app/import.h"

#include <cstring>

#include <gtest/gtest.h>

#include "app_test_util.h"

namespace app {
namespace {

// Fills the image with (i * 37 + 11) & 0xFF, so neighbouring bytes differ: byte 0 is 11, byte 1 is
// 48 and byte 7 is 14. A field written at the wrong offset, or a byte lost, then shows up when the
// whole image is compared.
std::string Pattern(std::size_t length) {
  std::string image(length, '\0');
  for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return image;
}

// Writes a length-prefixed text: a count byte at `offset`, then the characters. The text must be
// under 256 bytes and must fit in the image. Cutting to the field's capacity is left to the
// caller, as the customer test does with substr(0, 10).
void Text(std::string& image, std::size_t offset, const std::string& text) {
  image[offset] = static_cast<char>(text.size());
  std::memcpy(&image[offset + 1], text.data(), text.size());
}

// Builds the expected 10 bytes with TextToReal itself, so these tables check where the values
// land, not how they are converted. ASSERT_TRUE can only be used in a function returning void.
void Real(std::string& image, std::size_t offset, const std::string& text) {
  Real10 r{};
  ASSERT_TRUE(TextToReal(text, r)) << text;
  std::memcpy(&image[offset], r.data(), r.size());
}

// Where the two images differ, as "offset:old->new" runs, for messages.
std::string Diff(const std::string& a, const std::string& b) {
  // Lists each differing offset followed by a space, over the shorter of the two lengths only. An
  // empty result means the common part matches.
  std::string out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out += std::to_string(i) + " ";
  return out;
}

TEST(ApplyProductFields, LinesToProductRecordFields) {
  struct Field {
    std::size_t offset;
    bool real;
    std::string value;
  };
  // Offsets 220 and 251 hold texts of up to 30 and 50 characters; 382, 392 and 402 hold 10-byte
  // reals. In `invalid`, bit n-1 marks 0-based field n as not a number, so "abc" in field 3 gives
  // 1u << 2. Empty fields leave the record as it was.
  struct Case {
    std::string line;
    char delimiter;
    std::vector<Field> writes;
    unsigned invalid;
  } cases[] = {
      {"P1,V1,VP1,10,20", ',', {{220, false, "V1"}, {251, false, "VP1"}, {382, true, "10"}}, 0},
      {"P1,,,,,99", ',', {{402, true, "99"}}, 0},
      {"P1,V1", ',', {}, 0},
      {"P1,V1,", ',', {{220, false, "V1"}}, 0},
      {"P1", ',', {}, 0},
      {"P1,,,,,1,234.50", ',', {{402, true, "1234.50"}}, 0},
      {"P1,,,,,,,,", ',', {{402, true, "0"}}, 0},
      {"P1,,,1,250.50,,", ',', {{382, true, "1"}, {392, true, "250.50"}, {402, true, "0"}}, 0},
      {"P1|V|W|1,250.50|2|3", '|', {{220, false, "V"}, {251, false, "W"}, {382, true, "1250.5"},
                                    {392, true, "2"}, {402, true, "3"}}, 0},
      {"P1;;;-12.5;1.5e3;+7", ';', {{382, true, "-12.5"}, {392, true, "1500"}, {402, true, "7"}}, 0},
      {"P1\t\t\t\t\t5", '\t', {{402, true, "5"}}, 0},
      {"  P1  ,  V4 , VP4  , 5 ,6  , 7 ", ',',
       {{220, false, "V4"}, {251, false, "VP4"}, {382, true, "5"}, {392, true, "6"}}, 1u << 4},
      {"P1,,,abc,1.2.3,--5", ',', {}, (1u << 2) | (1u << 3) | (1u << 4)},
      {"P1," + std::string(35, 'V') + "," + std::string(60, 'W') + ",", ',',
       {{220, false, std::string(30, 'V')}, {251, false, std::string(50, 'W')}}, 0},
      {"P1,\xe0\xa8\xd7 \xaa\xad\xeb,\xe0\xa6,", ',',
       {{220, false, "\xe0\xa8\xd7 \xaa\xad\xeb"}, {251, false, "\xe0\xa6"}}, 0},
  };
  // In "P1,V1,VP1,10,20" the 20 has no delimiter after it and is not the last field, so nothing is
  // written at 392. In "P1,,,,,,,," the last field is ",,,", whose commas are dropped, leaving 0
  // at 402.
  for (const auto& c : cases) {
    std::string image = Pattern(3411);
    std::string expected = image;
    for (const auto& w : c.writes) {
      if (w.real)
        Real(expected, w.offset, w.value);
      else
        Text(expected, w.offset, w.value);
    }
    // Six fields is the product split. The record changes in place and the mask of refused fields
    // comes back.
    const unsigned invalid = ApplyProductFields(SplitFields(c.line, 6, c.delimiter), image);
    EXPECT_EQ(invalid, c.invalid) << c.line;
    // No write may grow or shrink the 3411-byte record.
    EXPECT_EQ(image.size(), 3411u);
    EXPECT_TRUE(image == expected) << c.line << " differs at " << Diff(image, expected);
  }
}

TEST(ApplyCustomerFields, LinesToCustomerRecordFields) {
  // The type is the single byte at 552, stored modulo 256: 300 gives 44, -1 gives 255 and "-$10" =
  // -16 gives 240. The salesperson is a text at 541 cut to 10 characters. A type that is not a
  // number sets bit 0 and leaves the byte as it was.
  struct Case {
    std::string line;
    char delimiter;
    int type;  // -1: unchanged
    const char* salesperson;  // nullptr: unchanged
    unsigned invalid;
  } cases[] = {
      {"C1,3, S01", ',', 3, " S01", 0},
      {"C1,3", ',', -1, nullptr, 0},
      {"C1,3,", ',', 3, nullptr, 0},
      {"C1,300,S03", ',', 44, "S03", 0},
      {"C1,1,0,S04", ',', 1, "0,S04", 0},  // the last field keeps its delimiters
      {"C1|1,0|S", '|', 10, "S", 0},
      {"C1,-1,S05  ", ',', 255, "S05  ", 0},
      {"C1,$1F,", ',', 31, nullptr, 0},
      {"C1,-$10,", ',', 240, nullptr, 0},
      {"C1,,SALESPERSON-TOO-LONG", ',', -1, "SALESPERSO", 0},
      {"C1,abc,S", ',', -1, "S", 1},
      {"C1,99999999999,", ',', -1, nullptr, 1},
      {"C1, 7 ,", ',', 7, nullptr, 0},
  };
  for (const auto& c : cases) {
    std::string image = Pattern(2259);
    std::string expected = image;
    if (c.type >= 0) expected[552] = static_cast<char>(c.type);
    if (c.salesperson) Text(expected, 541, std::string(c.salesperson).substr(0, 10));
    // With three fields the last one takes the rest of the line, keeping its blanks and
    // delimiters, as " S01" and "0,S04" show.
    const unsigned invalid = ApplyCustomerFields(SplitFields(c.line, 3, c.delimiter), image);
    EXPECT_EQ(invalid, c.invalid) << c.line;
    EXPECT_TRUE(image == expected) << c.line << " differs at " << Diff(image, expected);
  }
}

// Values stored otherwise than written: noted from the split line, listed
// only for a line whose record was found and read.
TEST(FieldWarnings, TextsCutAtTheirCapacityAndTypesOutside0To255) {
  // `cut` has bit 0 for the vendor code and bit 1 for the vendor's product code; for a customer,
  // bit 1 is the salesperson. `type` is the number as read, before wrapping.
  struct Case {
    std::string line;
    bool product;
    unsigned cut;
    bool wrapped;
    std::int32_t type;
    const char* reason;  // for a changed line
  } cases[] = {
      {"P1," + std::string(31, 'V') + ",,", true, 1u, false, 0, "vendor code cut to 30 characters"},
      {"P1," + std::string(30, 'V') + "," + std::string(50, 'W') + ",", true, 0, false, 0, ""},
      {"P1,," + std::string(51, 'W') + ",1", true, 2u, false, 0,
       "vendor's product code cut to 50 characters"},
      {"P1," + std::string(40, 'V') + "," + std::string(60, 'W') + ",", true, 3u, false, 0,
       "vendor code cut to 30 characters; vendor's product code cut to 50 characters"},
      {"P1,,,1,2," + std::string(200, '9'), true, 0, false, 0, ""},  // numbers are never cut
      {"C1,300,S", false, 0, true, 300, "customer type 300 stored as 44"},
      {"C1,-1,", false, 0, true, -1, "customer type -1 stored as 255"},
      {"C1,$1F0,", false, 0, true, 496, "customer type 496 stored as 240"},
      {"C1,$FFFFFFFF,", false, 0, true, -1, "customer type -1 stored as 255"},
      {"C1,255,", false, 0, false, 0, ""},
      {"C1,0,", false, 0, false, 0, ""},
      {"C1,abc,", false, 0, false, 0, ""},  // not a number: reported as such, not here
      {"C1,,SALESPERSON", false, 2u, false, 0, "salesperson code cut to 10 characters"},
      {"C1,256,SALESPERSO", false, 0, true, 256, "customer type 256 stored as 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LineResult r;
    const SplitLine split = SplitFields(c.line, c.product ? 6 : 3, ',');
    if (c.product)
      NoteProductWarnings(split, r);
    else
      NoteCustomerWarnings(split, r);
    EXPECT_EQ(r.cut_fields, c.cut);
    EXPECT_EQ(r.type_wrapped, c.wrapped);
    EXPECT_EQ(r.type_value, c.type);
    const std::string warnings = c.reason;
    // The same notes are tried under three outcomes. A changed line gives only the warnings, and
    // an unchanged line puts them after its own text. A line whose code was not found lists none,
    // since nothing was stored.
    const struct {
      LineOutcome outcome;
      std::string reason;
      bool listed;
    } outcomes[] = {
        {LineOutcome::kChanged, warnings, !warnings.empty()},
        {LineOutcome::kUnchanged,
         "found, nothing to change" + (warnings.empty() ? "" : "; " + warnings), !warnings.empty()},
        {LineOutcome::kNotFound, "code not found", false},  // nothing was stored
    };
    for (const auto& o : outcomes) {
      r.outcome = o.outcome;
      EXPECT_EQ(DescribeLine(r, c.product), o.reason);
      EXPECT_EQ(r.has_warnings(), o.listed);
    }
  }
}

TEST(DescribeLine, OutcomesDetailsAndNumbersThatAreNot) {
  struct Case {
    LineOutcome outcome;
    std::int32_t status;
    unsigned invalid;
    std::string detail;
    bool product;
    const char* reason;
  } cases[] = {
      {LineOutcome::kChanged, 0, 0, "", true, ""},
      {LineOutcome::kChanged, 0, 1u << 3, "", true, "price B is not a number, left unchanged"},
      {LineOutcome::kUnchanged, 0, 1u, "", false,
       "found, nothing to change; customer type is not a number, left unchanged"},
      {LineOutcome::kNotFound, 4, 0, "", true, "code not found"},
      {LineOutcome::kChangeFailed, 7, 0, "", true, "change failed (status 7)"},
      {LineOutcome::kUnrepresentable, 0, 0, "U+00E9 \"\xC3\xA9\"", true,
       "character not in code page 874: U+00E9 \"\xC3\xA9\""},
      {LineOutcome::kInvalidText, 0, 0, "byte 0xA1", false,
       "text not valid in the file's encoding: byte 0xA1"},
      {LineOutcome::kTooLong, 0, 0, "", true, "line longer than 1 MiB"},
      {LineOutcome::kQuoteNotClosed, 0, 0, "", false, "quote not closed"},
      {LineOutcome::kTextAfterQuote, 0, 0, "", true, "text after a closing quote"},
  };
  // DescribeLine builds the text from the outcome, status, refused-field mask and detail. A
  // refusal is appended to the outcome's text; for a product line, bit 3 is price B.
  for (const auto& c : cases) {
    LineResult r;
    r.outcome = c.outcome;
    r.status = c.status;
    r.invalid_fields = c.invalid;
    r.detail = c.detail;
    EXPECT_EQ(DescribeLine(r, c.product), c.reason) << OutcomeText(c.outcome);
  }
}

TEST(SearchKey, CutTo100CharactersWithoutPaddingOrCaseChange) {
  // SearchKey keeps at most 100 characters and returns the rest as given, empty text included.
  EXPECT_EQ(SearchKey("p1"), "p1");
  EXPECT_EQ(SearchKey(std::string(120, 'Q')), std::string(100, 'Q'));
  EXPECT_EQ(SearchKey(""), "");
}

}  // namespace
}  // namespace app
