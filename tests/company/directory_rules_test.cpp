// Directory following, the choose check and the editor's directory check
// with its messages and question; the copy question of a numbered list.
#include "company/directory_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "company/list_file.h"
#include "base/os.h"
#include "tests/support/scratch.h"
#include "tests/support/scripted_ui.h"

namespace company {
namespace {

bool Exists(const std::string& path) { return std::filesystem::exists(testing_support::TextPath(path)); }
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;
using testing_support::ScriptedUi;

#ifdef _WIN32
const std::string kAcc = "D:\\ACC";
#else
const std::string kAcc = "/acc";
#endif

TEST(FollowedDirectoryTest, DropsTheTenForbiddenCharacters) {
  struct Case {
    const char* name;
    const char* expected;  // after the home and a separator
  };
  const std::vector<Case> cases = {
      {"A/B:C", "ABC"},
      {"\"*/:;<>?\\|", ""},
      {"Sample Co., Ltd.", "Sample Co., Ltd."},
      {"\xBA\xC3\xD4\xC9\xD1\xB7 A|B", "\xBA\xC3\xD4\xC9\xD1\xB7 AB"},  // Thai stays
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FollowedDirectory(kAcc, c.name), kAcc + isam::PathSeparator() + c.expected);
  }
}

class DirectoryCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scratch_ / "home";
    std::filesystem::create_directory(home_);
    std::filesystem::current_path(home_);
  }
  ScratchDir scratch_;
  std::string home_;
  ScriptedUi ui_;
};

TEST_F(DirectoryCheckTest, RefusesTheHomeDirectoryAndItsRoot) {
  std::filesystem::create_directory(home_ + "/sub");
  // The root: "/", or the drive of the home directory (C:\).
  for (const std::string& dir : {home_, home_ + "/", home_ + "/sub/..", RootOfHome(home_)}) {
    SCOPED_TRACE(dir);
    ui_.Clear();
    EXPECT_FALSE(CheckEditorDirectory(dir, home_));
    EXPECT_EQ(ui_.Messages(), std::vector<std::string>{kMsgDirectoryInvalid});
  }
  EXPECT_EQ(std::filesystem::current_path().string(), home_);  // restored after resolving
}

TEST_F(DirectoryCheckTest, AcceptsAnotherExistingDirectory) {
  EXPECT_TRUE(CheckEditorDirectory(home_ + "/..", home_));  // the scratch folder
  std::filesystem::create_directory(home_ + "/DATA1");
  EXPECT_TRUE(CheckEditorDirectory(home_ + "/DATA1", home_));
  EXPECT_TRUE(ui_.events().empty());
}

TEST_F(DirectoryCheckTest, CreatesAMissingDirectoryWithItsParentsOnYes) {
  const std::string dir = scratch_ / "a/b/c";
  ui_.QueueAnswer(true);
  EXPECT_TRUE(CheckEditorDirectory(dir, home_));
  EXPECT_EQ(ui_.Questions(), std::vector<std::string>{kAskCreateDirectory});
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  ui_.Clear();
  ui_.QueueAnswer(false);
  EXPECT_FALSE(CheckEditorDirectory(scratch_ / "x/y", home_));
  EXPECT_FALSE(Exists(scratch_ / "x"));
  EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(DirectoryCheckTest, ReportsADirectoryThatCannotBeCreated) {
  WriteFile(scratch_ / "plainfile", "x");
  ui_.QueueAnswer(true);
  EXPECT_FALSE(CheckEditorDirectory(scratch_ / "plainfile/sub", home_));
  EXPECT_EQ(ui_.Messages(), std::vector<std::string>{kMsgCannotCreateDirectory});
}

TEST_F(DirectoryCheckTest, RefusesEmptyAndForeignPathsWithoutCreatingAnything) {
  // Not absolute here: a Windows path on POSIX; on Windows a path without
  // its drive.
#ifdef _WIN32
  const std::string foreign = "\\ACC\\SAMPLE";
#else
  const std::string foreign = "D:\\ACC\\SAMPLE";
#endif
  for (const std::string& dir : {std::string(), foreign, std::string("relative/dir")}) {
    SCOPED_TRACE(dir);
    ui_.Clear();
    EXPECT_FALSE(CheckEditorDirectory(dir, home_));
    EXPECT_EQ(ui_.Messages(), std::vector<std::string>{kMsgDirectoryInvalid});
  }
  EXPECT_TRUE(std::filesystem::is_empty(home_));
}

TEST_F(DirectoryCheckTest, ChosenDirectoryMustExist) {
  EXPECT_TRUE(CheckChosenDirectory(home_));
  EXPECT_TRUE(ui_.events().empty());
  // Missing, a path that is not absolute here (even if such a folder exists
  // in the current directory), a relative one, a plain file.
#ifdef _WIN32
  const std::string foreign = "\\ACC\\SAMPLE";  // on the current drive
#else
  const std::string foreign = "D:\\ACC\\SAMPLE";
  std::filesystem::create_directory(home_ + "/D:\\ACC\\SAMPLE");
#endif
  WriteFile(home_ + "/file", "");
  for (const std::string& dir : {scratch_ / "missing", foreign, std::string("."), home_ + "/file"}) {
    SCOPED_TRACE(dir);
    ui_.Clear();
    EXPECT_FALSE(CheckChosenDirectory(dir));
    EXPECT_EQ(ui_.Messages(), std::vector<std::string>{kMsgDirectoryNotFound});
  }
}

TEST_F(DirectoryCheckTest, ThaiDirectoryNamesAreUtf8OnDisk) {
  // "บริษัท" in code page 874, as the list holds it.
  const std::string thai_cp874 = "\xBA\xC3\xD4\xC9\xD1\xB7";
  ui_.QueueAnswer(true);
  EXPECT_TRUE(CheckEditorDirectory(home_ + "/" + thai_cp874, home_));
  EXPECT_TRUE(std::filesystem::is_directory(testing_support::TextPath(home_ + "/บริษัท")));
  EXPECT_TRUE(CheckChosenDirectory(home_ + "/" + thai_cp874));
}

TEST(OfferCopyTest, NumberedListMissingOffersTheCopyOfTheDefaultList) {
  ScratchDir home;
  ScriptedUi ui;
  WriteFile(home / "USERDRV.INI", "A;/a\r\n");
  const ListLocation numbered{home.path(), "USERDRV3.INI", 300};

  ui.QueueAnswer(false);
  OfferCopyOfDefaultList(numbered);
  EXPECT_EQ(ui.Questions(),
            std::vector<std::string>{"ไม่พบ USERDRV3.INI. ต้องการคัดลอกจาก USERDRV.INI?"});
  EXPECT_FALSE(Exists(home / "USERDRV3.INI"));

  ui.QueueAnswer(true);
  OfferCopyOfDefaultList(numbered);
  EXPECT_EQ(ReadFile(home / "USERDRV3.INI"), "A;/a\r\n");

  // Present, or the default name: no question (ScriptedUi fails on one).
  ui.Clear();
  OfferCopyOfDefaultList(numbered);
  OfferCopyOfDefaultList(ListLocation{home.path(), kDefaultListName, 90});
  EXPECT_TRUE(ui.events().empty());
}

}  // namespace
}  // namespace company
