/*
 * Carries the program's shared run from start-up to exit code. UnitStartup runs before any window.
 * StartCompany then makes the chosen folder current and passes its checks in a fixed order, ending
 * the program through EndStartup at the first that fails. RunImports runs the IC import and then
 * the AR import, each with its own progress reporter, giving the imports either a preview overlay
 * or an undo writer. CloseSequence closes the company, and RunExitCode folds the run's result and
 * the close's into one code. The file-scope flags and close error link StartCompany, CloseSequence
 * and RunExitCode, and StartCompany resets them.
 */
#include "app/program.h"

#include <clocale>
#include <exception>
#include <new>

#include "access/fix_recov.h"
#include "access/myfiler.h"
#include "access/run_control.h"
#include "app/undo_file.h"
#include "config/myconfig.h"
#include "datafiles/company_files.h"
#include "datafiles/invfile.h"
#include "datafiles/record_file.h"
#include "datafiles/text.h"
#include "isam/engine.h"
#include "base/os.h"
#include "base/cp874.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"
#include "ui/startup.h"

namespace app {

const char kMsgInfoFilesMissing[] =
    "ไม่พบแฟ้มข้อมูลของโปรแกรมสินค้าคงคลังและโปรแกรมลูกหนี้ฯ";
const char kMsgNamesDiffer[] = "ชื่อกิจการใน IC กับ AR ไม่ตรงกัน. ต้องการเข้าสู่การทำงาน?";
const char kMsgPeriodStart[] =
    "วันที่เริ่มต้นงวดในโปรแกรม IC กับ AR ไม่ตรงกันหรือยังไม่ได้กำหนด";
const char kMsgCompleted[] = "การทำงานเสร็จเรียบร้อยแล้ว";
const char kMsgNoDirectory[] = "ไม่สามารถเข้าสู่ไดเร็คทอรี่ข้อมูลได้: ";
const char kMsgImportIo[] = "เกิดข้อผิดพลาดในการอ่านแฟ้ม ";
const char kMsgWrongRecords[] =
    "index points to another record: rebuild the index. Lines left unchanged: ";
const char kMsgUndoFailed[] =
    "The undo file could not be written; the run stopped before the next change: ";
const char kReportTempFolder[] = "zqacc_report_temp";

namespace {

// Set true only at the very end of StartCompany, after every check passed; CompanyOpen,
// CompanyName and CloseSequence read it, and CloseSequence clears it.
bool company_open = false;
// Makes CloseSequence do its work once per company; StartCompany clears it for the next one.
bool close_done = false;
// An input/output error on a whole-record file in the close sequence.
int close_os_error = 0;
// Paired with close_os_error; RunExitCode maps the pair to a code only when the stop itself left
// no OS error.
std::string close_os_file;

constexpr std::uint8_t kNetType = isam::kNetMode;
// Page buffers asked of the engine at its start; the cache growth below comes on top of them.
constexpr std::int32_t kPageBuffers = 500;
// Beyond those, the index pages an import works on stay in memory, up to
// this many bytes: on a network drive every page read again or written
// again is a round trip to the server.
constexpr std::uint64_t kPageCacheGrowthBytes = 64u << 20;

// Ends start-up: nothing after this point of start-up runs, and the close
// sequence does not run.
[[noreturn]] void EndStartup(int code) { ui::EndProgram(code); }

// Only records a stop request of kind kSignal; the imports check it between lines, and start-up
// checks it in EndStartupIfSignalled.
void OnStopSignal() { filer::RequestStop(filer::StopReason::kSignal); }

// A signal during start-up ends it like a failed check.
void EndStartupIfSignalled() {
  // Called at fixed points of StartCompany: after the directory change, after the version check,
  // after the files are opened and before the company counts as open.
  if (SignalStopRequested()) EndStartup(kExitInterrupted);
}

// Codes with which the access layer ends the program that start-up passes
// on as they are; any other is a data file that could not be opened.
int StartupEndCode(int code) {
  // A code in this list, such as kExitDiskFull, passes through unchanged; any other, such as one
  // for a failed engine start, becomes kExitDataFile.
  switch (code) {
    case filer::kExitLeftoversKept:
    case filer::kExitInterrupted:
    case filer::kExitDiskFull:
    case filer::kExitReadOnly:
    case filer::kExitAccessDenied:
    case filer::kExitNotAFile:
      return code;
    default:
      return kExitDataFile;
  }
}

}  // namespace

void InstallSignalStop() { isam::InstallStopRequestHandler(&OnStopSignal); }

// True only for a stop of kind kSignal, so a stop asked for by Cancel gives false here.
bool SignalStopRequested() { return filer::StopRequested() == filer::StopReason::kSignal; }

int FileIoExitCode(int os_error, const std::string& file, int otherwise) {
  // ExitCodeForOsError gives 0 for an error it has no code for; StartCompany then gets its
  // `otherwise`, kExitStartupIo.
  const int code = filer::ExitCodeForOsError(os_error, file);
  return code != 0 ? code : otherwise;
}

void UnitStartup() {
  config::SettleFolders();
  // Settings are reset only after the folders are settled.
  config::ResetSettings();
  // The user's locale for texts; numbers stay in the C locale, since every
  // number the program reads or writes has a fixed format.
  std::setlocale(LC_ALL, "");
  // C library conversions keep '.' as the decimal point whatever the user's locale uses.
  std::setlocale(LC_NUMERIC, "C");
  ui::RunStartupSteps();
  const std::string& temp = config::folders().temp_folder;
  if (!temp.empty()) {
    // Joined with no separator, so temp_folder has to end in one for the folder to land inside it.
    const std::string folder = temp + kReportTempFolder;
    isam::Os& os = isam::CurrentOs();
    if (!os.DirectoryExists(folder)) os.CreateDirectory(folder);
  }
}

// The file-scope state is cleared first, so a company started after an earlier one begins with no
// stale close state.
void StartCompany(const std::string& directory) {
  company_open = false;
  close_done = false;
  close_os_error = 0;
  close_os_file.clear();
  filer::ResetProgramClosing();
  isam::Os& os = isam::CurrentOs();
  if (os.SetCurrentDirectory(directory) != isam::kOsOk) {
    ui::ShowError(kMsgNoDirectory + directory);
    EndStartup(kExitNoDirectory);
  }
  // Recorded only once the directory has become current.
  config::chosen().directory = directory;
  EndStartupIfSignalled();
  // Both info files must exist before any version check or file opening is tried.
  if (!os.FileExists("ARINFO.DAT") || !os.FileExists("ICINFO.DAT")) {
    ui::ShowError(kMsgInfoFilesMissing);
    EndStartup(kExitNoInfoFiles);
  }
  // A dry run takes the read-only version check.
  const bool version_ok = filer::DryRun() ? ui::CheckDataVersionReadOnly() : ui::CheckDataVersion();
  if (!version_ok) EndStartup(kExitDataVersion);
  EndStartupIfSignalled();
  config::ReadConfiguration();
  // A zero result is a failed start; ReportEngineError ends the program through ProgramEnd, and
  // that is caught here so the exit code becomes kExitEngineStart.
  if (isam::StartEngine(kNetType, kPageBuffers) == 0) {
    try {
      filer::ReportEngineError(isam::EngineError);
    } catch (const ui::ProgramEnd&) {
      EndStartup(kExitEngineStart);
    }
  }
  isam::AllowPageCacheGrowth(kPageCacheGrowthBytes);
  filer::SaveMode = config::settings().save_mode;
  // This program always works without the journal and without a flush per
  // change, whatever the configuration says.
  filer::SaveMode = false;
  filer::FlushAfterChange = false;
  try {
    datafiles::OpenCompanyFiles(config::settings().invoice_old_form);
  } catch (const datafiles::FileIoError& e) {
    ui::ShowError(e.what());
    EndStartup(FileIoExitCode(e.os_error(), e.file(), kExitStartupIo));
  } catch (const ui::ProgramEnd& end) {
    EndStartup(StartupEndCode(end.exit_code));
  }
  EndStartupIfSignalled();
  // Differing names only raise a question; the answer decides whether start-up ends with
  // kExitNamesDiffer.
  if (!datafiles::CompanyNamesMatch(datafiles::ARInfo, datafiles::ICInfo)) {
    if (!ui::AskNo(ui::QuestionId::kNamesDiffer, kMsgNamesDiffer)) EndStartup(kExitNamesDiffer);
  }
  // Unlike the names, a period start mismatch always ends start-up.
  if (!datafiles::PeriodStartsMatch(datafiles::ARInfo, datafiles::ICInfo)) {
    ui::ShowError(kMsgPeriodStart);
    EndStartup(kExitPeriodStart);
  }
  EndStartupIfSignalled();
  company_open = true;
}

bool CompanyOpen() { return company_open; }

char DelimiterForItem(int item_index, char current) {
  // For example, item 3 gives a tab, and item 7 returns `current` unchanged.
  switch (item_index) {
    case 0: return ',';
    case 1: return '|';
    case 2: return ';';
    case 3: return '\t';
    default: return current;
  }
}

namespace {

void ReportImportIo(const std::string& file_name, int error) {
  ui::ShowError(std::string(kMsgImportIo) + file_name + ": " + OsErrorText(error));
}

}  // namespace

bool RunResult::DeservesCompletionMessage() const {
  // For example, IC named and opened and AR not named gives true; with neither file named it gives
  // false, even for a completed run.
  if (!completed()) return false;
  if (!ic_named && !ar_named) return false;
  if (ic_named && !ic.opened) return false;
  if (ar_named && !ar.opened) return false;
  return true;
}

namespace {

// Reports an import's progress to the watch, at most every
// kProgressIntervalMs, and always at the start and the end of the file.
class ProgressReporter {
 public:
  // started_ms_ is taken at construction, so the elapsed time includes opening the file.
  ProgressReporter(RunWatch* watch, const char* which, const std::string& file, int number,
                   int count, long lines)
      : watch_(watch), started_ms_(isam::CurrentOs().NowMs()) {
    p_.which = which;
    p_.file = file;
    p_.file_number = number;
    p_.file_count = count;
    p_.lines_total = lines;
  }
  // Without a watch there is no sink, so the import makes no callbacks. The lambda captures this,
  // so the reporter must outlive the import it is given to.
  ProgressSink Sink() {
    if (!watch_) return nullptr;
    return [this](const ImportProgress& ip) {
      const std::uint64_t now = isam::CurrentOs().NowMs();
      const bool first = !told_;
      // The first call always reports; later calls are dropped until kProgressIntervalMs have
      // passed since the last report.
      if (!first && now - last_ms_ < kProgressIntervalMs) return;
      Tell(ip, now, false);
    };
  }
  void Finish(const ImportStats& stats) {
    // Builds on the last reported progress with the final line and change counts; the report is
    // marked finished only when the file was neither stopped nor cut short by an input/output
    // error.
    if (!watch_ || !told_) return;  // a file that did not open has no progress
    ImportProgress ip = last_;
    ip.lines = stats.read;
    ip.changed = stats.changed;
    Tell(ip, isam::CurrentOs().NowMs(), !stats.stopped && !stats.io_error);
  }

