// chgmst-cli: the program's start-up, imports and close sequence without a
// display, for scripts and servers. Messages go to stderr in UTF-8; the
// summary goes to stdout.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/myfiler.h"
#include "app/before_run.h"
#include "app/company_check.h"
#include "app/dry_run.h"
#include "app/field_changes.h"
#include "app/preview_table.h"
#include "app/undo_file.h"
#include "app/undo_run.h"
#include "app/demo.h"
#include "app/output_file.h"
#include "app/program.h"
#include "app/run_report.h"
#include "app/run_watch.h"
#include "config/myconfig.h"
#include "base/os.h"
#include "base/os_count.h"
#include "ui/console_ui.h"
#include "base/cp874.h"
#include "ui/dialogs.h"
#include "ui/program_end.h"

namespace {

// Printed as the whole output of --version.
const char kVersion[] = "chgmst-cli 2.00";

// Printed after every usage error, and at the head of --help.
const char kUsage[] =
    "Usage:\n"
    "  chgmst-cli --company DIR [--ic FILE] [--ar FILE]\n"
    "             [--delimiter comma|pipe|semicolon|tab] [--report FILE]\n"
    "             [--encoding auto|cp874|utf-8|utf-16le|utf-16be] [--no-quotes]\n"
    "             [--accept-name-mismatch] [--restore-leftovers] [--lock-retries N]\n"
    "             [--progress | --no-progress] [--file-calls]\n"
    "             [--dry-run] [--changes FILE]\n"
    "  chgmst-cli --company DIR --undo FILE [--dry-run] [--changes FILE]\n"
    "  chgmst-cli --company DIR --check\n"
    "  chgmst-cli --company DIR --rebuild[=NAME,...]\n"
    "  chgmst-cli --create-demo DIR\n"
    "  chgmst-cli --hash-code\n"
    "  chgmst-cli --help | --version\n";

// Printed only with --help, after kUsage.
const char kHelp[] =
    "\n"
    "Changes product (IC) and customer (AR) master records of the company in\n"
    "DIR from delimited text files, as the main window's Start does: the same\n"
    "start-up checks, the same imports (IC first), the same close sequence.\n"
    "\n"
    "  --company DIR        the company data directory\n"
    "  --ic FILE            lines: product code, vendor code, vendor's product\n"
    "                       code, sale prices A, B and C\n"
    "  --ar FILE            lines: customer code, customer type, salesperson code\n"
    "  --delimiter D        comma (default), pipe, semicolon or tab\n"
    "  --report FILE        line number and reason of every line not changed,\n"
    "                       or changed otherwise than written; written beside\n"
    "                       under another name and put in place at the end;\n"
    "                       never an import file, a file in the company folder\n"
    "                       or a symbolic link\n"
    "  --encoding E         the import files' text: auto (default: a byte-order\n"
    "                       mark decides, else UTF-8 when the file is valid\n"
    "                       UTF-8 and its characters all exist in code page\n"
    "                       874 or it holds Thai, else code page 874), cp874,\n"
    "                       utf-8, utf-16le or utf-16be\n"
    "  --no-quotes          a double quote is an ordinary character (by default\n"
    "                       a field that starts with one may hold the delimiter,\n"
    "                       and a doubled quote in it stands for one)\n"
    "  --dry-run            run everything, start-up checks included, and write\n"
    "                       nothing: a table of what each line would change\n"
    "                       (field, old and new value) or why it changes\n"
    "                       nothing, what the start-up would write or meets,\n"
    "                       and the counts the real run would give\n"
    "  --changes FILE       every field changed (with --dry-run: that would be),\n"
    "                       one line each in UTF-8: ic|ar TAB line TAB code TAB\n"
    "                       record TAB field TAB old TAB new; written as --report\n"
    "  --undo FILE          take back the run that wrote the undo FILE (a run\n"
    "                       that changes records writes one into CHGMSTUNDO in\n"
    "                       the company folder and names it): every record that\n"
    "                       still holds what the run wrote gets its earlier\n"
    "                       values back; a record changed since is left alone\n"
    "                       and listed\n"
    "  --accept-name-mismatch  go on when the IC and AR company names differ\n"
    "  --restore-leftovers  put back the files an interrupted repair left\n"
    "                       (.SAV, .IX~) in place of the data files\n"
    "  --file-calls         also print the file calls of each import (reads,\n"
    "                       writes, locks, ...) and their number per line: on a\n"
    "                       network drive each one is a round trip to the server;\n"
    "                       and how the lines shared the file's lock\n"
    "  --lock-retries N     how often to go on trying when data stays locked by\n"
    "                       another workstation, also while the files are opened\n"
    "                       (default 0: stop the run)\n"
    "  --progress           a progress line on stderr (the default when stderr\n"
    "                       is a terminal); --no-progress: none\n"
    "  --check              check every data file of the company without\n"
    "                       changing a byte: one line per problem (file, key,\n"
    "                       record, code, what is wrong); exit 0 when all agree\n"
    "  --rebuild[=NAME,...] rebuild the index of ICFILE01 or ARFILE01 from its\n"
    "                       records (default: every file the check finds\n"
    "                       damaged); nobody may use the company meanwhile.\n"
    "                       Other files need the suite's own repair\n"
    "  --create-demo DIR    write a demo company into DIR (a new or empty\n"
    "                       folder), with sample import files and a company\n"
    "                       list naming it\n"
    "  --hash-code          print the ACCESSCODEHASH= line that makes a new secure\n"
    "                       code the one to type (asked twice without echo on a\n"
    "                       terminal, else taken from CHGMST_CODE); put the line\n"
    "                       in ZQACC.INI\n"
    "\n"
    "A wait for data locked by another workstation is told on stderr at once:\n"
    "which file, and since when.\n"
    "\n"
    "Every other question is answered No. Relative file names are taken from\n"
    "the directory the command is started in.\n"
    "\n"
    "The secure code is taken from the environment variable CHGMST_CODE or,\n"
    "on a terminal, asked for without echo; never from the command line. A\n"
    "wrong code holds the program up for a second.\n"
    "\n"
    "Exit codes:\n"
    "   0  completed\n"
    "   1  unexpected internal error\n"
    "   2  bad usage\n"
    "   3  secure code wrong or missing\n"
    "  10  the company directory cannot be entered\n"
    "  11  the suite's lock file (scpbat32.dat) is held by another program\n"
    "  12  ICINFO.DAT or ARINFO.DAT missing\n"
    "  13  data of a different version of the suite\n"
    "  14  the ISAM engine could not start\n"
    "  15  a data file can be neither opened nor created\n"
    "  16  leftover repair files were not put back\n"
    "  17  the IC and AR company names differ\n"
    "  18  the IC and AR period start dates differ or are not set\n"
    "  19  input/output error on an info or table file at start-up\n"
    "  20  the run was stopped (data locked by another workstation, or a\n"
    "      change that failed and could not be undone)\n"
    "  21  input/output error while an import file was read\n"
    "  22  input/output error while the files were closed\n"
    "  23  interrupted by a signal (Ctrl+C, SIGTERM, SIGHUP): the line in\n"
    "      hand was finished and the files closed (a second signal ends at once)\n"
    "  24  --check found problems\n"
    "  25  --rebuild was refused or failed\n"
    "  26  the disk is full\n"
    "  27  the file system is read-only\n"
    "  28  access to a file is denied\n"
    "  29  a folder stands where a file is expected\n"
    "  30  an import file given cannot be read (missing, a folder, no\n"
    "      permission); checked before anything is changed\n"
    "  31  completed, but some lines failed to change (see the summary and\n"
    "      --report)\n"
    "  32  --undo left records alone that were changed since the run\n"
    "  33  --undo refused the undo file (damaged, or another company's); nothing\n"
    "      was changed\n";

// Filled once by ParseArgs. An empty string means the option was not given, and Run relies on that
// throughout.
struct Options {
  std::string company;
  std::string ic;
  std::string ar;
  std::string report;
  std::string create_demo;
  // The default delimiter is a comma. Only the four names --delimiter accepts can change it.
  char delimiter = ',';
  // Starts from TextOptions' defaults. --encoding sets the encoding, and --no-quotes turns quoted
  // fields off.
  app::TextOptions text;
  bool accept_name_mismatch = false;
  bool restore_leftovers = false;
  bool hash_code = false;
  bool file_calls = false;
  // The number of lock-conflict questions to be answered Yes. With 0 the first conflict stops the
  // run.
  int lock_retries = 0;
  // The last of --progress and --no-progress given wins. Run resolves the value -1.
  int progress = -1;  // -1: when stderr is a terminal
  bool check = false;
  bool rebuild = false;
  bool dry_run = false;
  std::string changes;
  std::string undo;
  // Each name has already been normalised by CompanyFileblockName.
  std::vector<std::string> rebuild_names;  // empty: what the check finds
};

// Progress and lock waits on stderr. On a terminal the progress line is
// rewritten in place; elsewhere (--progress into a log) a line now and then.
class CliWatch : public app::RunWatch {
 public:
  // terminal decides how progress is drawn. show_progress decides whether it is drawn at all.
  CliWatch(bool show_progress, bool terminal)
      : show_progress_(show_progress), terminal_(terminal) {}

