/*
 * Checks the company's fileblocks and rebuilds the product or customer index. CheckCompany and
 * CheckCompanyFileblock start the engine through WithEngine and run CheckOne for each layout.
 * CheckOne calls ReadOnceWaiting, which repeats ReadOnce while another workstation's lock stops
 * it; when the first read shows problems, it reads again after pause_ms and keeps only problems
 * whose Identity both reads share. ReadOnce turns the engine's check lines and key comparisons
 * into CheckProblem values through FromCheckLine and FromDisagreement. RebuildCompanyFileblock
 * needs no engine and acts only where BuilderOf yields a key builder; InstallDamagedIndexHandling
 * registers a handler that shows RebuildAdvice and can run that rebuild.
 */
#include "app/company_check.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "access/myfiler.h"
#include "base/cp874.h"
#include "base/os.h"
#include "config/myconfig.h"
#include "datafiles/arfile.h"
#include "datafiles/fileblocks.h"
#include "datafiles/invfile.h"
#include "isam/engine.h"
#include "isam/net_area.h"
#include "isam/rebuild.h"
#include "isam/verify.h"
#include "ui/dialogs.h"

namespace app {
namespace {

// Passed to StartEngine by WithEngine as its buffer count.
constexpr std::int32_t kPageBuffers = 500;

// Message pieces used in pairs: RebuildAdvice and the damaged-index handler put the UTF-8
// fileblock name between each piece and its End text.
const char kMsgIndexDamaged[] = "ดัชนีของแฟ้มข้อมูล ";
const char kMsgIndexDamagedEnd[] =
    " ไม่ตรงกับข้อมูล ต้องสร้างดัชนีใหม่ (rebuild the index) ด้วยคำสั่ง: ";
const char kMsgFileDamaged[] = "แฟ้มข้อมูล ";
const char kMsgFileDamagedEnd[] =
    " เสียหาย ให้ใช้ \"แก้ไขแฟ้มข้อมูลที่เสียหาย\" ของโปรแกรมระบบบัญชี "
    "(the suite's own repair of data files)";
const char kAskRebuild[] = "ต้องการสร้างดัชนีของแฟ้มข้อมูล ";
const char kAskRebuildEnd[] = " ใหม่จากข้อมูลเดี๋ยวนี้";
const char kMsgRebuilt[] = "สร้างดัชนีของแฟ้มข้อมูล ";
const char kMsgRebuiltEnd[] = " ใหม่เรียบร้อยแล้ว";
const char kMsgRebuildFailed[] = "สร้างดัชนีใหม่ไม่ได้: ";

// Splits at the last slash or backslash, so "data\ICFILE01" gives "ICFILE01"; a name with neither
// comes back whole.
std::string BaseName(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// An exact, case-sensitive match against the company's layouts; nullptr means the name is not a
// company fileblock, and callers report or refuse it.
const datafiles::FileblockLayout* LayoutOf(const std::string& name) {
  for (const datafiles::FileblockLayout* f : datafiles::CompanyFileblocks()) {
    if (name == f->name) return f;
  }
  return nullptr;
}

// Plain functions, so their addresses can serve as RecordKeyBuilder values for BuilderOf.
std::string ProductKey(const std::string& image, int key) {
  return datafiles::BuildProductKey(image, key);
}
std::string CustomerKey(const std::string& image, int key) {
  return datafiles::BuildCustomerKey(image, key);
}

// Only the product and customer fileblocks get a builder; nullptr makes ReadOnce skip the record
// comparison and makes CanRebuild and RebuildCompanyFileblock refuse.
isam::RecordKeyBuilder BuilderOf(const std::string& name) {
  if (name == datafiles::kICFile01.name) return &ProductKey;
  if (name == datafiles::kARFile01.name) return &CustomerKey;
  return nullptr;
}

// Joins the number and the engine's text with one space, so reports keep the raw code next to its
// wording.
std::string Status(std::int32_t code) {
  return std::to_string(code) + " " + isam::EngineErrorText(code);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The whole line as CheckFileblock emits it; ReadOnce compares against it, and FromCheckLine
// matches the same text after the 6-character "data: " prefix.
const char kDirtyLine[] = "data: dirty mark set on disk";

// "key K: rest" / "data: rest" lines of CheckFileblock.
CheckProblem FromCheckLine(const std::string& fileblock, const std::string& line) {
  CheckProblem p;
  p.fileblock = fileblock;
  p.text = line;
  // "data: x" becomes "data file: x"; only the dirty-mark line gets an explanation instead.
  if (line.rfind("data: ", 0) == 0) {
    p.text = line.substr(6);
    if (p.text == "dirty mark set on disk") {
      p.text = "dirty mark set: a change was interrupted, the index may not match the records";
    } else {
      p.text = "data file: " + p.text;
    }
  } else if (line.rfind("key ", 0) == 0) {
    // "key 3: bad link" gives key 3 and text "index: bad link"; a "key " line without ": " keeps
    // its whole text and key 0, and any other line passes through unchanged.
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      p.key = std::atoi(line.substr(4, colon - 4).c_str());
      p.text = "index: " + line.substr(colon + 2);
    }
  }
  return p;
}

// The record's first key text goes into code, so a report can show which product or customer is
// concerned.
CheckProblem FromDisagreement(const std::string& fileblock, const isam::KeyDisagreement& d) {
  CheckProblem p;
  p.fileblock = fileblock;
  p.key = d.key;
  p.record = d.record;
  p.code = d.first_key_text;
  switch (d.kind) {
    case isam::KeyDisagreement::kMissing:
      p.text = "no index entry for the record's key " + Quoted(d.text);
      break;
    case isam::KeyDisagreement::kStray:
      p.text = d.record_in_use
                   ? "index entry " + Quoted(d.text) + " does not match the record"
                   : "index entry " + Quoted(d.text) + " points to record " +
                         std::to_string(d.record) + ", which is not a record in use";
      if (!d.record_in_use) p.record = d.record;
      break;
    // Marked duplicate so NeedsRebuild does not count it: a rebuild cannot give both records the
    // unique key.
    case isam::KeyDisagreement::kDuplicate:
      p.text = "the record builds the key " + Quoted(d.text) + " of record " +
               std::to_string(d.holder) + ", which holds it (a key without duplicates)";
      p.duplicate = true;
      break;
  }
  return p;
}

bool Exists(const std::string& path) { return isam::CurrentOs().FileExists(path); }

// A status that another workstation's lock caused: the lock class, with no
// failure of the file system behind it. (On Windows a record another
// workstation has locked cannot even be read: error 33, which the engine
// reports as 10397.)
bool StoppedByLock() {
  // Success or any class other than conflict is not a lock; within the conflict class, only no OS
  // error or a lock or sharing violation counts.
  if (isam::EngineOk || isam::ErrorClass() != isam::kErrorClassConflict) return false;
  const int os = isam::EngineOsError;
  return os == 0 || os == isam::kOsLockViolation || os == isam::kOsSharingViolation;
}

// One read of one fileblock: every problem it shows. *locked is set when
// another workstation's lock stopped it.
std::vector<CheckProblem> ReadOnce(const datafiles::FileblockLayout& spec, bool* present,
                                   bool* locked) {
  *locked = false;
  const std::string name = spec.name;
  std::vector<CheckProblem> problems;
  auto add = [&](const std::string& text) {
    CheckProblem p;
    p.fileblock = name;
    p.text = text;
    problems.push_back(std::move(p));
  };
  *present = true;
  // No .DAT and neither companion: absent, with no problem. No .DAT but a companion: one problem
  // naming .IX if it exists, otherwise .DIA.
  const bool dat = Exists(name + ".DAT"), ix = Exists(name + ".IX"), dia = Exists(name + ".DIA");
  if (!dat) {
    if (!ix && !dia) {
      *present = false;
    } else {
      add(name + ".DAT is missing beside " + (ix ? name + ".IX" : name + ".DIA"));
    }
    return problems;
  }
  // Leftover repair files are reported, but the check still goes on to open the fileblock.
  for (const char* ext : {".SAV", ".IX~"}) {
    if (Exists(name + ext)) {
      add("leftover repair file " + name + ext +
          " of an interrupted repair (the program asks to put it back)");
    }
  }
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblockForCheck(fb, name);
  // The open failed, so there is nothing to close; the lock flag decides whether ReadOnceWaiting
  // tries again.
  if (!isam::EngineOk) {
    *locked = StoppedByLock();
    add("cannot be opened: " + Status(isam::EngineError));
    return problems;
  }
  const std::int32_t length = isam::RecordLength(fb);
  const std::uint16_t keys = isam::KeyCount(fb);
  // With a layout the program does not expect, neither the structural check nor the key comparison
  // runs.
  if (length != spec.record_length || keys != spec.key_count) {
    add("records of " + std::to_string(length) + " bytes with " + std::to_string(keys) +
        " keys, the program expects " + std::to_string(spec.record_length) + " bytes with " +
        std::to_string(spec.key_count) + " keys");
  } else {
    const std::vector<std::string> lines = isam::CheckFileblock(fb);
    // Captured before the loop calls DirtyMarkAtRest, so the "check stopped" report below carries
    // the check's own status.
    const bool ran = isam::EngineOk;
    const std::int32_t status = isam::EngineError;
    if (!ran && StoppedByLock()) *locked = true;
    for (const std::string& line : lines) {
      // A workstation in the middle of a change sets the mark for a moment:
      // only a mark that stands while nobody changes the file is reported.
      if (line == kDirtyLine && isam::DirtyMarkAtRest(name, 20, 50) != 1) continue;
      problems.push_back(FromCheckLine(name, line));
    }
    // Lines gathered before the check stopped are still kept above.
    if (!ran) add("check stopped: " + Status(status));
    if (const isam::RecordKeyBuilder build = BuilderOf(name)) {
      std::vector<isam::KeyDisagreement> found;
      isam::CompareKeysWithRecords(fb, build, found);
      const bool compared = isam::EngineOk;
      const std::int32_t compare_status = isam::EngineError;
      if (!compared && StoppedByLock()) *locked = true;
      for (const isam::KeyDisagreement& d : found) problems.push_back(FromDisagreement(name, d));
      if (!compared) add("records not compared with the index: " + Status(compare_status));
    }
  }
  // Reached on both the mismatch path and the checked path, so an opened fileblock is closed
  // either way.
  isam::CloseFileblock(fb);
  return problems;
}

// Everything that tells one problem from another, as one text.
std::string Identity(const CheckProblem& p) {
  // NUL separators keep fields from running together: key 1 with record 23 and key 12 with record
  // 3 give different texts. The duplicate flag adds a trailing \1.
  return p.fileblock + '\0' + std::to_string(p.key) + '\0' + std::to_string(p.record) + '\0' +
         p.code + '\0' + p.text + (p.duplicate ? "\1" : "");
}

// ReadOnce, again while another workstation's lock stops it, for as long as
// the engine waits for a fileblock lock; a lock that outlasts that is
// reported as what stopped the read.
std::vector<CheckProblem> ReadOnceWaiting(const datafiles::FileblockLayout& spec, bool* present) {
  // One read at waited 0, then one per kLockStepMs until waited reaches kLockLongMs. The last read
  // is returned with its lock problems, so a kLockLongMs of 0 gives a single read.
  for (unsigned waited = 0;; waited += isam::kLockStepMs) {
    bool locked = false;
    std::vector<CheckProblem> problems = ReadOnce(spec, present, &locked);
    if (!locked || waited >= isam::kLockLongMs) return problems;
    isam::CurrentOs().SleepMs(isam::kLockStepMs);
  }
}

FileblockCheck CheckOne(const datafiles::FileblockLayout& spec, unsigned pause_ms) {
  FileblockCheck result;
  result.name = spec.name;
  // present comes from the first read only; the second read's value is discarded.
  std::vector<CheckProblem> first = ReadOnceWaiting(spec, &result.present);
  // A clean first read returns at once, with no pause and no second read.
  if (first.empty()) return result;
  // Other workstations may have been between two writes: what a second read
  // no longer shows was theirs.
  isam::CurrentOs().SleepMs(pause_ms);
  bool present = true;
  const std::vector<CheckProblem> second = ReadOnceWaiting(spec, &present);
  // Problems are kept in the first read's order; a problem only the second read shows is dropped.
  std::unordered_set<std::string> seen;
  for (const CheckProblem& p : second) seen.insert(Identity(p));
  for (const CheckProblem& p : first) {
    if (seen.count(Identity(p))) result.problems.push_back(p);
  }
  return result;
}

// If the engine fails to start, a pseudo-fileblock "engine" with one problem is appended, and the
// body does not run. StopEngine runs only after a successful start.
template <typename Body>
void WithEngine(Body&& body, std::vector<FileblockCheck>* files) {
  if (isam::StartEngine(isam::kNetMode, kPageBuffers) == 0) {
    FileblockCheck f;
    f.name = "engine";
    CheckProblem p;
    p.fileblock = "engine";
    p.text = "the engine could not start: " + Status(isam::EngineError);
    f.problems.push_back(p);
    files->push_back(f);
    return;
  }
  body();
  isam::StopEngine();
}

}  // namespace

// Duplicates alone need no rebuild; an empty list gives false.
bool FileblockCheck::NeedsRebuild() const {
  return std::any_of(problems.begin(), problems.end(),
                     [](const CheckProblem& p) { return !p.duplicate; });
}

// No files at all counts as sound.
bool CompanyCheck::sound() const {
  return std::all_of(files.begin(), files.end(), [](const FileblockCheck& f) { return f.sound(); });
}

CompanyCheck CheckCompany(unsigned pause_ms) {
  CompanyCheck check;
  WithEngine(
      [&] {
        for (const datafiles::FileblockLayout* spec : datafiles::CompanyFileblocks()) {
          check.files.push_back(CheckOne(*spec, pause_ms));
        }
      },
      &check.files);
  return check;
}

// An unknown name returns without starting the engine.
FileblockCheck CheckCompanyFileblock(const std::string& name, unsigned pause_ms) {
  std::vector<FileblockCheck> files;
  const datafiles::FileblockLayout* spec = LayoutOf(name);
  if (spec == nullptr) {
    FileblockCheck f;
    f.name = name;
    // Fields in member order: fileblock, key, record, code, text, duplicate.
    f.problems.push_back({name, 0, 0, "", "not a fileblock of the company", false});
    return f;
  }
  WithEngine([&] { files.push_back(CheckOne(*spec, pause_ms)); }, &files);
  // After an engine start failure, front() is the "engine" entry that WithEngine added.
  return files.front();
}

// BaseName first, so a path with a folder is accepted; the name's case must still match.
bool CanRebuild(const std::string& name) { return BuilderOf(BaseName(name)) != nullptr; }

// Uppercases byte by byte: "icfile01" gives "ICFILE01"; a name that is not a company fileblock
// gives an empty string.
std::string CompanyFileblockName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return LayoutOf(upper) != nullptr ? upper : std::string();
}

RebuildOutcome RebuildCompanyFileblock(const std::string& name) {
  RebuildOutcome out;
  // The lookups use the bare name, while RebuildIndex gets the name with its folder.
  const std::string base = BaseName(name);
  out.name = base;
  const datafiles::FileblockLayout* spec = LayoutOf(base);
  const isam::RecordKeyBuilder build = BuilderOf(base);
  if (spec == nullptr || !build) {
    out.problem = base + ": the program has no key builders for it";
    return out;
  }
  const isam::RebuildReport r = isam::RebuildIndex(name, spec->record_length, spec->key_count,
                                                   datafiles::MakeKeyTable(*spec), build);
  out.rebuilt = r.rebuilt;
  out.problem = r.problem;
  out.os_error = r.os_error;
  out.records = r.records_in_use;
  out.free_count_was = r.free_count_header;
  out.free_count_now = r.free_count_found;
  // Each duplicate's text is replaced by one saying the record stays in the data file without the
  // key.
  for (const isam::KeyDisagreement& d : r.duplicates) {
    out.duplicates.push_back(FromDisagreement(base, d));
    out.duplicates.back().text = "the record builds the key " + Quoted(d.text) + " of record " +
                                 std::to_string(d.holder) +
                                 ", which keeps it; it stays in the data file without this key";
  }
  return out;
}

std::string RebuildAdvice(const std::string& name, const std::string& directory) {
  // The name is converted from code page 874, because the advice is UTF-8; the directory goes into
  // the command in quotes.
  const std::string base = ui::Cp874ToUtf8(BaseName(name));
  if (CanRebuild(name)) {
    return kMsgIndexDamaged + base + kMsgIndexDamagedEnd + "chgmst-cli --company \"" +
           directory + "\" --rebuild=" + base;
  }
  return kMsgFileDamaged + base + kMsgFileDamagedEnd;
}

void InstallDamagedIndexHandling(bool offer) {
  // The handler returns true only after a successful rebuild; every other path returns false.
  filer::SetDamagedIndexHandler([offer](const std::string& name) {
    std::string directory = config::chosen().directory;
    // An empty configured directory falls back to the current one, so the command always names a
    // folder.
    if (directory.empty()) directory = isam::CurrentOs().CurrentDirectory();
    ui::ShowError(RebuildAdvice(name, directory));
    // The advice is shown first on every path, even when no rebuild is offered.
    if (!offer || !CanRebuild(name)) return false;
    const std::string base = ui::Cp874ToUtf8(BaseName(name));
    if (!ui::AskYes(ui::QuestionId::kRebuildIndex, kAskRebuild + base + kAskRebuildEnd)) {
      return false;
    }
    const RebuildOutcome r = RebuildCompanyFileblock(name);
    if (!r.rebuilt) {
      ui::ShowError(kMsgRebuildFailed + r.problem);
      return false;
    }
    std::string done = kMsgRebuilt + base + kMsgRebuiltEnd + " (" + std::to_string(r.records) +
                       " records)";
    ui::ShowInformation(done);
    if (!r.duplicates.empty()) {
      std::string list = std::to_string(r.duplicates.size()) +
                         " records build a key that another record holds and stay without it:";
      // At most 20 entries: with 25 duplicates, the count line says 25, and 20 entries follow,
      // then "...".
      std::size_t shown = 0;
      for (const CheckProblem& p : r.duplicates) {
        if (++shown > 20) {
          list += "\n...";
          break;
        }
        list += "\nkey " + std::to_string(p.key) + ", record " + std::to_string(p.record) + " " +
                ui::Cp874ToUtf8(p.code) + ": " + ui::Cp874ToUtf8(p.text);
      }
      ui::ShowWarning(list);
    }
    return true;
  });
}

}  // namespace app
