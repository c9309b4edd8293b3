/*
 * Tests the startup checks, each run inside a fresh scratch working directory that is restored
 * afterwards. It covers the lock-file check that ends the program when the file is held open, the
 * startup steps that set the home directory, the Windows version flag, and the data-version check
 * on the sizes of the PCK files. It also covers the lookup of a numbered section in the message
 * file and the stack of help topics.
 */
#include "ui/startup.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/myconfig.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"
#include "tests/support/fake_env_os.h"
#include "tests/support/scripted_ui.h"
#include "ui/dialogs.h"
#include "ui/message_file.h"
#include "ui/program_end.h"

namespace ui {
namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Runs each test inside a scratch start directory.
class InScratchDir : public ::testing::Test {
 protected:
  // Saves the current directory and enters the scratch one; TearDown restores it and resets
  // config::folders(), so directories set by one test do not leak into the next.
  void SetUp() override {
    saved_cwd_ = isam::PlatformOs().CurrentDirectory();
    ASSERT_EQ(isam::PlatformOs().SetCurrentDirectory(dir_.path()), isam::kOsOk);
  }
  void TearDown() override {
    isam::PlatformOs().SetCurrentDirectory(saved_cwd_);
    config::folders() = config::Folders();
  }
  ScratchDir dir_;
  std::string saved_cwd_;
};

using LockFile = InScratchDir;

// An absent lock file is not created, and an existing one is left as it was. The repeated call
// passes only because each check closes the file again; a handle still held in this process makes
// the check end the program, as the test below shows.
TEST_F(LockFile, AbsentOrFreeLetsTheProgramStart) {
  EXPECT_NO_THROW(CheckLockFile());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("scpbat32.dat")));
  WriteFile(dir_.File("scpbat32.dat"), "anything");
  EXPECT_NO_THROW(CheckLockFile());
  EXPECT_EQ(ReadFile(dir_.File("scpbat32.dat")), "anything");
  EXPECT_NO_THROW(CheckLockFile());  // closed again after the test
}

TEST_F(LockFile, HeldByAnotherProcessEndsSilentlyWithCodeZero) {
  WriteFile(dir_.File("scpbat32.dat"), "");
  const std::string path = dir_.File("scpbat32.dat");
  // The child opens the file read-write and shared, then prints "0", so ReadLine returns only once
  // the file is really held.
  testing_support::ChildProcess holder(OS_CHILD, {"open", path, "rw", "shared"});
  ASSERT_EQ(holder.ReadLine(), "0");
  testing_support::ScriptedUi script;
  try {
    CheckLockFile();
    ADD_FAILURE() << "the program went on";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exit_code, 0);
  }
  // No event was recorded, so the program ended without showing any message.
  EXPECT_TRUE(script.events().empty());
  // Once the child has exited, its handle is released and the check lets the program start again.
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_NO_THROW(CheckLockFile());
}

TEST_F(LockFile, HeldInThisProcessEndsToo) {
  WriteFile(dir_.File("scpbat32.dat"), "");
  isam::Handle h;
  // A handle opened with default options in this same process also makes the check end the
  // program.
  ASSERT_EQ(isam::PlatformOs().Open("scpbat32.dat", isam::OpenOptions{}, &h), isam::kOsOk);
  EXPECT_THROW(CheckLockFile(), ProgramEnd);
  isam::PlatformOs().Close(h);
}

// Without USERDRV.DIR the home directory becomes the start directory. With it, the first line of
// the file, without its CRLF, names the home directory, and the ini file ZQACC.INI is placed
// there.
TEST_F(InScratchDir, StartupStepsSetTheHomeDirectory) {
  const std::string shared = dir_.File("shared");
  std::filesystem::create_directories(shared);
  config::folders().home_directory = "elsewhere";
  RunStartupSteps();
  EXPECT_EQ(config::folders().home_directory, dir_.path());
#ifdef _WIN32
  EXPECT_TRUE(IsVistaOrLater());  // every Windows this runs on
#else
  EXPECT_FALSE(IsVistaOrLater());  // Linux
#endif
  WriteFile(dir_.File("USERDRV.DIR"), shared + "\r\n");
  RunStartupSteps();
  EXPECT_EQ(config::folders().home_directory, shared);
  EXPECT_EQ(config::folders().ini_file, isam::JoinPath(shared, "ZQACC.INI"));
}

