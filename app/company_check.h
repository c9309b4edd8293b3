// The company check and the index rebuild, shared by chgmst-cli and the
// window. Qt-free.
//
// The check reads every fileblock the program opens, in the current
// directory (the company data directory), without writing a byte: the
// structure of each (as isamtool check checks it) and, for the product and
// customer files, every record in use against its index entries as the key
// builders make them. While other workstations work on a fileblock its files
// may be read between two of their writes, so a fileblock that shows
// problems is read a second time and only what both reads show is kept.
//
// The rebuild writes a new index of the product or customer file from its
// records (isam/rebuild.h); for the other fileblocks the program has no key
// builders, and the suite's own repair of data files has to do it.
#ifndef CHGMST_APP_COMPANY_CHECK_H_
#define CHGMST_APP_COMPANY_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct CheckProblem {
  std::string fileblock;    // "ICFILE01"
  int key = 0;              // 0: the fileblock or its data file as a whole
  std::int32_t record = 0;  // 0: no record in particular
  std::string code;         // the record's product or customer code (code page 874)
  std::string text;         // what is wrong (English; key texts in code page 874)
  bool duplicate = false;   // a unique key two records build: no rebuild mends it
  bool operator==(const CheckProblem&) const = default;
};

struct FileblockCheck {
  std::string name;
  bool present = true;  // false: none of its files exists (created at the next start)
  std::vector<CheckProblem> problems;
  bool sound() const { return problems.empty(); }
  // Whether a rebuild of the index would mend something.
  bool NeedsRebuild() const;
};

struct CompanyCheck {
  std::vector<FileblockCheck> files;  // in the order start-up opens them
  bool sound() const;
};

// Checks every fileblock of the company in the current directory. Starts the
// engine (net mode) and stops it again, so it must not be running.
// `pause_ms`: the wait before the second read of a fileblock with problems.
CompanyCheck CheckCompany(unsigned pause_ms = 300);
// The same for one fileblock of the company (a name of CompanyFileblocks).
FileblockCheck CheckCompanyFileblock(const std::string& name, unsigned pause_ms = 300);

// Whether the program can rebuild the fileblock's index (it has its key
// builders): ICFILE01 and ARFILE01.
bool CanRebuild(const std::string& name);
// `name` as a fileblock of the company ("icfile01" -> "ICFILE01"), or empty.
std::string CompanyFileblockName(const std::string& name);

struct RebuildOutcome {
  std::string name;
  bool rebuilt = false;
  std::string problem;                 // why not (English), when not rebuilt
  int os_error = 0;
  std::int32_t records = 0;            // records in use
  std::int32_t free_count_was = 0;     // the header's count, when corrected
  std::int32_t free_count_now = 0;
  std::vector<CheckProblem> duplicates;  // records left without a unique key
};

// Rebuilds the index of ICFILE01 or ARFILE01 in the current directory
// (`name` may carry a folder). Needs no engine, and nobody may have the
// fileblock open.
RebuildOutcome RebuildCompanyFileblock(const std::string& name);

// What to tell the user about a fileblock whose index does not match its
// data file (UTF-8): how to rebuild it, or, without key builders, the
// suite's own repair. `directory` is the company data directory.
std::string RebuildAdvice(const std::string& name, const std::string& directory);

// Installs the access layer's answer to an open that fails with 10010: the
// damaged file is named with how to rebuild it and, with `offer` (the
// window), the user is asked whether to rebuild it there and then; a
// rebuilt index is opened at once.
void InstallDamagedIndexHandling(bool offer);

}  // namespace app

#endif  // CHGMST_APP_COMPANY_CHECK_H_
