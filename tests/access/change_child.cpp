// Another workstation for the kill tests: opens NAME (the layout of
// test_layout.h) through the access layer in net mode and changes record 2
// into the given fields, dying by SIGKILL at its N-th write or truncation
// from the start of the change on (after writing half of it when TORN is 1).
//
//   access_change_child NAME N TORN F1 F2 F3 F4 F5
//
// Prints "done" when the change and the close ended before write N.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "access/myfiler.h"
#include "base/os_fault.h"
#include "isam/engine.h"
#include "test_layout.h"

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
      raise(SIGKILL);
    }
    return FaultOs::WriteAt(h, offset, buf, len, done);
  }
  int Truncate(isam::Handle h, std::uint64_t length) override {
    if (Due()) raise(SIGKILL);
    return FaultOs::Truncate(h, length);
  }

 private:
  bool Due() { return armed && ++count_ == n; }
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: access_change_child NAME N TORN F1 F2 F3 F4 F5\n");
    return 2;
  }
  KillOs os;
  os.n = std::atoi(argv[2]);
  os.torn = std::string(argv[3]) == "1";
  isam::ScopedOs scoped(&os);
  access_test::Fields fields;
  for (int k = 0; k < access_test::kKeys; ++k) fields[static_cast<std::size_t>(k)] = argv[4 + k];
  const std::string image = access_test::MakeRecord(fields, static_cast<char>(0x5A));

  if (isam::StartEngine(isam::kNetMode, 64) == 0) return 3;
  filer::SaveMode = false;
  filer::FlushAfterChange = false;
  isam::FileblockRef fb = nullptr;
  filer::OpenDataFile(fb, argv[1], access_test::kRecordLength, access_test::TestKeyTable(),
                      access_test::kKeys);
  os.armed = true;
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
