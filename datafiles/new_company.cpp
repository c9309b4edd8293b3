/*
 * Builds a new company directory and adds master records with all their keys. CreateEmptyCompany
 * redirects the file sets to the target directory. It creates each company fileblock through the
 * engine and then writes every info record and table with the values start-up would leave.
 * MakeProductImage and MakeCustomerImage build zero-filled record images. AddRecordWithKeys
 * inserts an image under the fileblock lock and takes back a partial insert on failure.
 */
#include "datafiles/new_company.h"

#include <vector>

#include "datafiles/company_files.h"
#include "datafiles/real10.h"
#include "datafiles/record_file.h"
#include "datafiles/text.h"

namespace datafiles {
namespace {

using OnCreateFailure = WholeRecordFile::OnCreateFailure;

// Points the file sets at `dir` for the lifetime of the object.
class DataDirectoryScope {
 public:
  // Saves the current directory, and the destructor restores it, also when an exception leaves the
  // scope.
  explicit DataDirectoryScope(const std::string& dir) : previous_(DataDirectory()) {
    SetDataDirectory(dir);
  }
  ~DataDirectoryScope() { SetDataDirectory(previous_); }
  DataDirectoryScope(const DataDirectoryScope&) = delete;
  DataDirectoryScope& operator=(const DataDirectoryScope&) = delete;