  // With progress off, nothing is printed, including the final line.
  void Progress(const app::RunProgress& p) override {
    if (!show_progress_) return;
    const std::string line = app::ProgressLine(p);
    if (terminal_) {
      // The carriage return rewrites the line in place, and ESC [ K erases what a longer previous
      // line left to the right.
      std::fprintf(stderr, "\r%s\033[K", line.c_str());
      // Records whether the cursor still stands at the end of an unfinished progress line, so that
      // BreakLine knows a newline is owed.
      line_open_ = !p.finished;
      if (p.finished) std::fprintf(stderr, "\n");
    } else {
      const std::uint64_t now = p.elapsed_ms;
      // When logging, the first report (no lines done yet) and the final one are always printed;
      // in between, at most one line per five seconds. For example, a line printed at 1200 ms sets
      // the next to 6200 ms, so a report at 4000 ms is skipped and one at 6300 ms is printed.
      if (!p.finished && p.lines_done > 0 && now < next_log_ms_) return;
      next_log_ms_ = now + kLogIntervalMs;
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
  }

  // Prints one of three messages: the end of a wait, the first attempt of a wait, or a reminder.
  // Attempts in between stay silent.
  void LockWait(const filer::LockWait& w) override {
    const std::string file = app::LockedFileName(w);
    const std::string waited = app::FormatDuration(w.waited_ms);
    if (w.state == filer::LockWait::kEnded) {
      BreakLine();
      std::fprintf(stderr, w.acquired ? "chgmst-cli: %s is free again, after %s\n"
                                      : "chgmst-cli: stopped waiting for %s, after %s\n",
                   file.c_str(), waited.c_str());
      // The reminder clock is reset, so that the next wait starts fresh.
      reminded_ms_ = 0;
    } else if (w.attempts == 1) {
      BreakLine();
      std::fprintf(stderr,
                   "chgmst-cli: waiting for %s, locked by another workstation since %s "
                   "(status %d); asking after %d attempts\n",
                   file.c_str(), app::ClockTimeAgo(w.waited_ms).c_str(), w.status,
                   filer::kLockAttemptsBeforeQuestion);
      reminded_ms_ = w.waited_ms;
    } else if (w.waited_ms >= reminded_ms_ + kRemindMs) {
      BreakLine();
      std::fprintf(stderr, "chgmst-cli: still waiting for %s (%s)\n", file.c_str(),
                   waited.c_str());
      reminded_ms_ = w.waited_ms;
    }
    std::fflush(stderr);
  }

  // Ends a progress line left open, so that a message starts on a line of
  // its own.
  void BreakLine() {
    // Nothing is printed when no progress line is open, as is always the case in log mode, so
    // messages get no stray blank lines.
    if (!line_open_) return;
    std::fprintf(stderr, "\n");
    line_open_ = false;
  }

 private:
  static constexpr std::uint64_t kLogIntervalMs = 5000;
  static constexpr std::uint64_t kRemindMs = 30000;
  bool show_progress_;
  bool terminal_;
  bool line_open_ = false;
  // Starts at zero, so the first progress report in log mode is always printed.
  std::uint64_t next_log_ms_ = 0;
  std::uint64_t reminded_ms_ = 0;
};

// The console backend: a progress line left open is ended before a message
// or a question, so that it starts on a line of its own.
class CliBackend : public ui::ConsoleBackend {
 public:
  // The watch is borrowed, not owned. In Run it is declared before the backend and so outlives it.
  explicit CliBackend(CliWatch* watch) : watch_(watch) {}
  void DisplayMessage(int kind, const std::string& text) override {
    watch_->BreakLine();
    ui::ConsoleBackend::DisplayMessage(kind, text);
  }
  bool AskForYesNo(int kind, ui::QuestionId id, const std::string& question) override {
    watch_->BreakLine();
    return ui::ConsoleBackend::AskForYesNo(kind, id, question);
  }

