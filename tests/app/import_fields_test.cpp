// Lines into record fields: one table per import, each case checked against
// the whole image, so that a write to a wrong place or a lost byte shows.
#include "app/import.h"

#include <cstring>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "datafiles/arfile.h"
#include "datafiles/invfile.h"

namespace app {
namespace {

std::string Pattern(std::size_t length) {
  std::string image(length, '\0');
  for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return image;
}

void Text(std::string& image, std::size_t offset, const std::string& text) {
  image[offset] = static_cast<char>(text.size());
  std::memcpy(&image[offset + 1], text.data(), text.size());
}

void Real(std::string& image, std::size_t offset, const std::string& text) {
  Real10 r{};
  ASSERT_TRUE(TextToReal(text, r)) << text;
  std::memcpy(&image[offset], r.data(), r.size());
}

// Where the two images differ, as "offset:old->new" runs, for messages.
std::string Diff(const std::string& a, const std::string& b) {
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
  for (const auto& c : cases) {
    std::string image = Pattern(datafiles::product::kRecordLength);
    std::string expected = image;
    for (const auto& w : c.writes) {
      if (w.real)
        Real(expected, w.offset, w.value);
      else
        Text(expected, w.offset, w.value);
    }
    const unsigned invalid = ApplyProductFields(SplitFields(c.line, 6, c.delimiter), image);
    EXPECT_EQ(invalid, c.invalid) << c.line;
    EXPECT_EQ(image.size(), datafiles::product::kRecordLength);
    EXPECT_TRUE(image == expected) << c.line << " differs at " << Diff(image, expected);
  }
}

TEST(ApplyCustomerFields, LinesToCustomerRecordFields) {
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
    std::string image = Pattern(datafiles::customer::kRecordLength);
    std::string expected = image;
    if (c.type >= 0) expected[552] = static_cast<char>(c.type);
    if (c.salesperson) Text(expected, 541, std::string(c.salesperson).substr(0, 10));
    const unsigned invalid = ApplyCustomerFields(SplitFields(c.line, 3, c.delimiter), image);
    EXPECT_EQ(invalid, c.invalid) << c.line;
    EXPECT_TRUE(image == expected) << c.line << " differs at " << Diff(image, expected);
  }
}

TEST(SearchKey, CutTo100CharactersWithoutPaddingOrCaseChange) {
  EXPECT_EQ(SearchKey("p1"), "p1");
  EXPECT_EQ(SearchKey(std::string(120, 'Q')), std::string(100, 'Q'));
  EXPECT_EQ(SearchKey(""), "");
}

}  // namespace
}  // namespace app