 private:
  std::string previous_;
};

void WriteWhole(const std::string& name, std::size_t record_length, const std::string& records) {
  WholeRecordFile(name, record_length).Write(records, OnCreateFailure::kFail);
}

// Company texts have room for 255 characters in both info records.
constexpr std::size_t kInfoTextCapacity = 255;

}  // namespace

void CreateEmptyCompany(const std::string& dir, const std::string& company_name,
                        const std::string& period_start) {
  // The previous data directory returns when this function ends, including when FileIoError
  // propagates.
  DataDirectoryScope scope(dir);
  for (const FileblockLayout* spec : CompanyFileblocks()) {
    isam::CreateFileblock(DataPath(spec->name), spec->record_length, spec->key_count,
                          MakeKeyTable(*spec));
    // Engine status is checked after each fileblock. The first failure stops creation and throws
    // with the engine status as the error.
    if (!isam::EngineOk) {
      throw FileIoError(std::string(spec->name) + ".DAT", isam::EngineError,
                        "status " + std::to_string(isam::EngineError) + " creating fileblock " +
                            spec->name + ": " + isam::EngineErrorText(isam::EngineError));
    }
  }
  std::string ic = NewICInfo();
  SetText(ic, icinfo::kCompanyName, kInfoTextCapacity, company_name);
  SetText(ic, icinfo::kPeriodStart, kInfoTextCapacity, period_start);
  std::string ar = NewARInfo();
  SetText(ar, arinfo::kCompanyName, kInfoTextCapacity, company_name);
  SetText(ar, arinfo::kPeriodStart, kInfoTextCapacity, period_start);
  std::string types(artype::kRows * artype::kRowLength, '\0');
  bool table_changed = false, info_changed = false;
  // The customer type table starts all zero and receives its defaults here; the AR info record may
  // also change.
  ApplyCustomerTypeDefaults(types, ar, table_changed, info_changed);
  std::string bi = NewBIInfo();
  // Brings the BI record to the state start-up leaves, so the first start-up has nothing to
  // rewrite.
  UpgradeBIInfo(bi, 0);  // as start-up leaves it

  // The GL info record gets only new-record values; unlike IC and AR, no company name is set.
  WriteWhole("GLINFO.DAT", glinfo::kRecordLength, NewGLInfo());
  WriteWhole("ICINFO.DAT", icinfo::kRecordLength, ic);
  WriteWhole("ARINFO.DAT", arinfo::kRecordLength, ar);
  WriteWhole("GLBOOK.DAT", glbook::kRowLength, std::string(glbook::kRows * glbook::kRowLength, '\0'));
  // An empty ICDPMT.DAT leaves every ICDpmt slot zero after LoadICDpmt.
  WriteWhole("ICDPMT.DAT", ictables::kDpmtRecordLength, "");
  // Because the file exists, LoadICSubw reads it instead of creating it.
  WriteWhole("ICSUBW.DAT", ictables::kSubwRecordLength, DefaultICSubwRecords());
  WriteWhole("ARTYPE.DAT", artype::kRowLength, types);
  WriteWhole("BIINFO.DAT", biinfo::kRecordLength, bi);
}

std::string MakeProductImage(const ProductFields& f) {
  using namespace product;
  // Every byte outside the fields set below stays zero.
  std::string image(kRecordLength, '\0');
  SetText(image, kCode, kCodeCapacity, f.code);
  SetText(image, kName, kNameCapacity, f.name);
  SetText(image, kClass, kClassCapacity, f.class_code);
  SetText(image, kVendor, kVendorCapacity, f.vendor);
  SetText(image, kVendorProduct, kVendorProductCapacity, f.vendor_product);
  // Prices are stored as 10-byte reals converted from the doubles.
  SetReal10(image, kPriceA, DoubleToReal10(f.price_a));
  SetReal10(image, kPriceB, DoubleToReal10(f.price_b));
  SetReal10(image, kPriceC, DoubleToReal10(f.price_c));
  return image;
}

std::string MakeCustomerImage(const CustomerFields& f) {
  using namespace customer;
  std::string image(kRecordLength, '\0');
  SetText(image, kCode, kCodeCapacity, f.code);
  SetText(image, kName, kNameCapacity, f.name);
  SetText(image, kSalesperson, kSalespersonCapacity, f.salesperson);
  // The type is stored as a single byte.
  image[kType] = static_cast<char>(f.type);
  return image;
}

std::int32_t AddRecordWithKeys(isam::FileblockRef fb, filer::KeyBuilder builder,
                               std::uint16_t key_count, const std::string& image,
                               std::int32_t* record) {
  *record = 0;
  // Checked before locking, so a wrong-sized image touches nothing.
  if (static_cast<std::int64_t>(image.size()) != isam::RecordLength(fb)) return -1;
  isam::LockFileblock(fb);
  // A failed lock returns before any record or key exists, so nothing needs taking back.
  if (!isam::EngineOk) return isam::EngineError;
  std::int32_t status = 0;
  std::int32_t number = 0;
  std::vector<std::pair<std::uint16_t, std::string>> added;
  isam::NewRecord(fb, number);
  if (isam::EngineOk) isam::WriteRecord(fb, number, image.data());
  // Stops at the first failing key. For example, a duplicate in key 3 leaves keys 1 and 2 in
  // `added`.
  for (std::uint16_t key = 1; isam::EngineOk && key <= key_count; ++key) {
    std::string text = builder(image, key);
    isam::AddKey(fb, key, number, text);
    // Only keys that were really added are recorded, so the rollback deletes exactly those.
    if (isam::EngineOk) added.emplace_back(key, std::move(text));
  }
  if (!isam::EngineOk) {
    // The failure status is captured before the rollback calls, which can change EngineError.
    status = isam::EngineError;
    // Take back what was done, newest first; the first failure is reported.
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
      isam::DeleteKey(fb, it->first, number, it->second);
    }
    // A zero number means NewRecord itself failed, so there is no record to free.
    if (number != 0) isam::FreeRecord(fb, number);
  }
  isam::UnlockFileblock(fb);
  // A failed unlock is reported only when everything before it succeeded.
  if (status == 0 && !isam::EngineOk) status = isam::EngineError;
  if (status == 0) *record = number;
  return status;
}

std::int32_t AddProductRecord(isam::FileblockRef fb, const std::string& image, std::int32_t* record) {
  // Products have five keys, built by BuildProductKey.
  return AddRecordWithKeys(fb, BuildProductKey, product::kKeyCount, image, record);
}

std::int32_t AddCustomerRecord(isam::FileblockRef fb, const std::string& image, std::int32_t* record) {
  return AddRecordWithKeys(fb, BuildCustomerKey, customer::kKeyCount, image, record);
}

}  // namespace datafiles
