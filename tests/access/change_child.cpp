// Another workstation for the kill tests: opens NAME (the layout of
// test_layout.h) through the access layer in net mode and changes record 2
// into the given fields, dying as if killed at its N-th write or truncation
// from the start of the change on (after writing half of it when TORN is 1).
// With "hold COUNT" instead of the fields, it changes records 1 to COUNT
// into HeldRow(r) as the lines of one hold of the fileblock lock.
//
//   access_change_child NAME N TORN F1 F2 F3 F4 F5
//   access_change_child NAME N TORN hold COUNT
//
// Prints "done" when the changes and the close ended before write N.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "access/myfiler.h"
#include "base/os_fault.h"
#include "isam/engine.h"
#include "test_layout.h"
#include "tests/support/child_process.h"

namespace {

class KillOs : public isam::FaultOs {
 public:
  int n = 0;
  bool torn = false;
  bool armed = false;

  int WriteAt(isam::Handle h, std::uint64_t offset, const void* buf, std::size_t len,
              std::size_t* done) override {
    if (Due()) {
      if (torn && len > 1) FaultOs::WriteAt(h, offset, buf, len / 2, done);
      testing_support::KillSelf();
    }
    return FaultOs::WriteAt(h, offset, buf, len, done);
  }
  int Truncate(isam::Handle h, std::uint64_t length) override {
    if (Due()) testing_support::KillSelf();
    return FaultOs::Truncate(h, length);
  }

 private:
  bool Due() { return armed && ++count_ == n; }
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool held = argc == 6 && std::string(argv[4]) == "hold";
  if (argc != 9 && !held) {
    std::fprintf(stderr, "usage: access_change_child NAME N TORN F1 F2 F3 F4 F5 | hold COUNT\n");
    return 2;
  }
  KillOs os;
  os.n = std::atoi(argv[2]);
  os.torn = std::string(argv[3]) == "1";
  isam::ScopedOs scoped(&os);
  access_test::Fields fields;
  if (!held) {
    for (int k = 0; k < access_test::kKeys; ++k) fields[static_cast<std::size_t>(k)] = argv[4 + k];
  }
  const std::string image = access_test::MakeRecord(fields, static_cast<char>(0x5A));

  if (isam::StartEngine(isam::kNetMode, 64) == 0) return 3;
  filer::SaveMode = false;
  filer::FlushAfterChange = false;
  isam::FileblockRef fb = nullptr;
  filer::OpenDataFile(fb, argv[1], access_test::kRecordLength, access_test::TestKeyTable(),
                      access_test::kKeys);
  os.armed = true;
  if (held) {
    const int count = std::atoi(argv[5]);
    bool all_changed = true;
    filer::BeginHold(fb);
    for (int r = 1; r <= count; ++r) {
      filer::HoldBeforeLine();
      const std::string row = access_test::MakeRecord(access_test::HeldRow(r), static_cast<char>(0x5A));
      all_changed = filer::ChangeRecord(fb, &access_test::TestKeyBuilder, access_test::kKeys, r,
                                        [&row](std::string& record) { record = row; }) ==
                        filer::ChangeOutcome::kChanged &&
                    all_changed;
    }
    filer::EndHold();
    filer::CloseDataFile(fb);
    isam::StopEngine();
    os.armed = false;
    if (!all_changed) return 4;
    std::printf("done\n");
    return 0;
  }
  const filer::ChangeOutcome outcome =
      filer::ChangeRecord(fb, &access_test::TestKeyBuilder, access_test::kKeys, 2,
                          [&image](std::string& record) { record = image; });
  filer::CloseDataFile(fb);
  isam::StopEngine();
  os.armed = false;
  if (outcome != filer::ChangeOutcome::kChanged) return 4;
  std::printf("done\n");
  return 0;
}
