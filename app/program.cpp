#include "app/program.h"

#include <clocale>
#include <exception>

#include "access/fix_recov.h"
#include "access/myfiler.h"
#include "access/run_control.h"
#include "config/myconfig.h"
#include "datafiles/company_files.h"
#include "datafiles/record_file.h"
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
const char kReportTempFolder[] = "zqacc_report_temp";

namespace {

bool company_open = false;
bool close_done = false;
// An input/output error on a whole-record file in the close sequence.
int close_os_error = 0;
std::string close_os_file;

constexpr std::uint8_t kNetType = isam::kNetMode;
constexpr std::int32_t kPageBuffers = 500;
// Beyond those, the index pages an import works on stay in memory, up to
// this many bytes: on a network drive every page read again or written
// again is a round trip to the server.
constexpr std::uint64_t kPageCacheGrowthBytes = 64u << 20;

// Ends start-up: nothing after this point of start-up runs, and the close
// sequence does not run.
[[noreturn]] void EndStartup(int code) { ui::EndProgram(code); }

void OnStopSignal() { filer::RequestStop(filer::StopReason::kSignal); }

// A signal during start-up ends it like a failed check.
void EndStartupIfSignalled() {
  if (SignalStopRequested()) EndStartup(kExitInterrupted);
}

// Codes with which the access layer ends the program that start-up passes
// on as they are; any other is a data file that could not be opened.
int StartupEndCode(int code) {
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

bool SignalStopRequested() { return filer::StopRequested() == filer::StopReason::kSignal; }

int FileIoExitCode(int os_error, const std::string& file, int otherwise) {
  const int code = filer::ExitCodeForOsError(os_error, file);
  return code != 0 ? code : otherwise;
}

void UnitStartup() {
  config::SettleFolders();
  config::ResetSettings();
  // The user's locale for texts; numbers stay in the C locale, since every
  // number the program reads or writes has a fixed format.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  ui::RunStartupSteps();
  const std::string& temp = config::folders().temp_folder;
  if (!temp.empty()) {
    const std::string folder = temp + kReportTempFolder;
    isam::Os& os = isam::CurrentOs();
    if (!os.DirectoryExists(folder)) os.CreateDirectory(folder);
  }
}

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
  config::chosen().directory = directory;
  EndStartupIfSignalled();
  if (!os.FileExists("ARINFO.DAT") || !os.FileExists("ICINFO.DAT")) {
    ui::ShowError(kMsgInfoFilesMissing);
    EndStartup(kExitNoInfoFiles);
  }
  if (!ui::CheckDataVersion()) EndStartup(kExitDataVersion);
  EndStartupIfSignalled();
  config::ReadConfiguration();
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
  if (!datafiles::CompanyNamesMatch(datafiles::ARInfo, datafiles::ICInfo)) {
    if (!ui::AskNo(ui::QuestionId::kNamesDiffer, kMsgNamesDiffer)) EndStartup(kExitNamesDiffer);
  }
  if (!datafiles::PeriodStartsMatch(datafiles::ARInfo, datafiles::ICInfo)) {
    ui::ShowError(kMsgPeriodStart);
    EndStartup(kExitPeriodStart);
  }
  EndStartupIfSignalled();
  company_open = true;
}

bool CompanyOpen() { return company_open; }

char DelimiterForItem(int item_index, char current) {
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

RunResult RunImports(char delimiter, const std::string& ic_file, const std::string& ar_file,
                     const LineSink& ic_sink, const LineSink& ar_sink,
                     const TextOptions& text) {
  RunResult result;
  ui::ShowWait();
  ui::SetBusyCursor(true);
  isam::Os& os = isam::CurrentOs();
  const std::string directory = os.CurrentDirectory();
  result.ic = ImportProductFile(ic_file, delimiter, ic_sink, text);
  if (result.ic.io_error) {
    result.io_error = true;
  } else if (!result.ic.stopped) {
    result.ar = ImportCustomerFile(ar_file, delimiter, ar_sink, text);
    result.io_error = result.ar.io_error != 0;
  }
  result.stopped = result.ic.stopped || result.ar.stopped || filer::ProgramClosing();
  os.SetCurrentDirectory(directory);
  ui::CloseWait();
  ui::SetBusyCursor(false);
  // Reported after the wait window and the cursor are restored, so the
  // message is not hidden behind them.
  if (result.ic.io_error) ReportImportIo(ic_file, result.ic.io_error);
  if (result.ar.io_error) ReportImportIo(ar_file, result.ar.io_error);
  for (const ImportStats* stats : {&result.ic, &result.ar}) {
    if (stats->wrong_record > 0)
      ui::ShowError(kMsgWrongRecords + std::to_string(stats->wrong_record));
  }
  return result;
}

bool CloseSequence() {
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
  isam::StopEngine();
  company_open = false;
  return ok;
}

int RunExitCode(const RunResult& run, bool closed) {
  int os_code = filer::ExitCodeForOsError(filer::StopOsError(), filer::StopOsFile());
  if (os_code == 0) os_code = filer::ExitCodeForOsError(close_os_error, close_os_file);
  if (os_code != 0) return os_code;
  if (!closed) return kExitCloseIo;
  if (SignalStopRequested()) return kExitInterrupted;
  if (run.io_error) return kExitImportIo;
  if (run.stopped) return kExitRunStopped;
  return kExitCompleted;
}

}  // namespace app