 private:
  CliWatch* watch_;
};

// Resolves a relative name against the folder the command started in. This has to happen before
// EnterCompany or StartCompany can change the current directory.
std::string Absolute(const std::string& path, const std::string& base) {
  return app::FromFolder(path, base);
}

// The whole text must be a decimal number from 0 to 1000000. "", "12x" and "-1" fail, and so does
// a value too large for strtol, which exceeds the limit.
bool ParseInt(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

// Never returns. The value lambda and the checks in ParseArgs rely on that.
[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "chgmst-cli: %s\n%s", problem.c_str(), kUsage);
  std::exit(app::kExitUsage);
}

// argv[0] is skipped. Options may come in any order, and a repeated option overwrites the earlier
// value.
Options ParseArgs(const std::vector<std::string>& argv) {
  Options o;
  bool have_company = false;
  const int argc = static_cast<int>(argv.size());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[static_cast<std::size_t>(i)];
    // Consumes the next argument as this option's value and advances i past it. For example,
    // "--company" as the last argument ends with "--company needs a value".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[static_cast<std::size_t>(++i)];
    };
    // Help goes to stdout and ends the program at once, whatever else is on the line.
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      std::exit(0);
    } else if (arg == "--version") {
      std::printf("%s\n", kVersion);
      std::exit(0);
    } else if (arg == "--company") {
      o.company = value();
      have_company = true;
    } else if (arg == "--ic") {
      o.ic = value();
    } else if (arg == "--ar") {
      o.ar = value();
    } else if (arg == "--report") {
      o.report = value();
    } else if (arg == "--create-demo") {
      o.create_demo = value();
    } else if (arg == "--hash-code") {
      o.hash_code = true;
    } else if (arg == "--delimiter") {
      const std::string d = value();
      if (d == "comma") o.delimiter = ',';
      else if (d == "pipe") o.delimiter = '|';
      else if (d == "semicolon") o.delimiter = ';';
      else if (d == "tab") o.delimiter = '\t';
      else Usage("unknown delimiter '" + d + "'");
    } else if (arg == "--encoding") {
      const std::string e = value();
      if (!app::EncodingFromKey(e, o.text.encoding)) Usage("unknown encoding '" + e + "'");
    } else if (arg == "--file-calls") {
      o.file_calls = true;
    } else if (arg == "--no-quotes") {
      o.text.quotes = false;
    } else if (arg == "--accept-name-mismatch") {
      o.accept_name_mismatch = true;
    } else if (arg == "--restore-leftovers") {
      o.restore_leftovers = true;
    } else if (arg == "--progress") {
      o.progress = 1;
    } else if (arg == "--no-progress") {
      o.progress = 0;
    } else if (arg == "--lock-retries") {
      if (!ParseInt(value().c_str(), o.lock_retries)) Usage("--lock-retries needs a number");
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--dry-run") {
      o.dry_run = true;
    } else if (arg == "--changes") {
      o.changes = value();
    } else if (arg == "--undo") {
      o.undo = value();
      // An empty name is refused here because an empty undo means "no undo" everywhere later.
      if (o.undo.empty()) Usage("--undo needs an undo file");
    } else if (arg == "--rebuild" || arg.rfind("--rebuild=", 0) == 0) {
      o.rebuild = true;
      if (arg != "--rebuild") {
        std::string list = arg.substr(std::strlen("--rebuild="));
        // Visits every comma-separated piece, including an empty one after a trailing comma, and
        // each piece must name a company data file. For example, "A,B" (size 3) checks "A", then
        // "B" with at = 2, and the loop ends at at = 4.
        for (std::size_t at = 0; at <= list.size();) {
          const std::size_t comma = std::min(list.find(',', at), list.size());
          const std::string name = app::CompanyFileblockName(list.substr(at, comma - at));
          if (name.empty()) Usage("--rebuild: '" + list.substr(at, comma - at) +
                                  "' is not a data file of the company");
          o.rebuild_names.push_back(name);
          at = comma + 1;
        }
      }
    } else if (arg == "--code" || arg.rfind("--code=", 0) == 0) {
      // Refuses the code on the command line in either spelling, before anything else is checked.
      Usage("the secure code is never taken from the command line; set CHGMST_CODE");
    } else {
      Usage("unknown argument '" + arg + "'");
    }
  }
  if (o.hash_code) {
    // argc == 2 means the program name and --hash-code alone.
    if (argc != 2) Usage("--hash-code takes no other arguments");
    return o;
  }
  if (!o.create_demo.empty()) {
    // Only --company, --ic and --ar are refused beside --create-demo.
    if (have_company || !o.ic.empty() || !o.ar.empty())
      Usage("--create-demo takes no other arguments");
    return o;
  }
  // An empty --company value counts as missing.
  if (!have_company || o.company.empty()) Usage("--company DIR is required");
  // --check and --rebuild run without a code and must not be combined with each other or with
  // import options.
  if (o.check && o.rebuild) Usage("--check and --rebuild are separate runs");
  if ((o.check || o.rebuild) && (!o.ic.empty() || !o.ar.empty() || !o.report.empty() ||
                                 o.dry_run || !o.changes.empty() || !o.undo.empty()))
    Usage(std::string(o.check ? "--check" : "--rebuild") + " takes no import files");
  // --dry-run and --changes remain allowed with --undo.
  if (!o.undo.empty() && (!o.ic.empty() || !o.ar.empty() || !o.report.empty()))
    Usage("--undo takes no import files and no --report");
  return o;
}

