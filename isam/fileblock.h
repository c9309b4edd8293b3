// The in-memory fileblock: its three engine files, the descriptors of the
// data file and of every key, and the create / open / close / flush
// operations (the public ones are declared in engine.h).
#ifndef CHGMST_ISAM_FILEBLOCK_H_
#define CHGMST_ISAM_FILEBLOCK_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/engine_file.h"
#include "isam/headers.h"

namespace isam {

struct NetState;  // net.h; null unless opened with the net flag
struct JournalView;  // journal_view.h; only in a fileblock opened for a check

constexpr std::uint32_t kFileblockSignature = 0x11195851;

struct PathEntry {
  std::int32_t page = 0;
  std::uint8_t index = 0;  // 0: before item 1
};

// Element 0 describes the data file (units are records), element k key k
// (units are pages).
struct Descriptor {
  std::int32_t key_count = 0;     // entries in the tree
  std::int32_t free_head = -1;    // first free unit, -1 for none
  std::int32_t free_count = 0;
  std::int32_t allocated = 0;     // highest unit number handed out
  std::int32_t unit_length = 0;   // record length / page length
  std::int32_t root = 0;
  std::uint16_t max_items = 0;
  bool duplicates = false;
  bool header_modified = false;
  bool header_rewritten = false;
  bool reused = false;
  bool path_valid = false;
  std::uint8_t key_length = 0;
  std::uint8_t reserved = 0;      // byte 21 of the key header, kept as read
  std::int32_t section_offset = 0;
  PathEntry path[kMaxHeight];
  std::uint8_t depth = 0;
  // Key headers: the bytes last read from or written to the index file by
  // this process, when known (see WriteKeyHeaderIfChanged).
  bool header_on_disk_known = false;
  std::array<std::uint8_t, kKeyHeaderSize> header_on_disk{};
  // Stride of one item on a page: record, right child, length byte, key.
  int item_length() const { return key_length + 9; }
};

struct Fileblock {
  std::uint32_t signature = 0;
  EngineFile data;
  EngineFile index;
  EngineFile dialog;
  std::uint8_t key_count = 0;
  std::int32_t row_length = 0;
  std::int32_t index_rows = 0;
  std::vector<Descriptor> desc;   // key_count + 1 entries
  bool modified = false;
  bool read_only = false;
  bool lock_free_read_only = false;
  bool save_mode = false;
  // Records and keys may disagree: the dirty mark stays 1 on disk through
  // publication, flush and close (net.cpp, invariant 7).
  bool damaged = false;
  // This process wrote the dirty mark 1 and has not written 0 since.
  bool dirty_on_disk = false;
  NetState* net = nullptr;        // net mode hooks (net.h)
  // Opened for a check over a journal that was not rolled back: the index
  // as the repair would leave it (journal_view.h).
  std::shared_ptr<const JournalView> journal_view;
  Fileblock* next_open = nullptr;

  std::uint64_t PageOffset(int key, std::int32_t page) const {
    return static_cast<std::uint64_t>(page) * static_cast<std::uint64_t>(row_length) +
           static_cast<std::uint64_t>(desc[key].section_offset);
  }
  std::int32_t record_length() const { return desc[0].unit_length; }
};

// Closes an open fileblock and frees it (CloseFileblock, StopEngine).
bool CloseFileblockInternal(Fileblock* fb);

// Splits a fileblock name into the three file names. False (status 9900)
// when a name would exceed kMaxFileName characters: cutting it would name
// another file.
bool FormFileNames(const std::string& name, std::string& data, std::string& index,
                   std::string& dialog);

// Writes the 21-byte data header from descriptor 0 with the given dirty mark.
bool WriteDataHeader(Fileblock* fb, std::uint8_t dirty_mark);
// A key descriptor's header fields, and the 28-byte header image of them.
KeyHeader KeyHeaderOf(const Descriptor& d);
void EncodeKeyHeader(const Descriptor& d, std::uint8_t* h);
// Takes the fields of a key header read from disk or a journal (the page
// geometry is fixed at open and stays) and forgets the key's cursor.
void ApplyKeyHeader(const KeyHeader& k, Descriptor& d);
// Writes key k's 28-byte header from its descriptor.
bool WriteKeyHeader(Fileblock* fb, int key);
// The same, but skips a header whose bytes on disk are known to be these
// already: while this user holds the fileblock lock of a shared fileblock
// and nothing was left half-done, the disk holds what this process last
// read or wrote (net.cpp, invariants 1 and 3). A delete and add of one key
// leaves the header as it was.
bool WriteKeyHeaderIfChanged(Fileblock* fb, int key);
// Reads key k's header into its descriptor (for open and net refresh).
bool ReadKeyHeader(Fileblock* fb, int key);
// Reads the data header into descriptor 0 (for open and net refresh).
bool ReadDataHeader(Fileblock* fb);

// Every key change: sets modified and, outside save mode, writes the dirty
// mark 1 to disk unless this process already has since the last 0
// (net.cpp, invariant 6).
void MarkModified(Fileblock* fb);
// The dirty mark byte alone: 1 unless already written (WriteDirtyMark), and
// back to 0 when this process wrote the 1 and the fileblock is not damaged
// (ClearDirtyMark).
bool WriteDirtyMark(Fileblock* fb);
bool ClearDirtyMark(Fileblock* fb);

// Allocation and release of units (records: key 0; pages: key k). Allocate
// reads the link of a reused unit from disk and refuses a broken chain with
// 10170; allocating a page beyond the index rows appends a zero row, and
// allocating a record beyond the file writes a zero record.
std::int32_t AllocateUnit(Fileblock* fb, int key);
void ReleaseUnit(Fileblock* fb, int key, std::int32_t unit);

// Byte offset of unit `unit` of section `key` (0: data file).
std::uint64_t UnitOffset(const Fileblock* fb, int key, std::int32_t unit);
EngineFile& UnitFile(Fileblock* fb, int key);

}  // namespace isam

#endif  // CHGMST_ISAM_FILEBLOCK_H_
