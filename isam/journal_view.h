// A journal left in a dialog file, read without being rolled back: its
// before-images are laid over the index in memory, exactly as the repair
// would write them, so that a reader that must not change a byte (a check)
// sees the index the next open for writing will find.
#ifndef CHGMST_ISAM_JOURNAL_VIEW_H_
#define CHGMST_ISAM_JOURNAL_VIEW_H_

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "isam/fileblock.h"

namespace isam {

struct JournalView {
  // (key, page) -> the whole page as the repair would leave it on disk.
  std::map<std::pair<int, std::int32_t>, std::vector<std::uint8_t>> pages;
};

// Reads the journal of an open read-only fileblock's dialog file and sets
// the fileblock's descriptors and page reads to the rolled-back state.
// 10180 when the repair would refuse the journal (as an open for writing
// would fail); the files are never written.
void LoadJournalView(Fileblock* fb);

// Reads page `page` of key `key` (the key's page length, into `buffer`):
// from the journal view when it holds the page, else from the index file.
bool ReadIndexPage(Fileblock* fb, int key, std::int32_t page, std::uint8_t* buffer);
// The same for the 4-byte free-chain link at the start of a page.
bool ReadIndexLink(Fileblock* fb, int key, std::int32_t page, std::uint8_t* link);

}  // namespace isam

#endif  // CHGMST_ISAM_JOURNAL_VIEW_H_