// One line from the terminal without echo; nullopt when stdin is not one.
std::optional<std::string> ReadHidden(const char* prompt) {
  // Not on a terminal, no prompt is shown and nullopt tells the caller to look elsewhere. The
  // prompt goes to stderr, so stdout carries only results.
  if (!isam::StdinIsTerminal()) return std::nullopt;
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  std::optional<std::string> line = isam::ReadLineWithoutEcho();
  // Echo is off while typing, so the newline ends the prompt line.
  std::fprintf(stderr, "\n");
  return line;
}

// The code from CHGMST_CODE, or from the terminal without echo.
std::optional<std::string> ReadAccessCode() {
  // The environment variable wins over the terminal.
  if (auto env = isam::CurrentOs().GetEnv("CHGMST_CODE")) return env;
  return ReadHidden("Secure Code: ");
}

// Codes are compared as the window compares them: as code page 874 bytes.
std::string CodeBytes(const std::string& utf8) { return ui::Utf8ToCp874(utf8); }

// --hash-code: the ACCESSCODEHASH= line for a new code, on stdout.
int HashCodeCommand() {
  std::optional<std::string> code;
  // On a terminal the code is asked for twice. A mismatch, or end of input on either prompt, ends
  // with the access-code exit.
  if (isam::StdinIsTerminal()) {
    code = ReadHidden("New secure code: ");
    const std::optional<std::string> again = ReadHidden("The same code again: ");
    if (!code || !again || *code != *again) {
      std::fprintf(stderr, "chgmst-cli: the two codes typed differ\n");
      return app::kExitAccessCode;
    }
  } else if (auto env = isam::CurrentOs().GetEnv("CHGMST_CODE")) {
    code = env;
  } else {
    std::fprintf(stderr, "chgmst-cli: no code: run on a terminal or set CHGMST_CODE\n");
    return app::kExitAccessCode;
  }
  // An empty code is refused.
  if (code->empty()) {
    std::fprintf(stderr, "chgmst-cli: the code is empty\n");
    return app::kExitAccessCode;
  }
  const std::string bytes = CodeBytes(*code);
  // Round trip through code page 874: a character the code page lacks would not come back the
  // same, and the stored hash could then never be typed.
  if (ui::Cp874ToUtf8(bytes) != *code) {
    std::fprintf(stderr, "chgmst-cli: the code holds characters the Thai code page cannot hold\n");
    return app::kExitAccessCode;
  }
  // An empty result means hashing failed.
  const std::string stored = config::MakeAccessCodeHash(bytes);
  if (stored.empty()) {
    std::fprintf(stderr, "chgmst-cli: the system's random source or hashing failed\n");
    return app::kExitInternalError;
  }
  // Only this line goes to stdout, so it can be redirected into ZQACC.INI while messages stay on
  // stderr.
  std::printf("ACCESSCODEHASH=%s\n", stored.c_str());
  return app::kExitCompleted;
}

// The access code against the configuration read so far; a wrong one waits.
bool AccessCodeAccepted(const std::string& code, const char* wrong_text) {
  // On failure, a stored value that is not a valid hash is reported separately from a wrong code.
  if (config::TryAccessCode(code)) return true;
  if (!config::AccessCodeConfigured()) {
    std::fprintf(stderr,
                 "chgmst-cli: ACCESSCODEHASH= in ZQACC.INI is not a valid stored code; "
                 "no code is accepted\n");
  } else {
    std::fprintf(stderr, "chgmst-cli: %s\n", wrong_text);
  }
  return false;
}

// Lines not changed, one per line: file, line number, reason, code.
class Report {
 public:
  // Empty text, or why the target is refused.
  std::string Open(const std::string& path, const app::OutputGuard& guard) {
    // With no path there is no file, and Sink then returns no sink at all.
    if (path.empty()) return std::string();
    return file_.Open(path, guard);
  }
  // Puts the report in place; false (with the reason) when that failed.
  bool Close(std::string* why) {
    // A report never opened has nothing to put in place and counts as success.
    if (!file_.is_open()) return true;
    *why = file_.Commit();
    return why->empty();
  }
  app::LineSink Sink(app::ImportKind kind) {
    if (!file_.is_open()) return nullptr;
    return [this, kind](const app::LineResult& r) {
      const std::string line = app::ReportLine(kind, r);
      // ReportLine returns empty text for lines with nothing to report, and those lines write
      // nothing.
      if (!line.empty()) file_.Write(line);
    };
  }

 private:
  app::OutputFile file_;
};

