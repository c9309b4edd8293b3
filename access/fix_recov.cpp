// ZQ_FixRecov: see fix_recov.h.
#include "access/fix_recov.h"

#include <algorithm>
#include <utility>

#include "base/os.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"

namespace filer {

// Window title of the form; the other texts below fill its labels and, through
// FixRecovQuestionText, the default yes/no question.
const char kFixRecovCaption[] = "Attention!";
const char kFixRecovExplanation[] =
    "เนื่องจาก โปรแกรมได้ตรวจพบแฟ้ม .SAV หรือ .IX~ ซึ่งเป็นแฟ้มชั่วคราวที่ถูกสร้างขึ้นขณะทำการ \"แก้ไขแฟ้มข้อมูลที่เสียหาย\" ซึ่งจะถูกลบเมื่อการทำงานเสร็จสมบูรณ์ แต่หากการทำงานยังไม่สมบูรณ์ เช่น ผู้ใช้ยกเลิกเอง, ไฟดับ หรือปิดเครื่องกลางคัน แฟ้มดังกล่าวจะยังคงอยู่ ดังนั้น จึงขอให้ท่านทำการตรวจสอบขนาดของแฟ้มทั้งสอง ซึ่งถ้าหากแฟ้มใดมีขนาดใหญ่กว่า ก็น่าจะเป็นแฟ้มข้อมูลจริงของท่าน จึงควรลบแฟ้มข้อมูลที่ไม่ถูกต้องและเปลี่ยนแฟ้ม .SAV หรือ .IX~ กลับมาใช้งาน (หรือแก้ไข) ตามปกติ (ควรมีการสำรองข้อมูลก่อนทำขั้นตอนนี้)";
const char kFixRecovFileFound[] = "แฟ้มข้อมูลที่ตรวจพบ:";
const char kFixRecovSavedSize[] = "ขนาดของ .SAV หรือ .IX~:";
const char kFixRecovRegularSize[] = "ขนาดของ .DAT หรือ .IX:";
const char kFixRecovQuestion[] = "ท่านต้องการเปลี่ยนแฟ้มชั่วคราวกลับมาเป็นแฟ้มข้อมูลปกติ?";

namespace {

// A function-local static, built on first use, so SetFixRecovPrompt and Ask share one prompt
// whatever the order in which globals are initialised.
FixRecovPrompt& InstalledPrompt() {
  static FixRecovPrompt prompt;
  return prompt;
}

bool Ask(const FixRecovQuestion& question) {
  const FixRecovPrompt& prompt = InstalledPrompt();
  // An installed prompt answers alone; an empty std::function (the initial state, or after an
  // empty one was installed) falls through to the yes/no question.
  if (prompt) return prompt(question);
  return ui::AskForYesNo(ui::kQuestionYesDefault, ui::QuestionId::kLeftoverFiles,
                         FixRecovQuestionText(question));
}

std::string BaseName(const std::string& name) {
  // Example: "ABCDEFGHIJKLMNO" (15 characters) gives "ABCDEFGHIJKL" (kFixRecovNameLength is 12);
  // std::min keeps shorter names whole instead of asking substr for more than exists.
  return name.substr(0, std::min(name.size(), kFixRecovNameLength));
}

bool Exists(const std::string& path) { return isam::CurrentOs().FileExists(path); }

// The temporary index takes the place of the regular one. Rename replaces
// the target in one step, so a failure leaves both files as they were and
// the open never meets a name with no index at all.
void RestoreIndex(const std::string& base) {
  // With no .IX~ there is nothing to do; the rename's result is not looked at, so whatever happens
  // to it, no error is reported.
  if (!Exists(base + ".IX~")) return;
  isam::CurrentOs().Rename(base + ".IX~", base + ".IX");
}

}  // namespace

FixRecovPrompt SetFixRecovPrompt(FixRecovPrompt prompt) {
  // std::exchange stores the new prompt and hands back the old one, so a caller can install its
  // own for a while and put the previous one back.
  return std::exchange(InstalledPrompt(), std::move(prompt));
}

std::string FixRecovQuestionText(const FixRecovQuestion& q) {
  // Layout: explanation, a blank line, three "label value" lines, another blank line, then the
  // question.
  std::string text = kFixRecovExplanation;
  text += "\n\n";
  text += std::string(kFixRecovFileFound) + " " + q.file_name + "\n";
  text += std::string(kFixRecovSavedSize) + " " + q.saved_size + "\n";
  text += std::string(kFixRecovRegularSize) + " " + q.regular_size + "\n\n";
  text += kFixRecovQuestion;
  return text;
}

std::string SizeText(std::int64_t size) {
  // Example: -1234567 has magnitude 1234567, which prints as "1,234,567", and the sign goes in
  // front at the end.
  const bool negative = size < 0;
  // Work on the unsigned magnitude so the smallest value does not overflow.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(size)
                                     : static_cast<std::uint64_t>(size);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before digit i when the digits still to come, this one included, are a multiple
    // of three: "1234567" gets commas at i=1 (6 left) and i=4 (3 left); i>0 keeps "123456" from
    // starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::int64_t LeftoverFileSize(const std::string& path) {
  isam::Os& os = isam::CurrentOs();
  isam::OpenOptions options;
  options.read_only = false;
  options.shared = true;
  isam::Handle handle = isam::kInvalidHandle;
  // Opened for reading and writing, shared, so a file that exists but cannot be opened this way
  // counts as absent (-1), just like a missing one.
  if (os.Open(path, options, &handle) != isam::kOsOk) return -1;
  std::uint64_t length = 0;
  const int rc = os.Length(handle, &length);
  // The handle is closed before rc is looked at, so a failed Length still releases it.
  os.Close(handle);
  if (rc != isam::kOsOk) return -1;
  return static_cast<std::int64_t>(length);
}

void CheckSavedDataFile(const std::string& name) {
  const std::string base = BaseName(name);
  const std::int64_t saved = LeftoverFileSize(base + ".SAV");
  // Both files must open, or nothing is asked: a .SAV without an openable .DAT is left where it
  // is.
  if (saved < 0) return;
  const std::int64_t regular = LeftoverFileSize(base + ".DAT");
  if (regular < 0) return;
  FixRecovQuestion question;
  question.file_name = base + ".SAV";
  question.saved_size = SizeText(saved) + " byte(s)";
  question.regular_size = SizeText(regular) + " byte(s)";
  // On No the program ends with kExitLeftoversKept; the restore below is reached only on Yes.
  if (!Ask(question)) ui::EndProgram(kExitLeftoversKept);
  // RestoreSavedFiles also moves .IX~ over .IX, so the CheckSavedIndexFile that OpenDataFile calls
  // next asks again only if that .IX~ is still there.
  RestoreSavedFiles(name);
}

void CheckSavedIndexFile(const std::string& name) {
  const std::string base = BaseName(name);
  const std::int64_t saved = LeftoverFileSize(base + ".IX~");
  if (saved < 0) return;
  std::int64_t regular = LeftoverFileSize(base + ".IX");
  // Unlike the data check, a missing or unopenable .IX does not prevent the question; its size
  // shows as 0.
  if (regular < 0) regular = 0;
  FixRecovQuestion question;
  question.file_name = base + ".IX~";
  question.saved_size = SizeText(saved);
  question.regular_size = SizeText(regular);
  if (!Ask(question)) ui::EndProgram(kExitLeftoversKept);
  RestoreIndex(base);
}

std::vector<std::string> LeftoverFilesOf(const std::string& name) {
  const std::string base = BaseName(name);
  std::vector<std::string> found;
  // The same pairing as CheckSavedDataFile, but judged only by existence, so a file that exists
  // yet will not open is listed here and never asked about.
  if (Exists(base + ".SAV") && Exists(base + ".DAT")) found.push_back(base + ".SAV");
  if (Exists(base + ".IX~")) found.push_back(base + ".IX~");
  return found;
}

void RestoreSavedFiles(const std::string& name) {
  const std::string base = BaseName(name);
  if (Exists(base + ".SAV") && Exists(base + ".DAT")) {
    // One replacing rename rather than delete and rename: if the rename
    // failed after the delete, the open would create an empty data file.
    isam::CurrentOs().Rename(base + ".SAV", base + ".DAT");
  }
  RestoreIndex(base);
}

}  // namespace filer
