// isamtool: support staff's tool for one fileblock.
//
//   isamtool create NAME --reclen N [--key LEN[:dup]]...
//   isamtool check NAME        the dialog file's state, then one line per
//                              problem; exit 0 sound, 1 problems
//   isamtool stat NAME         header figures and per-key tree figures
//   isamtool keys NAME K       entries of key K in order: RECNO<TAB>KEYHEX
//   isamtool dump NAME         every record: RECNO<TAB>free | DATAHEX
//   isamtool exec [--net] [--save] NAME
//                              operations from stdin, one result line each
//
// NAME is a fileblock name, optionally with a folder: the tool changes into
// that folder and opens the bare name, as the program does with a company
// folder. The reading commands open as a lock-free read-only participant in
// net mode: they read files that workstations are using, take no lock and
// never change a byte (a journal left in the dialog file is reported, never
// rolled back). check and stat also open a data file whose dirty mark is set;
// check lists the mark as a problem.
//
// exec --net runs the engine in net mode and opens the fileblock with the
// net flag: every add, del, write, new and free takes the fileblock lock
// (write also its record's lock) and releases it afterwards, publishing the
// change to the other workstations; "lock" and "unlock" lines hold the
// fileblock lock across several operations. exec --save opens in save mode
// (every key change journalled in the dialog file).
//
// Exit codes: 0 success; 1 check found problems or a change failed;
// 2 usage error or the fileblock cannot be opened (status code and text on
// stderr).
//
// exec protocol (stdin, one operation per line; hex is lowercase or upper):
//   find K KEYHEX            -> ok RECNO | err CODE
//   add K RECNO KEYHEX       -> ok | err CODE
//   del K RECNO KEYHEX       -> ok | err CODE
//   write RECNO DATAHEX      -> ok | err CODE   (exactly one record of data)
//   read RECNO               -> ok DATAHEX | err CODE
//   flush                    -> ok | err CODE
//   new                      -> ok RECNO | err CODE  (a record from the free
//                               chain, or a new one at the end)
//   free RECNO               -> ok | err CODE   (puts the record on the chain)
//   lock                     -> ok | err CODE   (the fileblock lock)
//   unlock                   -> ok | err CODE
// An empty key is written by leaving KEYHEX out. A malformed line gives
// "err usage" and the run goes on; empty lines are ignored. Each result line
// is flushed as soon as its operation has ended. The fileblock is closed at
// the end of input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/fileblock.h"
#include "isam/headers.h"
#include "isam/journal_format.h"
#include "isam/net_area.h"
#include "base/os.h"
#include "isam/verify.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitCannot = 2;
constexpr std::int32_t kPageBuffers = 500;

const char kUsage[] =
    "usage: isamtool create NAME --reclen N [--key LEN[:dup]]...\n"
    "       isamtool check NAME\n"
    "       isamtool stat NAME\n"
    "       isamtool keys NAME K\n"
    "       isamtool dump NAME\n"
    "       isamtool exec [--net] [--save] NAME   (operations on stdin)\n";

int Usage(const std::string& why) {
  if (!why.empty()) std::cerr << "isamtool: " << why << "\n";
  std::cerr << kUsage;
  return kExitCannot;
}

