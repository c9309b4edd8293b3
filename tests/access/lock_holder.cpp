// Another workstation for the lock tests: opens a fileblock in net mode,
// takes a lock and holds it until told to let go.
//
//   access_lock_holder NAME fileblock      holds the fileblock lock
//   access_lock_holder NAME record N       holds the record lock of record N
//   access_lock_holder NAME open           holds no lock, only has it open
//
// Prints "locked" once the lock is held (or "failed STATUS"), then reads
// commands from stdin: "release" unlocks and prints "released"; "find K
// TEXT" finds TEXT by key K, as a reader on another workstation does, and
// prints "found R" or "failed STATUS"; "quit" (or the end of stdin) closes
// the fileblock and ends the program.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "isam/engine.h"

namespace {

int Fail(const char* what) {
  std::cout << "failed " << isam::EngineError << " " << what << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: access_lock_holder NAME fileblock|record N|open\n";
    return 2;
  }
  const std::string name = argv[1];
  const std::string mode = argv[2];
  const std::int32_t record = argc > 3 ? std::atoi(argv[3]) : 0;

  if (isam::StartEngine(isam::kNetMode, 32) == 0) return Fail("start");
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, name, {.net = true});
  if (!isam::EngineOk) return Fail("open");
  if (mode == "fileblock") {
    isam::LockFileblock(fb);
  } else if (mode == "record") {
    isam::LockRecord(fb, record);
  }
  if (!isam::EngineOk) return Fail("lock");
  std::cout << "locked" << std::endl;

  std::string command;
  while (std::getline(std::cin, command)) {
    if (command.rfind("find ", 0) == 0) {
      const std::size_t space = command.find(' ', 5);
      const int key = std::atoi(command.substr(5, space - 5).c_str());
      std::int32_t found = 0;
      isam::FindKey(fb, static_cast<std::uint16_t>(key), found,
                    space == std::string::npos ? std::string() : command.substr(space + 1));
      if (isam::EngineOk) {
        std::cout << "found " << found << std::endl;
      } else {
        std::cout << "failed " << isam::EngineError << std::endl;
      }
    } else if (command == "release") {
      if (mode == "fileblock") {
        isam::UnlockFileblock(fb);
      } else if (mode == "record") {
        isam::UnlockRecord(fb, record);
      }
      if (!isam::EngineOk) return Fail("unlock");
      std::cout << "released" << std::endl;
    } else if (command == "quit") {
      break;
    }
  }
  isam::CloseFileblock(fb);
  isam::StopEngine();
  return 0;
}
