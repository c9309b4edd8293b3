// The key tables: each key once, and each key's reading and writing rules
// agreeing, for every module and key set.
#include "config/key_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/reader.h"

namespace config {
namespace {

const ProgramIdentity kIdentities[] = {
    {kGL, false, false}, {kIC, false, false}, {kPR, false, false},
    {kPS, false, false}, {kGL, true, false},  {kGL, false, true},
};

TEST(KeyTable, EachKeyOnceAndNoKeyInBothFiles) {
  std::set<std::string> ini;
  for (const Key& k : IniKeys()) {
    EXPECT_TRUE(ini.insert(k.name).second) << k.name;
    EXPECT_TRUE(k.read) << k.name;
    EXPECT_EQ(k.writer, Writer::kNone) << k.name;
  }
  for (const ProgramIdentity& id : kIdentities) {
    std::set<std::string> cfg;
    for (const Key& k : CfgKeys(id)) {
      EXPECT_TRUE(cfg.insert(k.name).second) << k.name << " module " << id.module;
      EXPECT_EQ(ini.count(k.name), 0u) << k.name;
      if (k.writer != Writer::kNone) EXPECT_TRUE(k.write) << k.name;
    }
  }
}

// What a row writes, read back through the reader under its own name,
// writes the same again: a rule whose two sides disagree (a flag written as
// TRUE but read as "1") shows here.
TEST(KeyTable, WrittenValuesReadBackUnderTheSameName) {
  Settings s;
  s.look_and_feel = 2;
  s.report_display_zero = true;
  s.ask_for_enter_date = false;
  s.background_img = "C:\\pic.jpg";
  s.aps_usb_only = false;
  s.info_popup_skip_zqacc1 = "12345";
  s.bi_print_inv_default = {3, 0, 7};
  s.report_date_format = 5;
  s.grid_report_show_date_as_text = true;
  s.selection[1] = {"D:\\PR", "Payroll Co", true};
  s.open_company_col_position = 44;
  for (const ProgramIdentity& id : kIdentities) {
    for (const Key& k : CfgKeys(id)) {
      if (k.writer == Writer::kNone || !k.read) continue;
      const std::optional<std::string> value = k.write(s);
      if (!value || value->empty()) continue;
      Settings back;
      ASSERT_TRUE(ApplyCfgLine(back, k.name + "=" + *value, id)) << k.name;
      EXPECT_EQ(k.write(back), value) << k.name << " module " << id.module;
    }
  }
}

}  // namespace
}  // namespace config
