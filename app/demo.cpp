// The demo company: DIR/DATADEMO holds a complete company (every file the
// program opens, 300 products and 200 customers with Thai and Latin names),
// DIR/ic_sample.txt and DIR/ar_sample.txt are import files for it (comma
// delimited, a header line, CR LF line ends, Thai fields, a few codes that
// do not exist), and DIR/USERDRV.INI is a company list naming it, so the
// program started in DIR offers it in the company dialog.
#include "app/demo.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "access/myfiler.h"
#include "app/program.h"
#include "company/list_file.h"
#include "datafiles/arfile.h"
#include "datafiles/fileblocks.h"
#include "datafiles/invfile.h"
#include "datafiles/new_company.h"
#include "datafiles/record_file.h"
#include "isam/engine.h"
#include "base/os.h"
#include "base/cp874.h"
#include "ui/program_end.h"

namespace app {

namespace {

// Products become P0001 to P0300 and customers C0001 to C0200.
constexpr int kProducts = 300;
constexpr int kCustomers = 200;
const char kDemoFolder[] = "DATADEMO";
const char kDemoName[] = "บริษัท ตัวอย่าง จำกัด (Demo Co., Ltd.)";
const char kPeriodStart[] = "01/01/2567";

// Both word arrays hold 16 entries, matching the rng() % 16 in AddProducts. kThaiPeople holds 10
// and kLatinPeople holds 8, matching AddCustomers.
const char* const kThaiWords[] = {"เก้าอี้", "โต๊ะ", "ไม้บรรทัด", "แฟ้ม", "ใบเสร็จ", "ปากกา",
                                  "ดินสอ", "กระดาษ", "เครื่องคิดเลข", "ไฟฉาย", "แก้วน้ำ",
                                  "สมุด", "ยางลบ", "กาว", "เทปใส", "แบตเตอรี่"};
const char* const kLatinWords[] = {"Chair", "Desk", "Ruler", "Folder", "Pen", "Pencil",
                                   "Paper A4", "Calculator", "Torch", "Glass", "Notebook",
                                   "Eraser", "Glue", "Tape", "Battery", "Stapler"};
const char* const kThaiPeople[] = {"เจริญ", "แสงดาว", "ใจดี", "ไพศาล", "สมชาย", "วิไล",
                                   "โชคดี", "มณี", "เกียรติ", "แก้วตา"};
const char* const kLatinPeople[] = {"Somchai", "Wilai", "Chokdee", "Manee", "Kiat",
                                    "Kaewta", "Prasert", "Sunee"};

// Source text is UTF-8, while the records and sample files hold code page 874.
std::string Cp(const std::string& utf8) { return ui::Utf8ToCp874(utf8); }

// Code('P', 7) gives "P0007"; a number above 9999 simply widens the code.
std::string Code(char prefix, int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%04d", prefix, n);
  return buf;
}

// Price(101) gives "101.00".
std::string Price(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  return company::ReplaceWholeFile(path, text);
}

// Even i gets two random Thai words and odd i a Latin word with i. Every fifth product has no
// class code; the others get a letter from i % 4 and "1", so i = 6 gives "C1". Price A lies from
// 10 to 1009.99, with B at 95% and C at 90% of it.
void AddProducts(std::mt19937& rng) {
  isam::FileblockRef fb = nullptr;
  datafiles::OpenFileblockOf(datafiles::kICFile01, fb);
  for (int i = 1; i <= kProducts; ++i) {
    datafiles::ProductFields p;
    p.code = Code('P', i);
    const bool thai = i % 2 == 0;
    p.name = thai ? Cp(std::string(kThaiWords[rng() % 16]) + " " + kThaiWords[rng() % 16])
                  : std::string(kLatinWords[rng() % 16]) + " " + std::to_string(i);
    p.class_code = i % 5 == 0 ? "" : std::string(1, static_cast<char>('A' + i % 4)) + "1";
    p.vendor = "V" + std::to_string(100 + rng() % 20);
    p.vendor_product = "VP-" + std::to_string(10000 + i * 7);
    p.price_a = 10 + static_cast<double>(rng() % 100000) / 100;
    p.price_b = p.price_a * 0.95;
    p.price_c = p.price_a * 0.9;
    std::int32_t record = 0;
    const std::int32_t status =
        datafiles::AddProductRecord(fb, datafiles::MakeProductImage(p), &record);
    if (status != 0) throw datafiles::FileIoError("ICFILE01", status, "cannot add a product");
  }
  filer::CloseDataFile(fb);
}

// Type is 1 + i % 2, so odd codes get 2 and even codes get 1; salespeople run S01 to S05.
void AddCustomers(std::mt19937& rng) {
  isam::FileblockRef fb = nullptr;
  datafiles::OpenFileblockOf(datafiles::kARFile01, fb);
  for (int i = 1; i <= kCustomers; ++i) {
    datafiles::CustomerFields c;
    c.code = Code('C', i);
    c.name = i % 2 == 0 ? Cp(std::string("คุณ") + kThaiPeople[rng() % 10] + " " +
                             kThaiPeople[rng() % 10])
                        : std::string(kLatinPeople[rng() % 8]) + " Trading " + std::to_string(i);
    c.salesperson = "S0" + std::to_string(1 + rng() % 5);
    c.type = static_cast<std::uint8_t>(1 + i % 2);
    std::int32_t record = 0;
    const std::int32_t status =
        datafiles::AddCustomerRecord(fb, datafiles::MakeCustomerImage(c), &record);
    if (status != 0) throw datafiles::FileIoError("ARFILE01", status, "cannot add a customer");
  }
  filer::CloseDataFile(fb);
}

// 60 rows for P0005 to P0300 in steps of 5, with i % 6 choosing the field pattern; the last two
// lines add codes the company does not hold.
std::string IcSample() {
  std::string t = Cp("รหัสสินค้า,รหัสผู้ขาย,รหัสสินค้าของผู้ขาย,ราคาขาย A,ราคาขาย B,ราคาขาย C") + "\r\n";
  for (int i = 1; i <= 60; ++i) {
    const int n = i * 5;
    switch (i % 6) {
      case 0: t += Code('P', n) + ",V-NEW" + std::to_string(i) + ",NEW-" + std::to_string(n) + "," +
                   Price(100 + i) + "," + Price(95 + i) + "," + Price(90 + i); break;
      case 1: t += Code('P', n) + ",,,,,1,2" + std::to_string(i) + "0.50"; break;  // 12i0.50
      case 2: t += Code('P', n) + "," + Cp("ผู้ขายไทย") + std::to_string(i) + ",,,,"; break;
      case 3: t += Code('P', n) + ",,,1,234.50"; break;  // price A only: 1 is followed by ','
      case 4: t += Code('P', n) + ",,TH-" + Cp("สินค้า") + ",,,"; break;
      default: t += Code('P', n) + ",V200,,,," + Price(10 * i); break;
    }
    t += "\r\n";
  }
  t += "P9999,NOT-THERE,,1,2,3\r\n";
  t += "p0005,lower-case-code-is-not-found,,,,\r\n";
  return t;
}

// 40 rows for C0004 to C0160 in steps of 4. They include an empty type, the type "$02", and
// salespeople such as S09 and S10 that AddCustomers never assigns.
std::string ArSample() {
  std::string t = Cp("รหัสลูกค้า,ประเภทลูกค้า,รหัสพนักงานขาย") + "\r\n";
  for (int i = 1; i <= 40; ++i) {
    const int n = i * 4;
    switch (i % 4) {
      case 0: t += Code('C', n) + ",2,S09"; break;
      case 1: t += Code('C', n) + ",1,"; break;
      case 2: t += Code('C', n) + ",,S10"; break;
      default: t += Code('C', n) + ",$02,S0" + std::to_string(i % 9); break;
    }
    t += "\r\n";
  }
  t += "C9999,1,S01\r\n";
  return t;
}

}  // namespace

// The order matters: the folder is checked, then created, then the company is filled with the
// engine running and DATADEMO as the current directory. Both are undone before the sample files
// and the company list are written.
int CreateDemoCommand(const std::string& dir) {
  isam::Os& os = isam::CurrentOs();
  const std::string data = isam::JoinPath(dir, kDemoFolder);
  // The demo writes files of fixed names: never over what a folder holds.
  if (os.FileExists(dir) || os.IsSymbolicLink(dir)) {
    std::fprintf(stderr, "chgmst-cli: %s is not a folder\n", dir.c_str());
    return kExitUsage;
  }
  // A failed listing also refuses the folder, so nothing is written where its contents are
  // unknown.
  if (os.DirectoryExists(dir)) {
    std::vector<std::string> names;
    const int rc = os.ListDirectory(dir, &names);
    if (rc != isam::kOsOk || !names.empty()) {
      std::fprintf(stderr, "chgmst-cli: %s already holds files; the demo needs a new or empty folder\n",
                   dir.c_str());
      return kExitUsage;
    }
  }
  for (const std::string& d : {dir, data}) {
    if (!os.DirectoryExists(d) && os.CreateDirectory(d) != isam::kOsOk) {
      std::fprintf(stderr, "chgmst-cli: cannot create the folder %s\n", d.c_str());
      return kExitUsage;
    }
  }
  // Saved so that the current directory can be restored after the engine work, whether it
  // succeeded or not.
  const std::string start = os.CurrentDirectory();
  if (isam::StartEngine(isam::kNetMode, 500) == 0) {
    std::fprintf(stderr, "chgmst-cli: the ISAM engine could not start (%d)\n", isam::EngineError);
    return kExitEngineStart;
  }
  int code = kExitCompleted;
  try {
    datafiles::CreateEmptyCompany(data, Cp(kDemoName), kPeriodStart);
    if (os.SetCurrentDirectory(data) != isam::kOsOk) throw datafiles::FileIoError(data, 3, "cannot enter");
    // A fixed seed makes each run produce the same names, vendors and prices.
    std::mt19937 rng(2567);
    AddProducts(rng);
    AddCustomers(rng);
  } catch (const datafiles::FileIoError& e) {
    std::fprintf(stderr, "chgmst-cli: %s\n", e.what());
    code = kExitStartupIo;
  } catch (const ui::ProgramEnd& end) {
    // A program end caused by a file error maps to the data-file exit code; any other maps to the
    // internal-error code.
    code = end.exit_code == filer::kExitFileError ? kExitDataFile : kExitInternalError;
  }
  // Runs on the success path and after either caught exception, before any error code is returned.
  isam::StopEngine();
  os.SetCurrentDirectory(start);
  if (code != kExitCompleted) return code;

  // The list keeps its default capacity of rows; only the first one names the demo company.
  std::vector<company::ListRow> rows(company::kDefaultCapacity);
  rows[0].name = Cp(kDemoName);
  rows[0].directory = company::ListPathFromNative(data);
  // The && stops at the first write that fails, so later files are not written.
  const bool ok = WriteTextFile(isam::JoinPath(dir, "ic_sample.txt"), IcSample()) &&
                  WriteTextFile(isam::JoinPath(dir, "ar_sample.txt"), ArSample()) &&
                  WriteTextFile(isam::JoinPath(dir, company::kDefaultListName),
                                company::SerializeList(rows, {}));
  if (!ok) {
    std::fprintf(stderr, "chgmst-cli: cannot write the sample files into %s\n", dir.c_str());
    return kExitStartupIo;
  }
  std::printf("demo company: %s\nsample files: %s, %s\ncompany list: %s\n", data.c_str(),
              isam::JoinPath(dir, "ic_sample.txt").c_str(),
              isam::JoinPath(dir, "ar_sample.txt").c_str(),
              isam::JoinPath(dir, company::kDefaultListName).c_str());
  return kExitCompleted;
}

}  // namespace app
