#include "app/program.h"

#include <clocale>
#include <exception>

#include "access/fix_recov.h"
#include "access/myfiler.h"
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
const char kReportTempFolder[] = "zqacc_report_temp";

namespace {

bool company_open = false;
bool close_done = false;

constexpr std::uint8_t kNetType = isam::kNetMode;
constexpr std::int32_t kPageBuffers = 500;

// Ends start-up: nothing after this point of start-up runs, and the close
// sequence does not run.
[[noreturn]] void EndStartup(int code) { ui::EndProgram(code); }

}  // namespace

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
  filer::ResetProgramClosing();
  isam::Os& os = isam::CurrentOs();
  if (os.SetCurrentDirectory(directory) != isam::kOsOk) {
    ui::ShowError(kMsgNoDirectory + directory);
    EndStartup(kExitNoDirectory);
  }
  config::chosen().directory = directory;
  if (!os.FileExists("ARINFO.DAT") || !os.FileExists("ICINFO.DAT")) {
    ui::ShowError(kMsgInfoFilesMissing);
    EndStartup(kExitNoInfoFiles);
  }
  if (!ui::CheckDataVersion()) EndStartup(kExitDataVersion);
  config::ReadConfiguration();
  if (isam::StartEngine(kNetType, kPageBuffers) == 0) {
    try {
      filer::ReportEngineError(isam::EngineError);
    } catch (const ui::ProgramEnd&) {
      EndStartup(kExitEngineStart);
    }
  }
  filer::SaveMode = config::settings().save_mode;
  // This program always works without the journal and without a flush per
  // change, whatever the configuration says.
  filer::SaveMode = false;
  filer::FlushAfterChange = false;
  try {
    datafiles::OpenCompanyFiles(config::settings().invoice_old_form);
  } catch (const datafiles::FileIoError& e) {
    ui::ShowError(e.what());
    EndStartup(kExitStartupIo);
  } catch (const ui::ProgramEnd& end) {
    EndStartup(end.exit_code == filer::kExitLeftoversKept ? kExitLeftoversKept
                                                            : kExitDataFile);
  }
  if (!datafiles::CompanyNamesMatch(datafiles::ARInfo, datafiles::ICInfo)) {
    if (!ui::AskNo(ui::QuestionId::kNamesDiffer, kMsgNamesDiffer)) EndStartup(kExitNamesDiffer);
  }
  if (!datafiles::PeriodStartsMatch(datafiles::ARInfo, datafiles::ICInfo)) {
    ui::ShowError(kMsgPeriodStart);
    EndStartup(kExitPeriodStart);
  }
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
    ok = false;
  }
  isam::StopEngine();
  company_open = false;
  return ok;
}

}  // namespace app
