// The program's run, shared by the window and chgmst-cli: the start-up
// before any window, the start-up on a chosen company directory, the run
// of the two imports and the close sequence. Qt-free; every message goes
// through the message functions, every ending through ui::ProgramEnd.
#ifndef CHGMST_APP_PROGRAM_H_
#define CHGMST_APP_PROGRAM_H_

#include <string>

#include "access/run_control.h"
#include "app/import.h"
#include "app/run_watch.h"

namespace app {

// Exit codes. The window and chgmst-cli share them; the window ends with 0
// when no company was chosen and when the lock file is held (the suite's
// programs do), chgmst-cli with kExitLockFileHeld.
enum ExitCode : int {
  kExitCompleted = 0,
  kExitInternalError = 1,
  kExitUsage = 2,
  kExitAccessCode = 3,
  kExitNoDirectory = 10,        // the company directory cannot be made current
  kExitLockFileHeld = 11,       // scpbat32.dat held by another process
  kExitNoInfoFiles = 12,        // ICINFO.DAT or ARINFO.DAT missing
  kExitDataVersion = 13,        // a PCK file of another version
  kExitEngineStart = 14,        // the engine could not start
  kExitDataFile = 15,           // a data file can be neither opened nor created
  kExitLeftoversKept = 16,      // leftover repair files not put back
  kExitNamesDiffer = 17,        // IC and AR company names differ, not accepted
  kExitPeriodStart = 18,        // period start dates differ or are not set
  kExitStartupIo = 19,          // input/output error on an info or table file
  kExitRunStopped = 20,         // lock question No, or a failed change stopped the run
  kExitImportIo = 21,           // input/output error while an import file was read
  kExitCloseIo = 22,            // input/output error in the close sequence
  kExitInterrupted = 23,        // a signal (Ctrl+C, SIGTERM, SIGHUP) ended the program
  kExitCheckProblems = 24,      // --check found problems
  kExitRebuildFailed = 25,      // --rebuild refused or failed
  kExitDiskFull = 26,           // the disk is full
  kExitReadOnly = 27,           // the file system is read-only
  kExitAccessDenied = 28,       // access to a file is denied
  kExitNotAFile = 29,           // a folder stands where a file is expected
  kExitImportFile = 30,         // an import file given cannot be read; nothing changed
  kExitLinesFailed = 31,        // completed, but some lines failed to change
  kExitUndoLeftAlone = 32,      // an undo left records alone (changed since the run)
  kExitUndoRefused = 33,        // an undo file refused (damaged, another company's)
};

// Asks the run to stop, from a signal context: installed as the OS layer's
// stop-request handler by both programs (filer::RequestStop with kSignal).
void InstallSignalStop();
// Whether a signal asked the program to stop.
bool SignalStopRequested();

// Messages of the run (UTF-8).
extern const char kMsgInfoFilesMissing[];
extern const char kMsgNamesDiffer[];
extern const char kMsgPeriodStart[];
extern const char kMsgCompleted[];
extern const char kMsgNoDirectory[];  // + directory
extern const char kMsgImportIo[];     // + file name, ": " and the error
extern const char kMsgWrongRecords[];  // + count: lines whose key 1 led elsewhere
extern const char kMsgUndoFailed[];    // + why: the run stopped, nothing more changed

// Before any window: the configuration unit's folders, the locale, the
// start-up steps of the dialogs unit (which may end the program) and the
// report scratch folder in the temporary folder.
void UnitStartup();

// Name of the report scratch folder inside the temporary folder.
extern const char kReportTempFolder[];

// Start-up on the chosen directory, from making it the working directory
// to the comparisons of the IC and AR info records. Ends the program
// (ui::ProgramEnd with one of the codes above) on every failed check, and
// with kExitInterrupted when a signal came meanwhile; the close sequence
// must then not run.
void StartCompany(const std::string& directory);

// What a run did.
struct RunResult {
  ImportStats ic;
  ImportStats ar;
  bool ic_named = false;  // a file name was given
  bool ar_named = false;
  bool ar_ran = false;    // the AR import was started (not after a stop)
  bool stopped = false;   // lock question No, a failed change, Cancel or a signal
  // Why the run stopped when a stop was asked for (Cancel, a signal); kNone
  // when it ran to its end or stopped for another reason.
  filer::StopReason stop_reason = filer::StopReason::kNone;
  bool closing = false;   // the program is closing (lock question No, failed change)
  bool io_error = false;  // an import file could not be read to its end
  bool preview = false;   // a preview: nothing was written
  // A real run that changed records: its undo file (empty when none was
  // made), and why it could not be written in full (then the run stopped
  // before the change whose entry failed).
  std::string undo_file;
  std::string undo_error;
  int undo_os_error = 0;
  bool completed() const { return !stopped && !io_error; }
  // A completion message only tells the truth when every file named was
  // read to its end and something was read at all.
  bool DeservesCompletionMessage() const;
};

// How a run is watched. With a watch, its display takes the place of the
// wait window and the busy cursor.
// A real run changes records; a preview reads them without locks, writes
// nothing, and tells what each line would change.
enum class RunMode { kReal, kPreview };

struct RunOptions {
  RunMode mode = RunMode::kReal;
  RunWatch* watch = nullptr;
  long ic_lines = -1;  // lines counted before the run (-1: not counted)
  long ar_lines = -1;
};

// The run sequence up to, not including, the completion message: the wait
// window, the busy cursor, both imports (IC first), the working directory
// restored, the wait window closed and the cursor restored. An input/output
// error while a file is read is reported here. `sink` sees every line;
// `text` says how both files' text is taken. The run stops between lines
// once a stop is requested (run_control.h). A real run writes the undo file
// of its changes into the company folder's CHGMSTUNDO folder, each entry
// before its record is changed; a preview writes nothing.
RunResult RunImports(char delimiter, const std::string& ic_file, const std::string& ar_file,
                     const LineSink& ic_sink = nullptr, const LineSink& ar_sink = nullptr,
                     const TextOptions& text = {}, const RunOptions& options = {});

// The company's name from the IC info record (UTF-8); empty before
// StartCompany.
std::string CompanyName();

// An import file's lines as the import will count them (the same reader,
// the same text options), looked at before a run for the confirmation.
struct ImportFileLines {
  long lines = 0;
  std::uint64_t bytes = 0;
  int error = 0;  // OS error when it could not be read to its end
  TextFileInfo text;  // how its text is taken (once it could be opened)
};
ImportFileLines CountImportLines(const std::string& path, const TextOptions& text = {});

// The close sequence: every fileblock closed, the book table and the info
// records written back where they changed, the engine stopped. Runs once;
// later calls do nothing. Returns false when an input/output error stopped
// it (reported through the message functions).
bool CloseSequence();
// Whether StartCompany completed (the close sequence has something to close).
bool CompanyOpen();

// The exit code after a run and the close sequence (`closed`: its result),
// the same for both programs: an operating-system error that stopped the run
// or the close (26 to 29), else 22, 23, 21, 20 or 0 in this order. An undo
// file that could not be written stopped the run: its OS error's code, or 20.
int RunExitCode(const RunResult& run, bool closed);
// The code of an input/output error on a whole-record file (26 to 29), or
// `otherwise`.
int FileIoExitCode(int os_error, const std::string& file, int otherwise);

// The delimiter of an item of the delimiter choice; `current` for any other
// index.
char DelimiterForItem(int item_index, char current);

}  // namespace app

#endif  // CHGMST_APP_PROGRAM_H_
