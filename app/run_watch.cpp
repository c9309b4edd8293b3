/*
 * Turns a RunProgress snapshot into the figures shown while an import runs: an estimated line
 * total, a percentage, the time left and the one-line progress text, plus texts naming a locked
 * file and a past clock time. LockWaitForwarding sends the access layer's lock-wait notices to a
 * RunWatch for as long as it exists.
 */
#include "app/run_watch.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/cp874.h"

namespace app {

LockWaitForwarding::LockWaitForwarding(RunWatch* watch) : active_(watch != nullptr) {
  // The hook is installed only when there is a watch, and active_ tells the destructor whether to
  // clear it again.
  if (active_) filer::SetLockWaitHook([watch](const filer::LockWait& w) { watch->LockWait(w); });
}

LockWaitForwarding::~LockWaitForwarding() {
  if (active_) filer::SetLockWaitHook(nullptr);
}

long EstimatedTotalLines(const RunProgress& p) {
  if (p.lines_total >= 0) return std::max(p.lines_total, p.lines_done);
  if (p.finished) return p.lines_done;
  if (p.bytes_read == 0 || p.bytes_total == 0) return p.lines_done;
  // Scales the lines done by file length over bytes read: 1,000 lines after 50,000 of 200,000
  // bytes gives an estimate of 4,000.
  const double estimate = static_cast<double>(p.lines_done) * static_cast<double>(p.bytes_total) /
                          static_cast<double>(p.bytes_read);
  return std::max(p.lines_done, static_cast<long>(estimate + 0.5));
}

namespace {

// Fraction done, 0..1, or -1 when nothing tells.
double Fraction(const RunProgress& p) {
  if (p.finished) return 1.0;
  if (p.lines_total > 0) return std::min(1.0, static_cast<double>(p.lines_done) / p.lines_total);
  // A counted total of zero is an empty file, so it counts as done.
  if (p.lines_total == 0) return 1.0;
  if (p.bytes_total > 0)
    return std::min(1.0, static_cast<double>(p.bytes_read) / static_cast<double>(p.bytes_total));
  return -1.0;
}

}  // namespace

int PercentDone(const RunProgress& p) {
  const double f = Fraction(p);
  return f < 0 ? 0 : static_cast<int>(f * 100.0);
}

std::int64_t TimeLeftMs(const RunProgress& p) {
  if (p.finished) return 0;
  const double f = Fraction(p);
  // Too early: the first second and the first hundredth say little.
  if (f < 0.01 || p.elapsed_ms < 1000) return -1;
  // The time so far, times the share left, over the share done: 30,000 ms at 0.25 done gives
  // 90,000 ms.
  return static_cast<std::int64_t>(static_cast<double>(p.elapsed_ms) * (1.0 - f) / f);
}

std::string FormatDuration(std::uint64_t ms) {
  // Rounds to whole seconds: 3,725,400 ms becomes 3725 s, which is shown as 1:02:05.
  const std::uint64_t s = (ms + 500) / 1000;
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  }
  return text;
}

std::string GroupDigits(long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    // A comma goes before each digit where the number of digits still to come is a multiple of
    // three, so 1234567 gives 1,234,567.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[static_cast<std::size_t>(i)];
  }
  return value < 0 ? "-" + out : out;
}

std::string LinesDoneText(const RunProgress& p) {
  const bool estimated = p.lines_total < 0 && !p.finished;
  // Without byte figures there is no estimate to show, so only the lines done are given.
  if (estimated && (p.bytes_total == 0 || p.bytes_read == 0)) return GroupDigits(p.lines_done);
  return GroupDigits(p.lines_done) + (estimated ? " of about " : " of ") +
         GroupDigits(EstimatedTotalLines(p));
}

std::string ProgressLine(const RunProgress& p) {
  std::string line = p.which + " " + p.file + ": " + LinesDoneText(p) + " lines (" +
                     std::to_string(PercentDone(p)) + "%), " + GroupDigits(p.changed) +
                     " changed";
  if (p.finished) return line + ", done in " + FormatDuration(p.elapsed_ms);
  const std::int64_t left = TimeLeftMs(p);
  if (left >= 0) line += ", " + FormatDuration(static_cast<std::uint64_t>(left)) + " left";
  return line;
}

std::string LockedFileName(const filer::LockWait& w) {
  if (w.file.empty()) return "?";
  return ui::Cp874ToUtf8(w.file) + ".DAT";
}

std::string ClockTimeAgo(std::uint64_t ago_ms) {
  // Steps back whole seconds from now; if localtime fails, the placeholder text is kept.
  const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(ago_ms / 1000);
  char text[16] = "??:??:??";
  if (const std::tm* local = std::localtime(&then)) std::strftime(text, sizeof text, "%H:%M:%S", local);
  return text;
}

}  // namespace app