 private:
  void Tell(const ImportProgress& ip, std::uint64_t now, bool finished) {
    told_ = true;
    last_ = ip;
    last_ms_ = now;
    p_.lines_done = ip.lines;
    p_.changed = ip.changed;
    p_.bytes_read = ip.bytes_read;
    p_.bytes_total = ip.bytes_total;
    // Guards against a clock that went back, which would wrap the unsigned difference.
    p_.elapsed_ms = now > started_ms_ ? now - started_ms_ : 0;
    p_.finished = finished;
    // A finished file shows every byte read, even when the last callback came before the end.
    if (finished && p_.bytes_total) p_.bytes_read = p_.bytes_total;
    watch_->Progress(p_);
  }

  RunWatch* watch_;
  RunProgress p_;
  ImportProgress last_;
  std::uint64_t started_ms_;
  std::uint64_t last_ms_ = 0;
  bool told_ = false;
};

}  // namespace

// The header is built before any import runs. The real path falls back to the plain current
// directory when it comes back empty. Name and period start are the raw ICInfo texts, not
// converted as CompanyName converts them.
static UndoHeader RunUndoHeader(const std::string& ic_file, const std::string& ar_file) {
  UndoHeader h;
  isam::Os& os = isam::CurrentOs();
  h.company_folder = os.RealPath(os.CurrentDirectory());
  if (h.company_folder.empty()) h.company_folder = os.CurrentDirectory();
  h.company_name = datafiles::GetText(datafiles::ICInfo, datafiles::icinfo::kCompanyName, 255);
  h.period_start = datafiles::GetText(datafiles::ICInfo, datafiles::icinfo::kPeriodStart, 255);
  h.ic_file = ic_file;
  h.ar_file = ar_file;
  return h;
}

RunResult RunImports(char delimiter, const std::string& ic_file, const std::string& ar_file,
                     const LineSink& ic_sink, const LineSink& ar_sink,
                     const TextOptions& text, const RunOptions& options) {
  RunResult result;
  result.preview = options.mode == RunMode::kPreview;
  result.ic_named = !ic_file.empty();
  result.ar_named = !ar_file.empty();
  RunWatch* watch = options.watch;
  // Without a watch, the wait window and busy cursor are shown; both are undone further down,
  // whatever the run's outcome.
  if (!watch) {
    ui::ShowWait();
    ui::SetBusyCursor(true);
  }
  LockWaitForwarding forwarding(watch);
  const int file_count = (result.ic_named ? 1 : 0) + (result.ar_named ? 1 : 0);
  isam::Os& os = isam::CurrentOs();
  // Saved so that the working directory after the imports is what it was before them.
  const std::string directory = os.CurrentDirectory();
  PreviewOverlay overlay;
  UndoWriter undo(RunUndoHeader(ic_file, ar_file));
  ImportContext context;
  // A preview gets the overlay and a real run the undo writer; the context never holds both.
  if (result.preview)
    context.preview = &overlay;
  else
    context.undo = &undo;
  {
    // IC is always file 1; AR is file 2 only when IC was named.
    ProgressReporter progress(watch, "IC", ic_file, 1, file_count, options.ic_lines);
    context.progress = progress.Sink();
    result.ic = ImportProductFile(ic_file, delimiter, ic_sink, text, context);
    progress.Finish(result.ic);
  }
  if (result.ic.io_error) {
    result.io_error = true;
  } else if (!result.ic.stopped && !filer::StopIsRequested()) {
    ProgressReporter progress(watch, "AR", ar_file, result.ic_named ? 2 : 1, file_count,
                              options.ar_lines);
    result.ar_ran = true;
    context.progress = progress.Sink();
    result.ar = ImportCustomerFile(ar_file, delimiter, ar_sink, text, context);
    progress.Finish(result.ar);
    result.io_error = result.ar.io_error != 0;
  }
  result.closing = filer::ProgramClosing();
  // A named AR file skipped because of a stop counts as a stop. One skipped because of IC's
  // input/output error does not, since io_error already reports that case.
  const bool ar_left = result.ar_named && !result.ar_ran && !result.io_error;
  result.stopped = result.ic.stopped || result.ar.stopped || ar_left || result.closing;
  if (result.stopped) result.stop_reason = filer::StopRequested();
  // Finish is called in both modes, once both imports are over.
  undo.Finish();
  result.undo_file = undo.path();
  if (undo.error() != 0) {
    result.undo_error = undo.error_text();
    result.undo_os_error = undo.error();
    // A failure after the last change (its end mark) stops nothing, but the
    // file may lack its end: said all the same.
    ui::ShowError(kMsgUndoFailed + undo.error_text());
  }
  os.SetCurrentDirectory(directory);
  if (!watch) {
    ui::CloseWait();
    ui::SetBusyCursor(false);
  }
  // Reported after the wait window and the cursor are restored, so the
  // message is not hidden behind them.
  if (result.ic.io_error) ReportImportIo(ic_file, result.ic.io_error);
  if (result.ar.io_error) ReportImportIo(ar_file, result.ar.io_error);
  // result.ar keeps its default values when AR did not run, so it adds no message then.
  for (const ImportStats* stats : {&result.ic, &result.ar}) {
    if (stats->wrong_record > 0)
      ui::ShowError(kMsgWrongRecords + std::to_string(stats->wrong_record));
  }
  return result;
}

std::string CompanyName() {
  if (!company_open) return {};
  // A length-prefixed text; its length byte bounds it.
  return ui::Cp874ToUtf8(
      datafiles::GetText(datafiles::ICInfo, datafiles::icinfo::kCompanyName, 255));
}

// Uses the same reader and options as the import. An error the reader leaves at 0 becomes
// kOsIoError, and an allocation failure on a huge line becomes kOsNotEnoughMemory. The bytes are
// recorded even after an error. A close error is kept only when nothing failed before it.
ImportFileLines CountImportLines(const std::string& path, const TextOptions& text) {
  ImportFileLines count;
  TextFileReader reader;
  if (!reader.Open(path, text.encoding)) {
    count.error = reader.error() ? reader.error() : isam::kOsIoError;
    return count;
  }
  count.text = reader.info();
  std::string line;
  for (;;) {
    TextFileReader::Result next;
    try {
      next = reader.Next(line);
    } catch (const std::bad_alloc&) {
      count.error = isam::kOsNotEnoughMemory;
      break;
    }
    if (next == TextFileReader::kEnd) break;
    if (next == TextFileReader::kError) {
      count.error = reader.error() ? reader.error() : isam::kOsIoError;
      break;
    }
    ++count.lines;
  }
  count.bytes = reader.bytes_read();
  if (!reader.Close() && !count.error) count.error = reader.error();
  return count;
}

bool CloseSequence() {
  // Nothing to do when the close already ran or StartCompany never finished; the flag is set
  // before closing, so even a failed close is not tried again.
  if (close_done || !company_open) return true;
  close_done = true;
  bool ok = true;
  try {
    datafiles::CloseCompanyFiles();
  } catch (const datafiles::FileIoError& e) {
    ui::ShowError(e.what());
    close_os_error = e.os_error();
    close_os_file = e.file();
    ok = false;
  }
  // A fileblock that could not be closed was reported by the access layer.
  if (filer::CloseFailed()) ok = false;
  // The engine is stopped even when closing the files failed.
  isam::StopEngine();
  company_open = false;
  return ok;
}

int RunExitCode(const RunResult& run, bool closed) {
  // OS errors are taken in turn: the stop's first, then the close's, then the undo file's.
  // Example: closed true, no OS error and run.stopped gives 20; a signal that also stopped the run
  // gives 23, because the signal is checked first.
  int os_code = filer::ExitCodeForOsError(filer::StopOsError(), filer::StopOsFile());
  if (os_code == 0) os_code = filer::ExitCodeForOsError(close_os_error, close_os_file);
  if (os_code == 0 && !run.undo_error.empty())
    os_code = filer::ExitCodeForOsError(run.undo_os_error, run.undo_file);
  if (os_code != 0) return os_code;
  if (!closed) return kExitCloseIo;
  if (SignalStopRequested()) return kExitInterrupted;
  if (run.io_error) return kExitImportIo;
  if (run.stopped || !run.undo_error.empty()) return kExitRunStopped;
  return kExitCompleted;
}

}  // namespace app
