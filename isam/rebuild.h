// Index rebuild and the comparison of an index with its records.
//
// Both take a key builder: the routine of a file set that turns a record
// image into the text of each of its keys, as the program's changes do. An
// index is in step with its data file when every record in use has exactly
// the entries the builder makes of it and there is no other entry, except
// that of records building the same text for a key without duplicates only
// one (the first, in record order) can hold it.
//
// RebuildIndex writes a new index file from the records alone; it needs no
// index and no engine, and changes no record.
#ifndef CHGMST_ISAM_REBUILD_H_
#define CHGMST_ISAM_REBUILD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isam/engine.h"

namespace isam {

// The text of key `key` (1..N) of a record image, without its length byte.
// Texts longer than the key's length are cut to it.
using RecordKeyBuilder = std::function<std::string(const std::string& image, int key)>;

// One way an index and the records disagree.
struct KeyDisagreement {
  enum Kind {
    kMissing,    // the record in use has no entry of the text it builds
    kStray,      // an entry that no record in use builds (wrong text, deleted or unknown record)
    kDuplicate,  // a key without duplicates whose text another record holds
  };
  Kind kind = kMissing;
  std::uint16_t key = 0;
  std::int32_t record = 0;
  std::string text;         // the text the record builds (kStray: the entry's text)
  std::int32_t holder = 0;  // kDuplicate: the record that holds the text
  bool record_in_use = false;  // kStray: the entry's record is a record in use
  // The text of key 1 the record builds (its code, in the file sets), when
  // the record is in use.
  std::string first_key_text;
};

// Compares every key of an open fileblock with what the builder makes of
// the records in use (every record 1..allocated not on the free chain).
// `out` gets the disagreements, key by key. EngineOk is false when the
// comparison could not be made whole: a damaged tree (10010), a broken free
// chain (10170) or an I/O error; `out` holds what was found before.
void CompareKeysWithRecords(FileblockRef fb, const RecordKeyBuilder& build,
                            std::vector<KeyDisagreement>& out);

// What a rebuild did.
struct RebuildReport {
  bool rebuilt = false;       // the new index is in place
  // Why nothing was rebuilt, or what failed (English, names the file);
  // empty when rebuilt.
  std::string problem;
  int os_error = 0;           // the operating-system error of a failure, if any
  std::int32_t records_in_use = 0;
  std::int32_t free_count_found = 0;  // records walked on the free chain
  std::int32_t free_count_header = 0; // as the header said before
  // Records left without the entry of a key without duplicates because an
  // earlier record builds the same text (kDuplicate entries).
  std::vector<KeyDisagreement> duplicates;
};

// Name of the new index while it is written, beside the data file: the old
// index is replaced by it only once it is complete. Never NAME.IX~ or
// NAME.SAV, which belong to the suite's own repair.
std::string RebuildIndexFileName(const std::string& name);

// Rebuilds the index of fileblock `name` (in the current directory, or with
// a folder) from its data file. Holds the data and dialog files without
// sharing until the new index is in place, so nobody else may have the
// fileblock open. Refuses, changing nothing, when: leftover repair files
// (NAME.SAV, NAME.IX~) exist; the data file is missing, in use, of another
// record length or number of keys, or shorter than its header says; the old
// index has key headers of another layout; the free chain of deleted records
// is broken (a link outside -1, 1..allocated, or a cycle). Then:
//   1. the new index is written beside (RebuildIndexFileName) and flushed;
//   2. a dialog file holding a journal is emptied, after the dirty mark has
//      been set, since the journal's before-images belong to the old index;
//   3. the new index is renamed over the old one;
//   4. the data header gets the free count walked on the chain and the
//      dirty mark 0; a dialog file holding anything but its reserved byte
//      is cut back to it.
// An interruption leaves either the old index (marked dirty in case 2) or
// the new one, with the old data file; a rebuild run again completes it.
RebuildReport RebuildIndex(const std::string& name, std::int32_t record_length,
                           std::uint16_t key_count, const KeyTable& keys,
                           const RecordKeyBuilder& build);

}  // namespace isam

#endif  // CHGMST_ISAM_REBUILD_H_
