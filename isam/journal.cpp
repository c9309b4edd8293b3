// The save-mode journal in the dialog file.
//
// Dialog file as journal: byte 0 reserved, then entries to the end of the
// file, each starting with a 16-bit tag: 1..62 a page before-image, 1000 a
// key-header before-image, 2000 the end (a net coordination area starts
// with it, so such a file holds nothing to replay).
//
// Not built yet: save-mode operations write their changes through but
// journal nothing, and a journal or a foreign coordination area found at
// open cannot be replayed, so such an open is refused with 10180 rather
// than risk using a half-changed index.
#include "isam/journal.h"

#include "isam/net.h"
#include "isam/status.h"

namespace isam {

void BeginJournalOperation(Fileblock*, int) {}
void JournalPage(Fileblock*, PageBuffer*) {}
void JournalHeader(Fileblock*, int, std::int32_t) {}
// Save mode writes every key change through at once.
void EndJournalOperation(Fileblock* fb, int) {
  if (!EngineOk) return;
  if (!WriteChangedHeaders(fb, false)) return;
  if (fb->net == nullptr || g_engine.no_net) FlushEngineFile(fb->index, false);
}
void CommitJournal(Fileblock*) {}

void RollBack(Fileblock* fb) {
  if (!EngineOk) return;
  if (fb->read_only) {
    Fail(10430);
    return;
  }
  Fail(10180);
}

}  // namespace isam
