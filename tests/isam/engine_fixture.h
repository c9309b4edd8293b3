// Shared test scaffolding for the engine tests: a scratch folder that is
// the current directory while a test runs, a started engine, and small
// helpers for files and key tables.
#ifndef CHGMST_TESTS_ISAM_ENGINE_FIXTURE_H_
#define CHGMST_TESTS_ISAM_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "isam/engine.h"
#include "base/os.h"
#include "tests/support/held_files.h"
#include "tests/support/scratch.h"

namespace isam_test {

inline std::string FixturesDir() { return CHGMST_FIXTURES_DIR; }
inline bool HaveFixtures() { return std::filesystem::exists(FixturesDir() + "/tree/TREE.DAT"); }

// Through the engine's handle while it holds the file (Windows lets nobody
// else read a file opened without sharing).
inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  return testing_support::ReadHeldFile(path);
}
inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline isam::KeyTable Keys(std::initializer_list<std::pair<int, bool>> keys) {
  isam::KeyTable t;
  int i = 0;
  for (const auto& [len, dup] : keys) {
    t.keys[i].length = static_cast<std::uint8_t>(len);
    t.keys[i].duplicates = dup;
    ++i;
  }
  return t;
}

inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}
inline std::string Unhex(const std::string& hex) {
  std::string s;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return s;
}

// A scratch folder as current directory and an engine started in
// single-user mode with `buffers` page buffers.
class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(int buffers = 64) : buffers_(buffers) {}

  void SetUp() override {
    scratch_ = std::make_unique<testing_support::ScratchDir>("isamtest");
    dir_ = scratch_->path();
    ASSERT_FALSE(dir_.empty());
    previous_os_ = isam::SetOs(&held_);
    old_dir_ = isam::CurrentOs().CurrentDirectory();
    ASSERT_EQ(isam::CurrentOs().SetCurrentDirectory(dir_), 0);
    if (buffers_ > 0) {
      ASSERT_EQ(isam::StartEngine(isam::kSingleUser, buffers_), buffers_);
    }
  }
  void TearDown() override {
    isam::StopEngine();
    isam::CurrentOs().SetCurrentDirectory(old_dir_);
    if (previous_os_ != nullptr) isam::SetOs(previous_os_);
    scratch_.reset();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Copies fixture files NAME.DAT / NAME.IX from `sub` into the scratch folder.
  void CopyFixture(const std::string& sub, const std::string& name) {
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      const std::string from = FixturesDir() + "/" + sub + "/" + name + ext;
      if (!std::filesystem::exists(from)) continue;
      testing_support::CopyFile(from, Path(name + ext));
    }
  }

  int buffers_;
  std::unique_ptr<testing_support::ScratchDir> scratch_;
  testing_support::HeldFilesOs held_;
  isam::Os* previous_os_ = nullptr;
  std::string dir_;
  std::string old_dir_;
};

}  // namespace isam_test

#endif  // CHGMST_TESTS_ISAM_ENGINE_FIXTURE_H_