// --changes: one line per field changed.
class ChangesFile {
 public:
  // Same handling as the report: no path means no file.
  std::string Open(const std::string& path, const app::OutputGuard& guard) {
    if (path.empty()) return std::string();
    return file_.Open(path, guard);
  }
  bool Close(std::string* why) {
    if (!file_.is_open()) return true;
    *why = file_.Commit();
    return why->empty();
  }
  void Line(app::RecordFile which, const app::LineResult& r) {
    // Only changed lines are written, one output line per field change.
    if (!file_.is_open() || r.outcome != app::LineOutcome::kChanged) return;
    for (const app::FieldChange& c : r.changes)
      file_.Write(app::ChangesLine(which, r.line, r.code, r.record, c));
  }
  void Undo(const app::UndoLine& u) {
    // Only restored entries are written, again one output line per field.
    if (!file_.is_open() || u.outcome != app::UndoOutcome::kRestored) return;
    for (const app::FieldChange& c : u.changes)
      file_.Write(app::ChangesLine(u.file, u.entry, u.code, u.record, c));
  }

 private:
  app::OutputFile file_;
};

// Both sinks of a line: the report and the list of changes, and the
// preview's table.
app::LineSink LineSinks(app::LineSink report, ChangesFile& changes, app::PreviewTable* table,
                        app::RecordFile which) {
  // The report sink may be null. The changes file is always called and skips writing when closed.
  // The table is given only for a dry run.
  return [report, &changes, table, which](const app::LineResult& r) {
    if (report) report(r);
    changes.Line(which, r);
    if (table != nullptr) table->AddLine(which, r);
  };
}

void PrintNotes(const app::DryRunSession& dry) {
  // Without notes, the dry run says that the real start-up would write nothing.
  if (dry.notes().empty()) {
    std::printf("dry run: nothing written; the real run's start-up would write nothing\n");
    return;
  }
  std::printf("dry run: nothing written; the real run's start-up would do or meet:\n");
  for (const app::DryRunNote& n : dry.notes())
    std::printf("  %s: %s\n", ui::Cp874ToUtf8(n.file).c_str(), n.text.c_str());
}

// A write the dry run had to refuse is a fault of the program: said, and
// the run does not count as a clean preview.
bool DryRunWasClean(const app::DryRunSession& dry) {
  // Any write the dry run refused makes the run unclean. The count and each refusal go to stderr.
  if (dry.refused_writes() == 0) return true;
  std::fprintf(stderr, "chgmst-cli: the dry run tried to write in the company folder (%ld times);"
               " nothing was written\n", dry.refused_writes());
  for (const std::string& r : dry.refused()) std::fprintf(stderr, "  refused: %s\n", r.c_str());
  return false;
}

// The cases are checked in order: no file given, not run because an earlier stop prevented it
// (only AR), file not opened, then the statistics rows.
void PrintStats(const char* which, const std::string& file, const app::ImportStats& s,
                bool ran, bool file_calls) {
  if (file.empty()) {
    std::printf("%s: no file given\n", which);
    return;
  }
  if (!ran) {
    std::printf("%s: %s not imported, the run had stopped\n", which, file.c_str());
    return;
  }
  if (!s.opened) {
    std::printf("%s: %s could not be opened\n", which, file.c_str());
    return;
  }
  std::printf("%s: %s\n", which, file.c_str());
  // The rows the window's summary shows too.
  for (const app::StatsRow& row : app::StatsRows(s)) {
    if (row.value.empty()) {
      std::printf("  %s\n", row.label.c_str());
    } else if (row.label == "read error") {
      std::printf("  %s: %s\n", row.label.c_str(), row.value.c_str());
    } else {
      // Labels are padded to 24 columns. A longer label gets two spaces after it; for example, a
      // 30-character label gets width 32.
      const int width = row.label.size() < 24 ? 24 : static_cast<int>(row.label.size()) + 2;
      std::printf("  %-*s%s\n", width, row.label.c_str(), row.value.c_str());
    }
  }
  if (file_calls) {
    std::printf("  file calls              %s\n", s.file_calls.Describe().c_str());
    // The per-line average is printed only when lines were read, which avoids dividing by zero.
    // For example, 250 calls over 100 lines gives 2.50.
    if (s.read > 0) {
      std::printf("  file calls per line     %.2f\n",
                  static_cast<double>(s.file_calls.Total()) / static_cast<double>(s.read));
    }
    std::printf("  holds of the lock       %ld, %ld while others had the file open, %ld pauses,\n"
                "                          the longest %ld ms\n",
                s.holds, s.shared_holds, s.hold_pauses, s.longest_hold_ms);
  }
}

// "-" for what a problem line does not name.
std::string Field(long value) { return value == 0 ? "-" : std::to_string(value); }

void PrintProblem(const app::CheckProblem& p) {
  // Five tab-separated columns. A zero key or record and an empty code each print as "-".
  std::printf("%s\t%s\t%s\t%s\t%s\n", p.fileblock.c_str(), Field(p.key).c_str(),
              Field(p.record).c_str(), p.code.empty() ? "-" : ui::Cp874ToUtf8(p.code).c_str(),
              ui::Cp874ToUtf8(p.text).c_str());
}

bool EnterCompany(const std::string& company) {
  // The company becomes the process's current directory. Every relative name must be resolved with
  // Absolute before this call.
  if (isam::CurrentOs().SetCurrentDirectory(company) == isam::kOsOk) return true;
  std::fprintf(stderr, "chgmst-cli: cannot enter the company directory %s\n", company.c_str());
  return false;
}

