// An OS layer for tests that forwards to the fault-injecting layer but
// answers environment variables, drive types, the system version and the
// desktop-composition question from values the test sets.
#ifndef CHGMST_TESTS_SUPPORT_FAKE_ENV_OS_H_
#define CHGMST_TESTS_SUPPORT_FAKE_ENV_OS_H_

#include <map>
#include <optional>
#include <string>

#include "base/os_fault.h"

namespace testing_support {

class FakeEnvOs : public isam::FaultOs {
 public:
  // Variables not set here are unset (the real environment is not read).
  std::map<std::string, std::string> env;
  isam::DriveType drive = isam::DriveType::kFixed;
  isam::SystemVersion version;
  bool composition = false;

  std::optional<std::string> GetEnv(const std::string& name) override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  isam::DriveType GetDriveType(const std::string&) override { return drive; }
  isam::SystemVersion GetSystemVersion() override { return version; }
  bool DesktopCompositionEnabled() override { return composition; }
};

}  // namespace testing_support

#endif  // CHGMST_TESTS_SUPPORT_FAKE_ENV_OS_H_
