// The save-mode journal in the dialog file: before-images of key headers
// and index pages, committed by truncation, replayed by RollBack.
#ifndef CHGMST_ISAM_JOURNAL_H_
#define CHGMST_ISAM_JOURNAL_H_

#include <cstdint>

#include "isam/fileblock.h"
#include "isam/journal_format.h"
#include "isam/page_cache.h"

namespace isam {

// Start of an add-key or delete-key operation in save mode.
void BeginJournalOperation(Fileblock* fb, int key);
// Appends the before-image of a page about to change (once per operation).
void JournalPage(Fileblock* fb, PageBuffer* buffer);
// A page allocated by the operation: never journalled (it had no content).
void NoteNewPage(Fileblock* fb, std::int32_t page);
// Appends the key header's before-image (once per operation).
void JournalHeader(Fileblock* fb, int key, std::int32_t restore_value);
// End of the operation's tree work in save mode (flushes, writes the pages).
void EndJournalOperation(Fileblock* fb, int key);
void CommitJournal(Fileblock* fb);
// Replays the journal in the dialog file (the repair); 10180 on failure.
void RollBack(Fileblock* fb);
// Reads the journal in the dialog file and checks every entry against the
// fileblock's files, as the repair does before it writes anything. False
// when the repair would refuse it; `reserved` gets the file's first byte.
bool ReadJournalForReplay(Fileblock* fb, ParsedJournal* out, std::uint8_t* reserved);

// Called before a page buffer of an existing page is changed, moved into or
// out of, or released; JournalPage skips pages already journalled in this
// operation (by page number, not by buffer: a buffer may be reused and the
// page read again within one operation).
inline void BeforePageChange(Fileblock* fb, PageBuffer* buffer) {
  if (fb->save_mode) JournalPage(fb, buffer);
}

}  // namespace isam

#endif  // CHGMST_ISAM_JOURNAL_H_