std::string Hex(const void* data, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unhex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// A whole decimal number in [lo, hi], nothing else.
std::optional<std::int64_t> Number(const std::string& s, std::int64_t lo, std::int64_t hi) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  std::int64_t v = 0;
  std::size_t i = 0;
  bool negative = s[0] == '-';
  if (negative) i = 1;
  if (i == s.size()) return std::nullopt;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::string StatusText(std::int32_t code) {
  return std::to_string(code) + " " + isam::EngineErrorText(code);
}

// How a command opens its fileblock. Reading commands open read-only.
struct OpenMode {
  isam::FileblockOptions options{.read_only = true};
  // A reading open that also opens a file whose dirty mark is set.
  bool inspect = false;
  std::uint8_t engine_net_type = isam::kSingleUser;
};

// Starts the engine, changes into the fileblock's folder and opens it.
// Owns the engine and the fileblock for the lifetime of one command.
class Session {
 public:
  ~Session() { Close(); }

  // Changes into NAME's folder and returns the bare name (or "" after an
  // error message).
  static std::string EnterFolder(const std::string& name) {
    if (name.find(';') != std::string::npos) return name;  // A;B names stay as given
    // "/", and on Windows "\\" too; a drive's root keeps its separator.
    auto slash = name.find_last_of(isam::PathSeparator() == '\\' ? "/\\" : "/");
    if (slash == std::string::npos) return name;
    std::string folder = name.substr(0, slash);
    if (slash == 0 || (slash == 2 && name[1] == ':')) folder = name.substr(0, slash + 1);
    std::string bare = name.substr(slash + 1);
    int rc = isam::CurrentOs().SetCurrentDirectory(folder);
    if (rc != isam::kOsOk) {
      std::cerr << "isamtool: cannot change into folder " << folder << " (system error " << rc
                << ")\n";
      return "";
    }
    if (bare.empty()) std::cerr << "isamtool: no fileblock name after " << folder << "/\n";
    return bare;
  }

  bool StartEngine(std::uint8_t net_type) {
    if (isam::StartEngine(net_type, kPageBuffers) == 0) {
      std::cerr << "isamtool: cannot start the engine: " << StatusText(isam::EngineError) << "\n";
      return false;
    }
    started_ = true;
    return true;
  }

  bool Open(const std::string& bare, const OpenMode& mode) {
    if (!StartEngine(mode.engine_net_type)) return false;
    if (mode.inspect) {
      isam::OpenFileblockForCheck(fb_, bare);
    } else {
      isam::OpenFileblock(fb_, bare, mode.options);
    }
    if (!isam::EngineOk) {
      std::cerr << "isamtool: cannot open " << bare << ": " << StatusText(isam::EngineError) << "\n";
      fb_ = nullptr;
      return false;
    }
    return true;
  }

  // Closes the fileblock and stops the engine; false (with a message) when
  // the close failed.
  bool Close() {
    bool ok = true;
    if (fb_ != nullptr) {
      isam::CloseFileblock(fb_);
      if (!isam::EngineOk) {
        std::cerr << "isamtool: close failed: " << StatusText(isam::EngineError) << "\n";
        ok = false;
      }
      fb_ = nullptr;
    }
    if (started_) {
      isam::StopEngine();
      if (!isam::EngineOk && ok) {
        std::cerr << "isamtool: engine stop failed: " << StatusText(isam::EngineError) << "\n";
        ok = false;
      }
      started_ = false;
    }
    return ok;
  }

  isam::FileblockRef fb() const { return fb_; }

 private:
  bool started_ = false;
  isam::FileblockRef fb_ = nullptr;
};

// ---- create ----------------------------------------------------------------

int CmdCreate(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("create needs a NAME");
  std::optional<std::int64_t> reclen;
  isam::KeyTable table;
  int keys = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return Usage("missing value after " + a);
    const std::string& v = args[++i];
    if (a == "--reclen") {
      reclen = Number(v, 1, 0x7FFFFFFF);
      if (!reclen) return Usage("bad record length " + v);
    } else if (a == "--key") {
      std::string len = v;
      bool dup = false;
      if (auto colon = v.find(':'); colon != std::string::npos) {
        if (v.substr(colon + 1) != "dup") return Usage("bad key " + v + " (LEN or LEN:dup)");
        len = v.substr(0, colon);
        dup = true;
      }
      auto n = Number(len, 1, 255);
      if (!n) return Usage("bad key length " + v);
      if (keys >= isam::kMaxKeys) return Usage("more than 100 keys");
      table.keys[keys].length = static_cast<std::uint8_t>(*n);
      table.keys[keys].duplicates = dup;
      ++keys;
    } else {
      return Usage("unknown option " + a);
    }
  }
  if (!reclen) return Usage("create needs --reclen");
  std::string bare = Session::EnterFolder(args[0]);
  if (bare.empty()) return kExitCannot;
  Session s;
  if (!s.StartEngine(isam::kSingleUser)) return kExitCannot;
  isam::CreateFileblock(bare, static_cast<std::int32_t>(*reclen), static_cast<std::uint16_t>(keys),
                        table);
  if (!isam::EngineOk) {
    std::cerr << "isamtool: cannot create " << bare << ": " << StatusText(isam::EngineError) << "\n";
    return kExitProblems;
  }
  return s.Close() ? kExitOk : kExitProblems;
}