// --check: every problem, one line each, then a summary line.
int RunCheck(const std::string& company) {
  // Needs no secure code. It reports problems but changes nothing.
  if (!EnterCompany(company)) return app::kExitNoDirectory;
  const app::CompanyCheck check = app::CheckCompany();
  std::vector<std::string> bad;
  std::size_t problems = 0;
  for (const app::FileblockCheck& f : check.files) {
    for (const app::CheckProblem& p : f.problems) PrintProblem(p);
    problems += f.problems.size();
    // Unsound files are collected for the summary and the advice lines.
    if (!f.sound()) bad.push_back(f.name);
    if (!f.present)
      std::fprintf(stderr, "chgmst-cli: %s is not there (the program creates it empty)\n",
                   f.name.c_str());
  }
  if (bad.empty()) {
    std::printf("checked %zu data files: all agree\n", check.files.size());
    return app::kExitCompleted;
  }
  std::string names;
  // Joins the names with ", ".
  for (const std::string& n : bad) names += (names.empty() ? "" : ", ") + n;
  std::printf("checked %zu data files: %zu problems in %s\n", check.files.size(), problems,
              names.c_str());
  for (const std::string& n : bad) {
    // Files with key builders get a ready-made --rebuild command. All others are sent to the
    // suite's own repair.
    std::printf("%s\tadvice: %s\n", n.c_str(),
                app::CanRebuild(n) ? ("chgmst-cli --company \"" + company + "\" --rebuild=" + n).c_str()
                                   : "use the suite's own repair of data files");
  }
  return app::kExitCheckProblems;
}

// --rebuild: the named files, or every one the check finds damaged.
int RunRebuild(const Options& o, const std::string& company) {
  if (!EnterCompany(company)) return app::kExitNoDirectory;
  // Explicit names skip the check. Without names, the targets are only the files NeedsRebuild
  // selects.
  std::vector<std::string> targets = o.rebuild_names;
  if (targets.empty()) {
    const app::CompanyCheck check = app::CheckCompany();
    for (const app::FileblockCheck& f : check.files) {
      for (const app::CheckProblem& p : f.problems) PrintProblem(p);
      if (f.NeedsRebuild()) targets.push_back(f.name);
    }
    if (targets.empty()) {
      // The check can be unsound without any file needing a rebuild, namely when keys built by two
      // records are listed above.
      std::printf("nothing to rebuild: every data file agrees with its index%s\n",
                  check.sound() ? "" : " (keys that two records build are listed above)");
      return app::kExitCompleted;
    }
  }
  bool failed = false;
  for (const std::string& name : targets) {
    // A file without key builders counts as a failure, but the remaining files are still rebuilt.
    if (!app::CanRebuild(name)) {
      std::printf("%s\tnot rebuilt: the program has no key builders for it; use the suite's "
                  "own repair of data files\n", name.c_str());
      failed = true;
      continue;
    }
    const app::RebuildOutcome r = app::RebuildCompanyFileblock(name);
    if (!r.rebuilt) {
      std::printf("%s\tnot rebuilt: %s\n", name.c_str(), ui::Cp874ToUtf8(r.problem).c_str());
      failed = true;
      continue;
    }
    std::printf("%s\trebuilt: %d records in use", name.c_str(), r.records);
    // The free count is mentioned only when the rebuild changed it.
    if (r.free_count_was != r.free_count_now)
      std::printf(", free count corrected from %d to %d", r.free_count_was, r.free_count_now);
    std::printf("\n");
    // Duplicates are listed but do not count as a failure.
    for (const app::CheckProblem& p : r.duplicates) PrintProblem(p);
    // The new index is read back as a check reads it.
    const app::FileblockCheck after = app::CheckCompanyFileblock(name, 0);
    for (const app::CheckProblem& p : after.problems) {
      if (p.duplicate) continue;
      PrintProblem(p);
      failed = true;
    }
  }
  return failed ? app::kExitRebuildFailed : app::kExitCompleted;
}

// --undo: the entries taken back (or, with --dry-run, that would be), the
// records left alone, the counts.
int UndoCommand(const app::UndoReader& reader, const std::string& undo_path,
                std::unique_ptr<app::DryRunSession> dry, ChangesFile& changes) {
  const app::UndoHeader& h = reader.header();
  app::PreviewTable table;
  app::UndoResult undo;
  try {
    // A dry run previews the undo; otherwise it is real. Every entry goes both to the changes file
    // and to the table.
    undo = app::RunUndo(reader, undo_path, dry ? app::RunMode::kPreview : app::RunMode::kReal,
                        [&](const app::UndoLine& u) {
                          changes.Undo(u);
                          table.AddUndoLine(u);
                        });
  } catch (const ui::ProgramEnd&) {
    // An engine ending marks the undo as stopped, and the close sequence below still runs once.
    undo.stopped = true;
  }
  // The files are closed before anything is printed, and the close result feeds the exit code.
  const bool closed = app::CloseSequence();
  bool clean = true;
  std::printf("undo of %s (%s run of %s; IC file %s, AR file %s)\n", undo_path.c_str(),
              h.kind.c_str(), h.time.c_str(), h.ic_file.empty() ? "-" : h.ic_file.c_str(),
              h.ar_file.empty() ? "-" : h.ar_file.c_str());
  // Reported when the undo file's run did not reach its end.
  if (!reader.complete())
    std::printf("  the run that wrote it did not reach its end: its last changes are there"
                " as far as they were made\n");
  if (dry) {
    // Cleanliness is judged after the close sequence. reset then ends the session only after
    // everything has been attempted.
    clean = DryRunWasClean(*dry);
    PrintNotes(*dry);
    std::fputs(table.Text("").c_str(), stdout);
    dry.reset();
  } else {
    // Only a real undo lists the records left alone, tab-separated in the same order as --changes.
    for (const app::UndoLine& u : undo.left_alone) {
      std::printf("%s\t%ld\t%s\t%d\tchanged since the run: left alone\n",
                  app::RecordFileTag(u.file), u.entry, ui::Cp874ToUtf8(u.code).c_str(),
                  u.record);
    }
  }
  std::string changes_problem;
  if (!changes.Close(&changes_problem))
    std::fprintf(stderr, "chgmst-cli: the list of changes could not be written: %s\n",
                 changes_problem.c_str());
  if (!undo.undo_file.empty()) std::printf("undo file: %s\n", undo.undo_file.c_str());
  // The wording follows the result's own preview flag.
  const char* restored = undo.preview ? "would be restored" : "restored";
  std::printf("  entries                 %ld\n", undo.entries);
  std::printf("  %-23s %ld\n", restored, undo.restored);
  std::printf("  already as before       %ld\n", undo.already);
  std::printf("  changed since, left alone  %ld\n", undo.changed_since);
  std::printf("  failed                  %ld\n", undo.failed);
  if (undo.stopped) std::printf("  stopped before the last entry\n");
  std::fflush(stdout);
  // The undo's exit code uses the close result. An unclean dry run turns only a completed exit
  // into an internal error.
  const int code = app::UndoExitCode(undo, closed);
  if (!clean && code == app::kExitCompleted) return app::kExitInternalError;
  return code;
}

