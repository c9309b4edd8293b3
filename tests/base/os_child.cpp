// Another process for the OS layer tests: opens a file (and locks a range of
// it), prints the layer's result and keeps it so until its stdin ends; or
// sends itself stop requests.
//   os_child open PATH ro|rw shared|unshared
//   os_child lock PATH START LENGTH      (a shared read-only open)
//   os_child stop REQUEST   installs the stop-request handler, sends itself
//                           REQUEST (a signal number; on Windows ctrl-c or
//                           ctrl-break), prints "handled once" when the
//                           handler ran once, then sends it again, which
//                           must end the process (exit 12 when it does not;
//                           13 when the system cannot send the request)
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/os.h"

namespace {

std::atomic<int> g_calls{0};

// Sends the request to this process and waits until a handler can have
// run; false when the system refused to send it.
bool Request(const std::string& request) {
#ifdef _WIN32
  const DWORD event = request == "ctrl-break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  const int before = g_calls.load();
  // To every process of this console: the child has one of its own.
  if (!::GenerateConsoleCtrlEvent(event, 0)) return false;
  // The handler runs on a thread of its own.
  for (int i = 0; i < 500 && g_calls.load() == before; ++i) ::Sleep(10);
#else
  std::raise(std::atoi(request.c_str()));
#endif
  return true;
}

int Stop(const std::string& request) {
  if (!isam::InstallStopRequestHandler([] { g_calls.fetch_add(1); })) return 10;
  if (!Request(request)) return 13;
  if (g_calls.load() != 1) return 11;
  std::printf("handled once\n");
  std::fflush(stdout);
  Request(request);
#ifdef _WIN32
  ::Sleep(5000);  // the system ends the process meanwhile
#endif
  return 12;  // not reached: the second request ends the process
}

}  // namespace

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
  } else if (what == "stop") {
    return Stop(argv[2]);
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
