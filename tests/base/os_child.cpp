// Another process for the OS layer tests: opens a file (and locks a range of
// it), prints the layer's result and keeps it so until its stdin ends.
//   os_child open PATH ro|rw shared|unshared
//   os_child lock PATH START LENGTH      (a shared read-only open)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/os.h"

int main(int argc, char** argv) {
  using namespace isam;
  if (argc < 3) return 100;
  const std::string what = argv[1];
  Os& os = PlatformOs();
  OpenOptions opt;
  int rc;
  Handle h = kInvalidHandle;
  if (what == "open" && argc == 5) {
    opt.read_only = std::string(argv[3]) == "ro";
    opt.shared = std::string(argv[4]) == "shared";
    rc = os.Open(argv[2], opt, &h);
  } else if (what == "lock" && argc == 5) {
    opt.read_only = true;
    rc = os.Open(argv[2], opt, &h);
    if (rc == kOsOk) rc = os.Lock(h, std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  } else {
    return 100;
  }
  std::printf("%d\n", rc);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return rc;
}
