// Two workstations opening in net mode a fileblock that has no dialog file
// yet, at the same moment: the moments in between a workstation's making the
// dialog file and its taking the open mutex, played out one by one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "isam/engine.h"
#include "base/os_fault.h"
#include "tests/isam/proc_support.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"

namespace isam {
namespace {

using testing_support::ChildProcess;
using testing_support::ScratchDir;

const std::string kChild = NET_CHILD;

bool IsDialog(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".DIA") == 0;
}

// Runs `on_open` before the n-th open of the dialog file and `on_sleep`
// before each pause, once each.
class HookOs : public FaultOs {
 public:
  int open_at = 0;
  std::function<void()> on_open, on_sleep;
  int Open(const std::string& path, const OpenOptions& opt, Handle* h) override {
    if (IsDialog(path) && ++dialog_opens_ == open_at && on_open) std::exchange(on_open, nullptr)();
    return FaultOs::Open(path, opt, h);
  }
  void SleepMs(unsigned ms) override {
    if (on_sleep) std::exchange(on_sleep, nullptr)();
    FaultOs::SleepMs(ms);
  }

 private:
  int dialog_opens_ = 0;
};

class NetOpenRace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    name_ = dir_ / "RACEFB";
    // Made and filled without net mode: no dialog file is left behind.
    ASSERT_EQ(StartEngine(kSingleUser, 16), 16);
    KeyTable keys;
    keys.keys[0] = {12, false};
    CreateFileblock(name_, 32, 1, keys);
    ASSERT_TRUE(EngineOk) << EngineError;
    FileblockRef fb = nullptr;
    OpenFileblock(fb, name_, {});
    ASSERT_TRUE(EngineOk) << EngineError;
    std::int32_t r = 0;
    NewRecord(fb, r);
    AddKey(fb, 1, r, "SEED");
    ASSERT_TRUE(EngineOk) << EngineError;
    CloseFileblock(fb);
    StopEngine();
    ASSERT_FALSE(PlatformOs().FileExists(name_ + ".DIA"));
  }
  void TearDown() override {
    if (fb_ != nullptr) CloseFileblock(fb_);
    StopEngine();
  }

  ScratchDir dir_;
  std::string name_;
  FileblockRef fb_ = nullptr;
};

TEST_F(NetOpenRace, OtherWorkstationLaysOutTheAreaBeforeOurMutex) {
  // We make the dialog file; before we open it again, another workstation
  // opens the fileblock, lays out its area and stays inside a read.
  HookOs os;
  os.open_at = 2;  // the first open finds no file, the second follows our create
  std::unique_ptr<ChildProcess> other;
  os.on_open = [&] {
    other = std::make_unique<ChildProcess>(kChild, std::vector<std::string>{"slowread", dir_.path(), "RACEFB", "SEED", "1500"});
    ASSERT_TRUE(other->WaitForOutput("R\n")) << other->Output();
  };
  ScopedOs scoped(&os);
  ASSERT_EQ(StartEngine(kNetMode, 16), 16);
  OpenFileblock(fb_, name_, {.net = true});
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(EngineOk) << EngineError;  // not 10360: their area is taken as it is
  if (EngineOk) {
    std::int32_t r = 0;
    FindKey(fb_, 1, r, "SEED");
    EXPECT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(r, 1);
  }
  EXPECT_EQ(other->Wait(), 0);
  EXPECT_NE(other->Output().find("find 0 1"), std::string::npos) << other->Output();
}

TEST_F(NetOpenRace, OpenWaitsWhileAnotherWorkstationMakesTheDialogFile) {
  // The other workstation holds the dialog file alone, as while it makes
  // it; it lets go during our first pause.
  const std::string dialog = name_ + ".DIA";
  Handle held = kInvalidHandle;
  ASSERT_EQ(PlatformOs().Create(dialog, &held), kOsOk);
  std::size_t done = 0;
  const char reserved = 0;
  ASSERT_EQ(PlatformOs().WriteAt(held, 0, &reserved, 1, &done), kOsOk);
  HookOs os;
  os.UseVirtualClock();
  os.on_sleep = [&] { PlatformOs().Close(held); };
  ScopedOs scoped(&os);
  ASSERT_EQ(StartEngine(kNetMode, 16), 16);
  OpenFileblock(fb_, name_, {.net = true});
  EXPECT_TRUE(EngineOk) << EngineError;  // not 10355
  EXPECT_GT(os.SleptMs(), 0u);
}

TEST_F(NetOpenRace, DialogFileHeldForGoodStillFailsAsLocked) {
  Handle held = kInvalidHandle;
  ASSERT_EQ(PlatformOs().Create(name_ + ".DIA", &held), kOsOk);
  HookOs os;
  os.UseVirtualClock();
  ScopedOs scoped(&os);
  ASSERT_EQ(StartEngine(kNetMode, 16), 16);
  OpenFileblock(fb_, name_, {.net = true});
  EXPECT_EQ(EngineError, 10355);
  EXPECT_EQ(ErrorClass(), 2);
  EXPECT_EQ(fb_, nullptr);
  // The wait is bounded.
  EXPECT_GE(os.SleptMs(), 3000u);
  EXPECT_LT(os.SleptMs(), 10000u);
  PlatformOs().Close(held);
}

}  // namespace
}  // namespace isam
