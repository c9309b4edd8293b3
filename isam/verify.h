// Structural check and read-only inspection of an open fileblock, for
// support tools (isamtool check/stat/keys/dump) and for tests.
//
// Nothing here changes a byte on disk or a cached page: pages are read from
// the page cache when cached there (so unflushed changes are seen) and
// otherwise straight from the index file without entering the cache.
// Every function runs inside the engine's operation guard and reports
// through EngineOk / EngineError like a public engine operation; a damaged
// structure is not a failure of the call but a problem line or a figure.
#ifndef CHGMST_ISAM_VERIFY_H_
#define CHGMST_ISAM_VERIFY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isam/engine.h"

namespace isam {

// Opens a fileblock for a check: a lock-free read-only participant in net
// mode (no slot, no lock, not a byte written) that also opens a data file
// whose dirty mark is set, and reads a journal left in the dialog file as
// the repair would apply it (10180 when the repair would refuse it).
// CheckFileblock reports the dirty mark.
void OpenFileblockForCheck(FileblockRef& fb, const std::string& name);

// Whether a fileblock opened for a check reads a journal that its dialog
// file holds (the index as the repair would leave it).
bool FileblockReadsJournal(FileblockRef fb);

// The dirty mark of fileblock `name` as it stands while nobody changes it.
// A workstation changing the fileblock holds its lock, and its mark may be
// 1 for the moment of its change; so the mark is read under a one-try hold
// of the open mutex (the first byte of the lock's region, which every
// change and every open takes), released at once. Tried `tries` times,
// `pause_ms` apart. Returns 0 or 1, or -1 when the region was held every
// time (changes in progress) or the file cannot be read. Writes nothing;
// the engine need not run.
int DirtyMarkAtRest(const std::string& name, int tries, unsigned pause_ms);

// Figures of one key, as found by walking its tree and free chain.
struct KeyStat {
  std::uint16_t key = 0;            // 1-based key number
  std::uint8_t key_length = 0;      // maximum key length in characters
  bool duplicates = false;
  std::uint16_t max_items = 0;      // items per page
  std::int32_t page_length = 0;     // bytes of one page on disk
  std::int32_t root = 0;            // root page, 0 for an empty tree
  std::int32_t allocated = 0;       // highest page number handed out
  std::int32_t stored_entries = 0;  // key count kept in the key header
  std::int64_t entries = 0;         // entries counted in the tree
  int height = 0;                   // levels from root to leaf, 0 when empty
  std::int32_t pages_in_use = 0;    // pages reachable from the root
  std::int32_t free_pages = 0;      // pages on the free chain (as walked)
  std::int32_t stored_free_pages = 0;  // free count kept in the key header
  double average_fill = 0;          // items / (pages_in_use * max_items), 0..1
};

// Header figures of the data file and the figures of every key.
struct FileStat {
  std::int32_t record_length = 0;
  std::uint16_t key_count = 0;
  std::int32_t allocated = 0;       // highest record number handed out
  std::int32_t free_head = -1;      // first deleted record, -1 for none
  std::int32_t free_count = 0;      // deleted records kept in the header
  std::int32_t records_in_use = 0;  // allocated minus the records on the chain
  std::uint8_t dirty_mark = 0;      // byte 20 of the data header on disk
  std::int32_t row_length = 0;      // index-file row length, 0 without keys
  std::int32_t index_rows = 0;      // index rows beyond row 0
  std::vector<KeyStat> keys;        // entry i describes key i + 1
};

// Checks the data header, the free chain of records and, for every key, its
// header, page bounds, item counts (root 1..max items, other pages at least
// half full), key lengths, key order (duplicates by record number), equal
// leaf depth, the stored key count and the free chain of pages. Returns one
// line per problem found, empty when the fileblock is sound. EngineOk is
// false only when the check itself could not run (invalid fileblock, an I/O
// error); then the lines found so far are returned.
std::vector<std::string> CheckFileblock(FileblockRef fb);

// Fills `stat`; the figures of a damaged tree are those of what could be
// walked. EngineOk false on an invalid fileblock or an I/O error.
void GetFileStat(FileblockRef fb, FileStat& stat);

// Calls `visit` for every entry of key `key` in key order with its record
// number and key bytes (without length byte); stops early when `visit`
// returns false. A damaged tree stops the walk with status 10010.
void WalkKey(FileblockRef fb, std::uint16_t key,
             const std::function<bool(std::int32_t record, const std::string& key)>& visit);

// free[r] is true when record r (1..allocated) is on the free chain of
// deleted records; free[0] is unused. The size is allocated + 1. A damaged
// chain stops at the first bad link with status 10170.
void CollectFreeRecords(FileblockRef fb, std::vector<bool>& free);

}  // namespace isam

#endif  // CHGMST_ISAM_VERIFY_H_