// ---- reading commands ------------------------------------------------------

// A lock-free read-only participant in net mode: no slot, no lock, and a
// valid coordination area is accepted.
OpenMode ReadingMode() {
  OpenMode m;
  m.options = {.read_only = true, .lock_free_read_only = true, .net = true};
  m.engine_net_type = isam::kNetMode;
  return m;
}

// The same for check and stat, which report a dirty mark rather than refuse
// the file.
OpenMode InspectingMode() {
  OpenMode m = ReadingMode();
  m.inspect = true;
  return m;
}

// What a reader of the dialog file needs to know of the keys: their lengths
// and page sizes, from the key headers in row 0 of the index file. Empty
// when they cannot be read (the open reports why).
std::vector<isam::JournalKeyShape> KeyShapes(const std::string& dat, const std::string& ix) {
  std::vector<std::uint8_t> head, row;
  isam::Os& os = isam::CurrentOs();
  isam::OpenOptions ro;
  ro.read_only = true;
  isam::Handle h;
  std::uint8_t keys = 0;
  std::size_t done = 0;
  if (os.Open(dat, ro, &h) != isam::kOsOk) return {};
  const bool got = os.ReadAt(h, isam::kKeyCountOffset, &keys, 1, &done) == isam::kOsOk && done == 1;
  os.Close(h);
  if (!got || keys > isam::kMaxKeys) return {};
  std::vector<isam::JournalKeyShape> shapes(static_cast<std::size_t>(keys) + 1);
  if (keys == 0) return shapes;
  if (os.Open(ix, ro, &h) != isam::kOsOk) return {};
  std::uint64_t offset = 0;
  bool readable = true;
  for (int k = 1; k <= keys && readable; ++k) {
    std::uint8_t kh[isam::kKeyHeaderSize];
    readable = os.ReadAt(h, offset, kh, sizeof kh, &done) == isam::kOsOk && done == sizeof kh;
    if (!readable) break;
    // The engine's own rules: a header it would refuse to open is no shape.
    const isam::KeyHeader stored = isam::DecodeKeyHeader(kh);
    std::uint8_t key_length = 0;
    readable = isam::KeyGeometry(stored, &key_length) == isam::Status::kOk;
    shapes[static_cast<std::size_t>(k)] = {key_length, stored.max_items};
    offset += static_cast<std::uint64_t>(stored.page_length);
  }
  os.Close(h);
  if (!readable) return {};
  return shapes;
}