// True only for rows whose two flags are both set and whose major version is 6 or more.
TEST(VistaFlag, NtFamilyAboveVersionFive) {
  const struct {
    isam::SystemVersion v;
    bool want;
  } cases[] = {
      {{false, false, 0, 0}, false},  // not Windows
      {{true, false, 4, 10}, false},  // Windows 98
      {{true, true, 5, 1}, false},    // XP
      {{true, true, 6, 0}, true},     // Vista
      {{true, true, 6, 1}, true},     // 7
      {{true, true, 10, 0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(VistaOrLater(c.v), c.want) << c.v.major << "." << c.v.minor;
}

using DataVersion = InScratchDir;

// Absent files pass; each PCK file that is present must be exactly 211 bytes, so 210, 212 and 0
// all fail. Off Windows, a lower-case name is not found at all.
TEST_F(DataVersion, PckFileSizes) {
  const struct {
    std::vector<std::pair<const char*, int>> files;
    bool want;
  } cases[] = {
      {{}, true},
      {{{"ICPCK.DAT", 210}}, false},
      {{{"GLPCK.DAT", 212}, {"ICPCK.DAT", 210}}, false},
      {{{"GLPCK.DAT", 211}, {"ICPCK.DAT", 211}, {"APPCK.DAT", 211}, {"ARPCK.DAT", 211},
        {"BIPCK.DAT", 211}, {"POPCK.DAT", 211}},
       true},
      {{{"POPCK.DAT", 0}}, false},
#ifdef _WIN32
      // Windows finds ICPCK.DAT under any case.
      {{{"ARPCK.DAT", 211}, {"icpck.dat", 5}}, false},
#else
      {{{"ARPCK.DAT", 211}, {"icpck.dat", 5}}, true},  // names are upper case
#endif
  };
  for (const auto& c : cases) {
    // The scratch directory is shared by all the cases, so every file the previous case wrote is
    // removed first.
    for (const char* n : {"GLPCK.DAT", "ICPCK.DAT", "APPCK.DAT", "ARPCK.DAT", "BIPCK.DAT",
                          "POPCK.DAT", "icpck.dat"})
      std::filesystem::remove(dir_.File(n));
    for (const auto& [name, size] : c.files) WriteFile(dir_.File(name), std::string(size, 'x'));
    testing_support::ScriptedUi script;
    EXPECT_EQ(CheckDataVersion(), c.want) << c.files.size();
    // A failure shows exactly one message, of the error kind, whose text is compared byte for
    // byte.
    ASSERT_EQ(script.Messages().size(), c.want ? 0u : 1u);
    if (!c.want) {
      EXPECT_EQ(script.events()[0].kind, kError);
      EXPECT_EQ(script.Messages()[0], "ไม่สามารถเปิดแฟ้มข้อมูลนี้ได้ เนื่องจากเป็นคนละเวอร์ชั่นกัน");
    }
  }
}

// The file has the accepted size, but the first open fails with access denied, so the check still
// fails and shows its one message.
TEST_F(DataVersion, PckFileThatCannotBeOpenedForWriting) {
  WriteFile(dir_.File("BIPCK.DAT"), std::string(211, 'x'));
  testing_support::FakeEnvOs os;
  isam::ScopedOs scoped(&os);
  os.FailNth(isam::OsCall::kOpen, 1, isam::kOsAccessDenied);
  testing_support::ScriptedUi script;
  EXPECT_FALSE(CheckDataVersion());
  EXPECT_EQ(script.Messages().size(), 1u);
}

// ------------------------------------------------------------ message file

const char kMessageFile[] =
    "preamble line\r\n"
    "%ERROR%10200\r\n"
    "first line\r\n"
    "\r\n"
    "third line\r\n"
    "%ERROR%10205\r\n"
    "five a\r\n"
    "%ERROR%END\r\n"
    "after the end\r\n"
    "%ERROR%9903\n"
    "\xA1\xE0\xA7\xD4\xB9\n";

// A section is the lines after an exact "%ERROR%code" line, up to the next %ERROR% line, with CRLF
// or LF endings. Neither 1020 nor 102000 matches 10200, and section 9903 is still found after the
// "%ERROR%END" line.
TEST(MessageFile, SectionLookup) {
  const struct {
    std::int32_t code;
    std::vector<std::string> want;
  } cases[] = {
      {10200, {"first line", "", "third line"}},
      {10205, {"five a"}},
      {1020, {}},
      {102000, {}},
      {9903, {"\xA1\xE0\xA7\xD4\xB9"}},
      {-1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageFileSection(kMessageFile, c.code), c.want) << c.code;
  // The section line must be exact: no blanks, no leading zeros.
  EXPECT_TRUE(MessageFileSection("%ERROR%10200 \r\nx\r\n", 10200).empty());
  EXPECT_TRUE(MessageFileSection("%ERROR%010200\r\nx\r\n", 10200).empty());
}

// ZQERROR.MSG is read from start_directory even though the current directory is elsewhere. Each
// line of the section is written with "\n", and the current directory is left unchanged.
TEST_F(InScratchDir, LookUpWritesTheSectionFromTheStartDirectory) {
  WriteFile(dir_.File("ZQERROR.MSG"), kMessageFile);
  config::folders().start_directory = dir_.path();
  const std::string other = dir_.File("other");
  std::filesystem::create_directories(other);
  ASSERT_EQ(isam::PlatformOs().SetCurrentDirectory(other), isam::kOsOk);

  const struct {
    std::int32_t code;
    const char* out;
  } cases[] = {
      {10200, "first line\n\nthird line\n"},
      {1020, ""},
      {9903, "\xE0\xB8\x81\xE0\xB9\x80\xE0\xB8\x87\xE0\xB8\xB4\xE0\xB8\x99\n"},  // UTF-8 on stdout
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    LookUpMessageFile(c.code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.code;
    EXPECT_EQ(isam::PlatformOs().CurrentDirectory(), other);
  }

  // No message file: nothing written, the current directory as it was.
  std::filesystem::remove(dir_.File("ZQERROR.MSG"));
  testing::internal::CaptureStdout();
  LookUpMessageFile(10200);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(isam::PlatformOs().CurrentDirectory(), other);
}

// ------------------------------------------------------------ help topics

TEST(HelpTopics, PushPopAndTheDepthLimit) {
  // The help-topic stack is global, so it must start empty; otherwise every expectation below
  // would be off.
  ASSERT_EQ(CurrentHelpTopic(), "");
  PushHelpTopic("A");
  PushHelpTopic("B");
  EXPECT_EQ(CurrentHelpTopic(), "B");
  PopHelpTopic();
  EXPECT_EQ(CurrentHelpTopic(), "A");
  PopHelpTopic();
  EXPECT_EQ(CurrentHelpTopic(), "");
  PopHelpTopic();  // more pops than pushes: stays empty
  EXPECT_EQ(CurrentHelpTopic(), "");

  // Topics longer than 80 characters are saved cut short.
  PushHelpTopic(std::string(100, 'L'));
  PushHelpTopic("x");
  PopHelpTopic();
  // The first topic comes back cut to 80 characters after the later push is popped.
  EXPECT_EQ(CurrentHelpTopic(), std::string(80, 'L'));
  PopHelpTopic();

  // Beyond ten, the topic is empty until the pushes are popped again.
  for (int i = 1; i <= 12; ++i) PushHelpTopic("T" + std::to_string(i));
  EXPECT_EQ(CurrentHelpTopic(), "");
  PopHelpTopic();  // depth 12 -> 11
  EXPECT_EQ(CurrentHelpTopic(), "");
  PopHelpTopic();  // depth 11 -> 10
  EXPECT_EQ(CurrentHelpTopic(), "");
  PopHelpTopic();  // slot 10 held T9
  EXPECT_EQ(CurrentHelpTopic(), "T9");
  // Nine more pops bring the depth back to zero, where the topic is empty.
  for (int i = 0; i < 9; ++i) PopHelpTopic();
  EXPECT_EQ(CurrentHelpTopic(), "");
}

}  // namespace
}  // namespace ui
