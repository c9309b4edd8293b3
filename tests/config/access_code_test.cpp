// The access code's stored forms as ZQACC.INI gives them, and the wait after
// a wrong code on the virtual clock.
#include "config/access_code.h"

#include <string>

#include <gtest/gtest.h>

#include "base/cp874.h"
#include "base/os_fault.h"
#include "config/reader.h"
#include "config/settings.h"

namespace config {
namespace {

// The process-wide settings for one test, put back afterwards.
class AccessCodeTest : public ::testing::Test {
 protected:
  void SetUp() override { settings() = Settings(); }
  void TearDown() override { settings() = saved_; }
  // What the reader makes of one ZQACC.INI line.
  static void ReadIniLine(const std::string& line) { ApplyIniText(settings(), line); }

 private:
  Settings saved_ = settings();
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Worked out apart from the program (Python's hashlib): PBKDF2-HMAC-SHA256,
// 100000 iterations, of "79460" with the salt bytes 00 11 .. FF and of the
// Thai code "รหัส" (code page 874 bytes) with 01 .. 08.
constexpr char kKnownLine[] =
    "ACCESSCODEHASH=PBKDF2-SHA256:100000:00112233445566778899AABBCCDDEEFF:"
    "1715292C882E246950385060E8809E3B561067751D6320280C6AD0D1FBEEE448";
constexpr char kKnownThaiLine[] =
    "ACCESSCODEHASH = pbkdf2-sha256 : 100000 : 0102030405060708 : "
    "9ad96fbea0e2dddaf9c62b40e2abcdeac890671db0d8ccb86eea2abb2da920b5";

TEST_F(AccessCodeTest, StoredFormsAcceptTheirCodeOnly) {
  const std::string made = MakeAccessCodeHash("n3w-Code", kMinAccessCodeIterations);
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.rfind("PBKDF2-SHA256:100000:", 0), 0u) << made;
  EXPECT_NE(MakeAccessCodeHash("n3w-Code", kMinAccessCodeIterations), made);  // a fresh salt
  const std::string thai = ui::Utf8ToCp874("รหัส");
  const struct Case {
    const char* name;
    std::string line;
    std::string right;
    const char* wrong;
  } cases[] = {
      {"made by the program", "ACCESSCODEHASH=" + made, "n3w-Code", "n3w-code"},
      {"made, as a user types it", "accesscodehash = " + Lower(made), "n3w-Code", "79460"},
      {"known answer", kKnownLine, "79460", "79461"},
      {"known answer, Thai code", kKnownThaiLine, thai, "79460"},
      {"older SHA-256 form", "ACCESSCODEHASH=" + HashAccessCode("12345"), "12345", "79460"},
      {"older form in lower case", "ACCESSCODEHASH=" + Lower(HashAccessCode("12345")), "12345",
       "1234"},
      {"no line: the suite's code", "", "79460", "12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings() = Settings();
    ReadIniLine(c.line);
    EXPECT_TRUE(AccessCodeConfigured());
    EXPECT_TRUE(CheckAccessCode(c.right));
    EXPECT_FALSE(CheckAccessCode(c.wrong));
    EXPECT_FALSE(CheckAccessCode(""));
  }
}

// A value of no known form is refused without a crash, and then no code
// opens: neither the suite's code nor one the value seems to hold.
TEST_F(AccessCodeTest, MalformedStoredValuesOpenNothing) {
  const std::string salt = "00112233445566778899AABBCCDDEEFF";
  const std::string hash = "1715292C882E246950385060E8809E3B561067751D6320280C6AD0D1FBEEE448";
  const std::string digest = HashAccessCode("79460");
  const struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"zero iterations", "PBKDF2-SHA256:0:" + salt + ":" + hash},
      {"below the minimum", "PBKDF2-SHA256:99999:" + salt + ":" + hash},
      {"above the maximum", "PBKDF2-SHA256:5000001:" + salt + ":" + hash},
      {"huge iterations", "PBKDF2-SHA256:99999999999999999999:" + salt + ":" + hash},
      {"signed iterations", "PBKDF2-SHA256:+100000:" + salt + ":" + hash},
      {"iterations not a number", "PBKDF2-SHA256:1E5:" + salt + ":" + hash},
      {"too many fields", "PBKDF2-SHA256:100000:" + salt + ":" + hash + ":00"},
      {"too few fields", "PBKDF2-SHA256:100000:" + hash},
      {"empty fields", "PBKDF2-SHA256:::"},
      {"other algorithm", "PBKDF2-SHA1:100000:" + salt + ":" + hash},
      {"bad hex in the salt", "PBKDF2-SHA256:100000:" + salt.substr(2) + "ZZ:" + hash},
      {"odd salt length", "PBKDF2-SHA256:100000:" + salt.substr(1) + ":" + hash},
      {"salt too short", "PBKDF2-SHA256:100000:00112233:" + hash},
      {"salt too long", "PBKDF2-SHA256:100000:" + std::string(130, 'A') + ":" + hash},
      {"hash too short", "PBKDF2-SHA256:100000:" + salt + ":" + hash.substr(2)},
      {"hash too long", "PBKDF2-SHA256:100000:" + salt + ":" + hash + "00"},
      {"bad hex in the hash", "PBKDF2-SHA256:100000:" + salt + ":" + hash.substr(1) + "G"},
      {"SHA-256 form one digit short", digest.substr(1)},
      {"SHA-256 form with a letter beyond F", digest.substr(1) + "X"},
      {"not a hash at all", "XYZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(AccessCodeHashValid(c.value));
    settings() = Settings();
    ReadIniLine("ACCESSCODEHASH=" + c.value);
    EXPECT_FALSE(AccessCodeConfigured());
    EXPECT_FALSE(CheckAccessCode("79460"));
    EXPECT_FALSE(MatchesAccessCodeHash("79460", c.value));
  }
  // A later valid value (the company's ZQACC.INI) is taken again.
  ReadIniLine(kKnownLine);
  EXPECT_TRUE(CheckAccessCode("79460"));
}

TEST_F(AccessCodeTest, WrongCodeWaitsOneSecondOnTheOsClock) {
  isam::FaultOs os;
  os.UseVirtualClock();
  isam::ScopedOs installed(&os);
  ReadIniLine(kKnownLine);
  const struct Case {
    const char* code;
    bool accepted;
    std::uint64_t slept_ms;
  } cases[] = {{"79460", true, 0}, {"79461", false, 1000}, {"", false, 1000},
               {"79460 ", false, 1000}, {"79460", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::uint64_t before = os.SleptMs();
    const std::uint64_t clock = os.NowMs();
    EXPECT_EQ(TryAccessCode(c.code), c.accepted);
    EXPECT_EQ(os.SleptMs() - before, c.slept_ms);
    EXPECT_EQ(os.NowMs() - clock, c.slept_ms);
  }
  // A stored value that opens nothing still makes every try wait.
  ReadIniLine("ACCESSCODEHASH=XYZ");
  const std::uint64_t before = os.SleptMs();
  EXPECT_FALSE(TryAccessCode("79460"));
  EXPECT_EQ(os.SleptMs() - before, kWrongCodeDelayMs);
}

}  // namespace
}  // namespace config