// The state of NAME's dialog file, as the line "dialog: ..." of check.
// *blocks is set when the index cannot be used before a rollback.
std::string DialogReport(const std::string& bare, bool* blocks) {
  *blocks = false;
  std::string dat, ix, dia;
  if (!isam::FormFileNames(bare, dat, ix, dia)) return "dialog: unknown (bad name)";
  std::vector<std::uint8_t> d;
  if (!isam::CurrentOs().FileExists(dia)) return "dialog: none";
  const int read = isam::ReadWholeFile(dia, 64u << 20, &d);
  if (read == isam::kOsLockViolation) return "dialog: locked by a workstation at work (not read)";
  if (read != isam::kOsOk) return "dialog: cannot be read";
  const std::vector<isam::JournalKeyShape> shapes = KeyShapes(dat, ix);
  if (shapes.empty()) return "dialog: " + std::to_string(d.size()) + " bytes (the keys cannot be read)";
  const int keys = static_cast<int>(shapes.size()) - 1;
  const std::uint16_t m = isam::SlotWidth(keys);
  std::uint16_t slots = 0;
  std::uint8_t head[3] = {0, 0, 0};
  std::memcpy(head, d.data(), std::min<std::size_t>(3, d.size()));
  switch (isam::ClassifyDialog(d.size(), head, m, isam::AreaSlots::kSeveral, &slots)) {
    case isam::DialogClass::kClean:
      return "dialog: clean";
    case isam::DialogClass::kArea: {
      int news = 0;
      for (std::uint32_t s = 1; s <= slots; ++s) {
        if (!isam::SlotBits::FromBytes(&d[isam::SlotOffset(s, m)], m).Empty()) ++news;
      }
      return "dialog: area of " + std::to_string(slots) + " slots, " + std::to_string(news) +
             " with news";
    }
    default:
      break;
  }
  const isam::ParsedJournal j = isam::ParseJournal(d.data(), d.size(), shapes);
  if (j.end == isam::JournalEnd::kEndTag && j.entries.empty()) {
    std::uint16_t single = 0;
    if (isam::ClassifyDialog(d.size(), head, m, isam::AreaSlots::kOne, &single) ==
        isam::DialogClass::kArea)
      return "dialog: single-user area (made anew at the next net open)";
    return "dialog: area of unexpected length " + std::to_string(d.size()) +
           " (made anew at the next open)";
  }
  if (j.entries.empty() && j.ok()) return "dialog: empty journal (nothing to roll back)";
  *blocks = true;
  if (!j.ok()) return "dialog: journal that cannot be rolled back: " + isam::DescribeJournal(j);
  return "dialog: journal to roll back: " + isam::DescribeJournal(j);
}

int CmdCheck(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("check needs exactly one NAME");
  std::string bare = Session::EnterFolder(args[0]);
  if (bare.empty()) return kExitCannot;
  bool journal = false;
  const std::string dialog = DialogReport(bare, &journal);
  if (journal) {
    // The index is as an interrupted operation left it; only an open for
    // writing rolls the journal back, and check never does.
    std::cout << dialog << "\n"
              << "index not checked: the journal must be rolled back first (by an open for "
                 "writing)\n"
              << std::flush;
    return kExitProblems;
  }
  Session s;
  if (!s.Open(bare, InspectingMode())) return kExitCannot;
  std::cout << dialog << "\n";
  std::vector<std::string> problems = isam::CheckFileblock(s.fb());
  if (!isam::EngineOk)
    problems.push_back("check stopped: " + StatusText(isam::EngineError));
  for (const std::string& p : problems) std::cout << p << "\n";
  std::cout.flush();
  bool closed = s.Close();
  if (!problems.empty()) return kExitProblems;
  return closed ? kExitOk : kExitProblems;
}

std::string Percent(double fraction) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", fraction * 100.0);
  return buf;
}

int CmdStat(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("stat needs exactly one NAME");
  std::string bare = Session::EnterFolder(args[0]);
  if (bare.empty()) return kExitCannot;
  Session s;
  if (!s.Open(bare, InspectingMode())) return kExitCannot;
  isam::FileStat st;
  isam::GetFileStat(s.fb(), st);
  if (!isam::EngineOk) {
    std::cerr << "isamtool: stat failed: " << StatusText(isam::EngineError) << "\n";
    s.Close();
    return kExitProblems;
  }
  std::cout << "record length: " << st.record_length << "\n"
            << "keys: " << st.key_count << "\n"
            << "records allocated: " << st.allocated << "\n"
            << "records in use: " << st.records_in_use << "\n"
            << "free records: " << st.free_count << "\n"
            << "free head: " << st.free_head << "\n"
            << "dirty mark: " << static_cast<int>(st.dirty_mark) << "\n";
  if (st.key_count > 0)
    std::cout << "row length: " << st.row_length << "\n"
              << "index rows: " << st.index_rows << "\n";
  for (const isam::KeyStat& k : st.keys) {
    std::cout << "key " << k.key << ": length " << static_cast<int>(k.key_length)
              << ", duplicates " << (k.duplicates ? "yes" : "no") << ", entries " << k.entries;
    if (k.entries != k.stored_entries) std::cout << " (header says " << k.stored_entries << ")";
    std::cout << ", height " << k.height << ", pages " << k.pages_in_use << ", free pages "
              << k.free_pages;
    if (k.free_pages != k.stored_free_pages)
      std::cout << " (header says " << k.stored_free_pages << ")";
    std::cout << ", fill " << Percent(k.average_fill) << "\n";
  }
  return s.Close() ? kExitOk : kExitProblems;
}

