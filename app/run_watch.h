// Watching a run: where the import stands and whether it waits for a lock
// another workstation holds. The run tells a RunWatch on the run's own
// thread; the window hands it to its progress window, chgmst-cli prints it on
// stderr. The texts below are shared, so both show the same figures.
#ifndef CHGMST_APP_RUN_WATCH_H_
#define CHGMST_APP_RUN_WATCH_H_

#include <cstdint>
#include <string>

#include "access/myfiler.h"

namespace app {

// Where one import file stands.
struct RunProgress {
  std::string which;              // "IC" or "AR"
  std::string file;               // as named (native bytes)
  int file_number = 0;            // 1 for the first file of the run
  int file_count = 0;             // files named in the run
  long lines_done = 0;            // lines processed
  long lines_total = -1;          // counted before the run; -1: not counted
  long changed = 0;               // records changed so far
  std::uint64_t bytes_read = 0;   // up to the end of the last line processed
  std::uint64_t bytes_total = 0;  // the file's length (0: unknown)
  std::uint64_t elapsed_ms = 0;   // since the file was opened
  bool finished = false;          // the file's last report
};

// Told on the run's thread; must not call the engine and should return
// quickly (the run waits for it).
class RunWatch {
 public:
  virtual ~RunWatch() = default;
  // At the start of each file, at most every kProgressIntervalMs after that,
  // and once when the file is done.
  virtual void Progress(const RunProgress&) {}
  // A read or find of the run waits for a lock (filer::LockWait).
  virtual void LockWait(const filer::LockWait&) {}
};

constexpr std::uint64_t kProgressIntervalMs = 200;

// The lock-wait notices of the access layer go to the watch (if any) while
// this lasts.
class LockWaitForwarding {
 public:
  explicit LockWaitForwarding(RunWatch* watch);
  ~LockWaitForwarding();
  LockWaitForwarding(const LockWaitForwarding&) = delete;
  LockWaitForwarding& operator=(const LockWaitForwarding&) = delete;

 private:
  bool active_;
};

// Lines of the file in all: the count when it was counted, else estimated
// from the bytes read so far (never below the lines done).
long EstimatedTotalLines(const RunProgress& p);
// 0..100 from the lines when counted, else from the bytes.
int PercentDone(const RunProgress& p);
// Time left for the current file, or -1 while it is too early to tell.
std::int64_t TimeLeftMs(const RunProgress& p);
// "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::uint64_t ms);
// 12345 -> "12,345".
std::string GroupDigits(long value);
// "12,345 of 60,000" or, when the total is an estimate, "12,345 of about 60,000".
std::string LinesDoneText(const RunProgress& p);
// chgmst-cli's progress line: "IC ic.txt: 12,345 of 60,000 lines (20%),
// 12,000 changed, 0:42 left".
std::string ProgressLine(const RunProgress& p);
// The file of a lock wait as the user knows it: "ICFILE01.DAT".
std::string LockedFileName(const filer::LockWait& w);
// Local wall-clock time `ago_ms` before now, as "HH:MM:SS".
std::string ClockTimeAgo(std::uint64_t ago_ms);

}  // namespace app

#endif  // CHGMST_APP_RUN_WATCH_H_