int Run(const Options& o) {
  // Needs no company and no code.
  if (o.hash_code) return HashCodeCommand();
  // Captured before anything changes the current directory. Every relative name is resolved
  // against it.
  const std::string start = isam::CurrentOs().CurrentDirectory();
  // --create-demo and --check run without a secure code.
  if (!o.create_demo.empty()) return app::CreateDemoCommand(Absolute(o.create_demo, start));
  if (o.check) return RunCheck(Absolute(o.company, start));

  const std::string company = Absolute(o.company, start);
  const std::string report_path = Absolute(o.report, start);

  // The code is read before the signal handling, the backend and the engine start.
  const std::optional<std::string> code = ReadAccessCode();
  if (!code) {
    std::fprintf(stderr,
                 "chgmst-cli: no secure code: set CHGMST_CODE or run on a terminal\n");
    return app::kExitAccessCode;
  }

  // From here on Ctrl+C, SIGTERM and SIGHUP finish the line in hand and
  // close the files; during start-up they end it like a failed check.
  app::InstallSignalStop();

  const bool terminal = isam::StderrIsTerminal();
  // With neither flag given, progress follows whether stderr is a terminal.
  CliWatch watch(o.progress < 0 ? terminal : o.progress == 1, terminal);
  // The questions the flags answer, by their identifiers; every other one
  // is answered No.
  CliBackend backend(&watch);
  // Only these identified questions take the flags' answers.
  backend.SetAnswer(ui::QuestionId::kNamesDiffer, o.accept_name_mismatch);
  backend.SetAnswer(ui::QuestionId::kLeftoverFiles, o.restore_leftovers);
  int lock_retries_left = o.lock_retries;
  // Captured by reference, so each lock-conflict question uses up one retry. For example, N = 2
  // answers Yes, Yes, then No.
  backend.SetAnswer(ui::QuestionId::kLockConflict, [&lock_retries_left] {
    if (lock_retries_left <= 0) return false;
    --lock_retries_left;
    return true;
  });
  ui::Backend* previous = ui::SetBackend(&backend);
  // Restores the previous backend on every return below. It is declared after the backend, so it
  // runs before the backend is destroyed.
  struct RestoreBackend {
    ui::Backend* previous;
    ~RestoreBackend() { ui::SetBackend(previous); }
  } restore{previous};

  try {
    app::UnitStartup();
  } catch (const ui::ProgramEnd&) {
    // The only ending here: the suite's lock file is held.
    std::fprintf(stderr, "chgmst-cli: scpbat32.dat is in use by another program\n");
    return app::kExitLockFileHeld;
  }
  // A signal during the engine's start-up ends the program as interrupted.
  if (app::SignalStopRequested()) return app::kExitInterrupted;
  // Checked against the shared configuration before anything is opened, and
  // again when the company's configuration names another code.
  config::ReadConfiguration();
  // Compared as code page 874 bytes, as the window compares codes.
  const std::string code_bytes = CodeBytes(*code);
  if (!AccessCodeAccepted(code_bytes, "wrong secure code")) return app::kExitAccessCode;
  // Remembered, so that a company configuration naming a different code can be noticed later.
  const std::string checked_hash = config::settings().access_code_hash;
  if (o.rebuild) {
    // The company's own configuration may name its own code, as at start-up.
    if (!EnterCompany(company)) return app::kExitNoDirectory;
    // The company's own configuration is read before rebuilding, as start-up would read it.
    config::chosen().directory = company;
    config::ReadConfiguration();
    if (config::settings().access_code_hash != checked_hash &&
        !AccessCodeAccepted(code_bytes, "wrong secure code for this company")) {
      return app::kExitAccessCode;
    }
    return RunRebuild(o, company);
  }
  // Taken from the start folder, as the window takes them; a file that is
  // named but cannot be read stops the run before anything is changed.
  const std::string ic = app::ImportFilePath(o.ic);
  const std::string ar = app::ImportFilePath(o.ar);
  // Unreadable import files end the run with exit 30 before anything is opened.
  if (!app::CheckImportFiles(ic, ar)) return app::kExitImportFile;
  // An undo file is checked whole, and against the company, before
  // anything is opened: a refused one changes nothing.
  const std::string undo_path = Absolute(o.undo, start);
  app::UndoReader undo_reader;
  if (!o.undo.empty()) {
    // The undo file is read whole and checked against the company before the engine opens
    // anything.
    std::string refused = undo_reader.Open(undo_path);
    if (refused.empty()) refused = app::CheckUndoCompany(undo_reader, undo_path, company);
    if (!refused.empty()) {
      std::fprintf(stderr, "chgmst-cli: the undo file is refused, nothing was changed: %s\n",
                   refused.c_str());
      return app::kExitUndoRefused;
    }
    // A truncated last entry is only warned about. The whole entries before it are still used.
    if (undo_reader.cut_short()) {
      std::fprintf(stderr, "chgmst-cli: the undo file's last entry is cut short (%llu bytes);"
                   " the %zu whole entries before it are used\n",
                   static_cast<unsigned long long>(undo_reader.ignored_bytes()),
                   undo_reader.entries().size());
    }
  }
  // The report and the changes file may not replace the company's files, the import files or the
  // undo file.
  const app::OutputGuard guard{company, {ic, ar, undo_path}};
  Report report;
  std::string refused = report.Open(report_path, guard);
  if (!refused.empty()) {
    std::fprintf(stderr, "chgmst-cli: the report is not written: %s\n", refused.c_str());
    // A refused output target counts as bad usage.
    return app::kExitUsage;
  }
  ChangesFile changes;
  refused = changes.Open(Absolute(o.changes, start), guard);
  if (!refused.empty()) {
    std::fprintf(stderr, "chgmst-cli: the list of changes is not written: %s\n", refused.c_str());
    return app::kExitUsage;
  }
  app::InstallDamagedIndexHandling(/*offer=*/false);

  // A dry run from before the start-up to after the close sequence.
  std::unique_ptr<app::DryRunSession> dry;
  // Created before StartCompany, so that the start-up's writes are caught as well.
  if (o.dry_run) dry = std::make_unique<app::DryRunSession>(company);
  try {
    app::StartCompany(company);
  } catch (const ui::ProgramEnd& end) {
    // When start-up ends the program, the notes still show what it met.
    if (dry) PrintNotes(*dry);
    return end.exit_code;
  }
  filer::SetMainWindowShown(true);
  // The company's configuration may name its own code, so it is checked again. On failure the
  // files opened at start-up are closed, and a close error gives exit 22.
  if (config::settings().access_code_hash != checked_hash &&
      !AccessCodeAccepted(code_bytes, "wrong secure code for this company")) {
    return app::CloseSequence() ? app::kExitAccessCode : app::kExitCloseIo;
  }

  // An undo ends the run here.
  if (!o.undo.empty()) return UndoCommand(undo_reader, undo_path, std::move(dry), changes);

  app::PreviewTable table;
  // The table is filled only for a dry run.
  app::PreviewTable* shown = dry ? &table : nullptr;
  app::RunResult run;
  try {
    app::RunOptions options;
    options.watch = &watch;
    options.mode = dry ? app::RunMode::kPreview : app::RunMode::kReal;
    run = app::RunImports(
        o.delimiter, ic, ar,
        LineSinks(report.Sink(app::ImportKind::kIC), changes, shown, app::RecordFile::kProduct),
        LineSinks(report.Sink(app::ImportKind::kAR), changes, shown, app::RecordFile::kCustomer),
        o.text, options);
  } catch (const ui::ProgramEnd&) {
    run.stopped = true;  // the close sequence still runs, once
  }
  // Ends an open progress line before the completion message and the summary.
  watch.BreakLine();
  // Checked above, but gone or locked away by the time the import came to it.
  const bool file_lost = (!ic.empty() && !run.ic.opened) ||
                         (run.ar_ran && !ar.empty() && !run.ar.opened);
  // The completion message is shown only for a real run that deserves it, and before the close
  // sequence.
  if (run.DeservesCompletionMessage() && !dry) ui::ShowInformation(app::kMsgCompleted);
  // Runs exactly once, whether the imports ended normally or stopped.
  const bool closed = app::CloseSequence();
  bool clean = true;
  if (dry) {
    clean = DryRunWasClean(*dry);
    PrintNotes(*dry);
    std::fputs(table.Text("").c_str(), stdout);
    dry.reset();
  }
  std::string report_problem;
  // The report and the changes list are put in place only after the close sequence.
  const bool report_ok = report.Close(&report_problem);
  std::string changes_problem;
  if (!changes.Close(&changes_problem))
    std::fprintf(stderr, "chgmst-cli: the list of changes could not be written: %s\n",
                 changes_problem.c_str());
  if (!run.undo_file.empty()) std::printf("undo file: %s\n", run.undo_file.c_str());

  PrintStats("IC", ic, run.ic, true, o.file_calls);
  // AR statistics count as "not imported" when the run stopped before AR.
  PrintStats("AR", ar, run.ar, run.ar_ran, o.file_calls);
  if (o.file_calls) {
    std::printf("file calls of the whole run  %s\n", isam::ProcessFileCalls().Describe().c_str());
  }
  std::fflush(stdout);
  if (!report_ok)
    std::fprintf(stderr, "chgmst-cli: the report could not be written: %s\n",
                 report_problem.c_str());
  if (app::SignalStopRequested()) std::fprintf(stderr, "chgmst-cli: interrupted by a signal\n");
  // Precedence: first a failing run or close code, then an unclean dry run, then a lost import
  // file, then lines that failed. For example, a completed, closed run with 3 wrong-record lines
  // returns 31.
  const int exit_code = app::RunExitCode(run, closed);
  if (!clean && exit_code == app::kExitCompleted) return app::kExitInternalError;
  if (exit_code != app::kExitCompleted) return exit_code;
  if (file_lost) return app::kExitImportFile;
  // Lines whose key 1 led to another record failed to change too.
  if (run.ic.failed + run.ar.failed + run.ic.wrong_record + run.ar.wrong_record > 0)
    return app::kExitLinesFailed;
  return app::kExitCompleted;
}

}  // namespace

int main(int argc, char** argv) {
  // Set first, so that even usage errors print in UTF-8.
  isam::UseUtf8Console();
  // ParseArgs exits by itself on usage errors, help and version.
  const Options options = ParseArgs(isam::ProgramArguments(argc, argv));
  isam::InstallFileCallCounter();
  try {
    return Run(options);
  } catch (const ui::ProgramEnd& end) {
    // An ending with code 0 that escapes Run would claim success, so it becomes an internal error.
    return end.exit_code == 0 ? app::kExitInternalError : end.exit_code;
  } catch (const std::exception& e) {
    // Any other exception is reported on stderr and ends with the internal-error code.
    std::fprintf(stderr, "chgmst-cli: %s\n", e.what());
    return app::kExitInternalError;
  }
}