int CmdKeys(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("keys needs NAME and a key number");
  auto k = Number(args[1], 1, isam::kMaxKeys);
  if (!k) return Usage("bad key number " + args[1]);
  std::string bare = Session::EnterFolder(args[0]);
  if (bare.empty()) return kExitCannot;
  Session s;
  if (!s.Open(bare, ReadingMode())) return kExitCannot;
  std::uint16_t keys = isam::KeyCount(s.fb());
  if (*k > keys) {
    s.Close();
    return Usage("key " + args[1] + " out of range: the fileblock has " + std::to_string(keys) +
                 " keys");
  }
  std::string out;
  isam::WalkKey(s.fb(), static_cast<std::uint16_t>(*k),
                [&](std::int32_t record, const std::string& key) {
                  out += std::to_string(record);
                  out += '\t';
                  out += Hex(key.data(), key.size());
                  out += '\n';
                  if (out.size() >= (1 << 16)) {
                    std::cout << out;
                    out.clear();
                  }
                  return true;
                });
  bool ok = isam::EngineOk;
  std::int32_t code = isam::EngineError;
  std::cout << out << std::flush;
  if (!ok) std::cerr << "isamtool: walk of key " << *k << " stopped: " << StatusText(code) << "\n";
  bool closed = s.Close();
  return ok && closed ? kExitOk : kExitProblems;
}

int CmdDump(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("dump needs exactly one NAME");
  std::string bare = Session::EnterFolder(args[0]);
  if (bare.empty()) return kExitCannot;
  Session s;
  if (!s.Open(bare, ReadingMode())) return kExitCannot;
  bool ok = true;
  std::vector<bool> free;
  isam::CollectFreeRecords(s.fb(), free);
  if (!isam::EngineOk) {
    // The records found on the chain before the damage are still marked.
    std::cerr << "isamtool: free chain: " << StatusText(isam::EngineError) << "\n";
    ok = false;
  }
  isam::FileStat st;
  isam::GetFileStat(s.fb(), st);
  if (!isam::EngineOk) {
    std::cerr << "isamtool: stat failed: " << StatusText(isam::EngineError) << "\n";
    s.Close();
    return kExitProblems;
  }
  std::string buf(static_cast<std::size_t>(isam::RecordLength(s.fb())), '\0');
  std::string out;
  for (std::int32_t r = 1; r >= 1 && r <= st.allocated; ++r) {
    out += std::to_string(r);
    out += '\t';
    if (static_cast<std::size_t>(r) < free.size() && free[static_cast<std::size_t>(r)]) {
      out += "free";
    } else {
      isam::ReadRecord(s.fb(), r, buf.data());
      if (isam::EngineOk) {
        out += Hex(buf.data(), buf.size());
      } else {
        out += "err " + std::to_string(isam::EngineError);
        ok = false;
      }
    }
    out += '\n';
    if (out.size() >= (1 << 16)) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out << std::flush;
  bool closed = s.Close();
  return ok && closed ? kExitOk : kExitProblems;
}

// True (with the reason) when NAME's dialog file holds a coordination area
// of several slots: workstations may have the fileblock open in net mode,
// and an open without the net flag would delete their area.
bool DialogInUse(const std::string& bare, std::string* why) {
  std::string dat, ix, dia;
  if (!isam::FormFileNames(bare, dat, ix, dia)) return false;  // the open reports it
  isam::Os& os = isam::CurrentOs();
  isam::OpenOptions ro;
  ro.read_only = true;
  isam::Handle h;
  std::uint8_t head[3] = {0, 0, 0};
  std::uint64_t length = 0;
  std::size_t done = 0;
  if (os.Open(dia, ro, &h) != isam::kOsOk) return false;  // absent, or the open decides
  bool read = os.Length(h, &length) == isam::kOsOk &&
              os.ReadAt(h, 0, head, sizeof head, &done) == isam::kOsOk;
  os.Close(h);
  if (!read) return false;
  std::uint8_t keys = 0;
  if (os.Open(dat, ro, &h) != isam::kOsOk) return false;
  bool got_keys = os.ReadAt(h, isam::kKeyCountOffset, &keys, 1, &done) == isam::kOsOk && done == 1;
  os.Close(h);
  if (!got_keys || keys > isam::kMaxKeys) return false;  // the open refuses it
  std::uint16_t slots = 0;
  if (isam::ClassifyDialog(length, head, isam::SlotWidth(keys), isam::AreaSlots::kSeveral,
                           &slots) != isam::DialogClass::kArea)
    return false;
  *why = "its dialog file holds a coordination area of " + std::to_string(slots) +
         " slots (workstations may be using it in net mode)";
  return true;
}

// ---- exec --------------------------------------------------------------------

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Runs the operations of one exec session against an open fileblock. Each
// Do* returns the result line without its newline.
class ExecRunner {
 public:
  ExecRunner(isam::FileblockRef fb, bool net)
      : fb_(fb), reclen_(isam::RecordLength(fb)), net_(net) {}

  std::string Run(const std::string& line) {
    std::vector<std::string> w = Split(line);
    if (w.empty()) return "";
    const std::string& op = w[0];
    if (op == "find" && (w.size() == 2 || w.size() == 3)) return DoFind(w);
    if ((op == "add" || op == "del") && (w.size() == 3 || w.size() == 4)) return DoKeyChange(w);
    if (op == "write" && w.size() == 3) return DoWrite(w);
    if (op == "read" && w.size() == 2) return DoRead(w);
    if (op == "flush" && w.size() == 1) return DoFlush();
    if (op == "new" && w.size() == 1) return DoNew();
    if (op == "free" && w.size() == 2) return DoFree(w);
    if (op == "lock" && w.size() == 1) return DoLock(true);
    if (op == "unlock" && w.size() == 1) return DoLock(false);
    return kErrUsage;
  }

 private:
  static constexpr const char* kErrUsage = "err usage";

  static std::string Status() {
    return isam::EngineOk ? std::string("ok") : "err " + std::to_string(isam::EngineError);
  }

  static std::optional<std::uint16_t> KeyNumber(const std::string& s) {
    auto k = Number(s, 0, 65535);
    if (!k) return std::nullopt;
    return static_cast<std::uint16_t>(*k);
  }

  static std::optional<std::int32_t> RecordNumber(const std::string& s) {
    auto r = Number(s, 0, 0x7FFFFFFF);
    if (!r) return std::nullopt;
    return static_cast<std::int32_t>(*r);
  }

  std::string DoFind(const std::vector<std::string>& w) {
    auto k = KeyNumber(w[1]);
    auto key = Unhex(w.size() == 3 ? w[2] : "");
    if (!k || !key) return kErrUsage;
    std::int32_t rec = 0;
    isam::FindKey(fb_, *k, rec, *key);
    if (!isam::EngineOk) return Status();
    return "ok " + std::to_string(rec);
  }

  std::string DoKeyChange(const std::vector<std::string>& w) {
    auto k = KeyNumber(w[1]);
    auto rec = RecordNumber(w[2]);
    auto key = Unhex(w.size() == 4 ? w[3] : "");
    if (!k || !rec || !key) return kErrUsage;
    return Locked(std::nullopt, [&] {
      if (w[0] == "add") isam::AddKey(fb_, *k, *rec, *key);
      else isam::DeleteKey(fb_, *k, *rec, *key);
      return Status();
    });
  }

  std::string DoWrite(const std::vector<std::string>& w) {
    auto rec = RecordNumber(w[1]);
    auto data = Unhex(w[2]);
    if (!rec || !data || data->size() != static_cast<std::size_t>(reclen_)) return kErrUsage;
    return Locked(*rec, [&] {
      isam::WriteRecord(fb_, *rec, data->data());
      return Status();
    });
  }

  std::string DoRead(const std::vector<std::string>& w) {
    auto rec = RecordNumber(w[1]);
    if (!rec) return kErrUsage;
    std::string buf(static_cast<std::size_t>(reclen_), '\0');
    isam::ReadRecord(fb_, *rec, buf.data());
    if (!isam::EngineOk) return Status();
    return "ok " + Hex(buf.data(), buf.size());
  }

  std::string DoNew() {
    return Locked(std::nullopt, [&] {
      std::int32_t rec = 0;
      isam::NewRecord(fb_, rec);
      if (!isam::EngineOk) return Status();
      return "ok " + std::to_string(rec);
    });
  }

  std::string DoFree(const std::vector<std::string>& w) {
    auto rec = RecordNumber(w[1]);
    if (!rec) return kErrUsage;
    return Locked(std::nullopt, [&] {
      isam::FreeRecord(fb_, *rec);
      return Status();
    });
  }

  std::string DoFlush() {
    isam::FlushFileblock(fb_);
    return Status();
  }

  std::string DoLock(bool lock) {
    if (lock) {
      isam::LockFileblock(fb_);
      held_ = isam::EngineOk || held_;
    } else {
      isam::UnlockFileblock(fb_);
      if (isam::EngineOk) held_ = false;
    }
    return Status();
  }

  // In net mode a change runs under the fileblock lock (and a record write
  // under its record's lock too), taken for the one operation unless a
  // "lock" line holds it already; releasing it publishes the change.
  template <typename Op>
  std::string Locked(std::optional<std::int32_t> record, Op op) {
    if (!net_) return op();
    if (record) {
      isam::LockRecord(fb_, *record);
      if (!isam::EngineOk) return Status();
    }
    std::string result;
    bool took = false;
    if (!held_) {
      isam::LockFileblock(fb_);
      took = isam::EngineOk;
      if (!took) result = Status();
    }
    if (result.empty()) result = op();
    const bool done = result.rfind("ok", 0) == 0;
    if (took) {
      isam::UnlockFileblock(fb_);
      if (!isam::EngineOk && done) result = Status();
    }
    if (record) {
      isam::UnlockRecord(fb_, *record);
      if (!isam::EngineOk && done) result = Status();
    }
    return result;
  }

  isam::FileblockRef fb_;
  std::int32_t reclen_;
  bool net_;
  bool held_ = false;  // a "lock" line holds the fileblock lock
};

int CmdExec(const std::vector<std::string>& all) {
  bool net = false, save = false;
  std::vector<std::string> args;
  for (const std::string& a : all) {
    if (a == "--net") net = true;
    else if (a == "--save") save = true;
    else args.push_back(a);
  }
  if (args.size() != 1) return Usage("exec needs exactly one NAME");
  std::string bare = Session::EnterFolder(args[0]);
  if (bare.empty()) return kExitCannot;
  if (std::string why; !net && DialogInUse(bare, &why)) {
    std::cerr << "isamtool: refusing to change " << bare << ": " << why
              << "; use exec --net\n";
    return kExitCannot;
  }
  OpenMode mode;
  mode.options = {.save_mode = save, .net = net};
  mode.engine_net_type = net ? isam::kNetMode : isam::kSingleUser;
  Session s;
  if (!s.Open(bare, mode)) return kExitCannot;
  ExecRunner runner(s.fb(), net);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string result = runner.Run(line);
    if (result.empty()) continue;
    std::cout << result << '\n' << std::flush;  // the caller follows progress
  }
  return s.Close() ? kExitOk : kExitProblems;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  isam::UseUtf8Console();
  const std::vector<std::string> all = isam::ProgramArguments(argc, argv);
  if (all.size() < 2) return Usage("");
  std::string cmd = all[1];
  std::vector<std::string> args(all.begin() + 2, all.end());
  if (cmd == "create") return CmdCreate(args);
  if (cmd == "check") return CmdCheck(args);
  if (cmd == "stat") return CmdStat(args);
  if (cmd == "keys") return CmdKeys(args);
  if (cmd == "dump") return CmdDump(args);
  if (cmd == "exec") return CmdExec(args);
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::cout << kUsage;
    return kExitOk;
  }
  return Usage("unknown command " + cmd);
}
