/*
 * Builds an in-memory picture of the index as a rollback would leave it, without writing a file.
 * LoadJournalView checks the dialog file's journal as the repair does, applies its entries in file
 * order to a map of whole pages and to the descriptors, and only then installs the map on the
 * fileblock. ReadIndexPage and ReadIndexLink consult that map first and fall back to the index
 * file, so page reads made after the load see the rolled-back state.
 */
#include "isam/journal_view.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "isam/btree.h"
#include "isam/journal.h"
#include "isam/status.h"

namespace isam {
namespace {

// The page as it stands in the view so far, else as on disk.
bool CurrentPage(Fileblock* fb, const JournalView& view, int key, std::int32_t page,
                 std::vector<std::uint8_t>& out) {
  // A page already in the view is taken from it, so a later entry for the same page builds on the
  // earlier one.
  auto it = view.pages.find({key, page});
  if (it != view.pages.end()) {
    out = it->second;
    return true;
  }
  out.assign(static_cast<std::size_t>(fb->desc[key].unit_length), 0);
  // A failed read stops LoadJournalView without installing the view, though descriptors changed by
  // earlier entries stay changed.
  return ReadAt(fb->index, fb->PageOffset(key, page), out.size(), out.data());
}

}  // namespace

void LoadJournalView(Fileblock* fb) {
  if (!EngineOk) return;
  ParsedJournal j;
  std::uint8_t reserved = 0;
  if (!ReadJournalForReplay(fb, &j, &reserved)) {
    SetStatus(Status::kRepairFailed);
    return;
  }
  auto view = std::make_shared<JournalView>();
  std::vector<std::uint8_t> page;
  // Entries in file order, as the repair writes them (RollBack).
  for (const JournalEntry& e : j.entries) {
    if (e.is_page) {
      if (!CurrentPage(fb, *view, e.key, e.page, page)) return;
      // Only the count, left child and items are replaced; the rest of the page keeps its disk
      // bytes, as the repair writes only the packed image.
      std::memcpy(page.data(), e.packed.data(), std::min(page.size(), e.packed.size()));
      view->pages[{e.key, e.page}] = page;
      continue;
    }
    if (e.key == 0) {
      const DataHeader stored = DecodeDataHeader(e.header);
      Descriptor& d0 = fb->desc[0];
      d0.free_head = stored.free_head;
      d0.free_count = stored.free_count;
      d0.allocated = stored.allocated;
      continue;
    }
    Descriptor& d = fb->desc[e.key];
    const KeyHeader stored = DecodeKeyHeader(e.header);
    if (e.restore != kNoRestore) {
      // The repair re-links the page the operation took from the chain.
      if (!CurrentPage(fb, *view, e.key, stored.free_head, page)) return;
      // The page taken from the chain gets the restore value as its free-chain link, the four
      // bytes ReadIndexLink reads.
      Put32(page.data(), e.restore);
      view->pages[{e.key, stored.free_head}] = page;
    }
    ApplyKeyHeader(stored, d);
    d.header_on_disk_known = false;
    // Rows are raised to the restored allocated count, as the repair does.
    fb->index_rows = std::max(fb->index_rows, d.allocated);
  }
  fb->journal_view = std::move(view);
}

bool ReadIndexPage(Fileblock* fb, int key, std::int32_t page, std::uint8_t* buffer) {
  const std::size_t length = static_cast<std::size_t>(fb->desc[key].unit_length);
  if (fb->journal_view != nullptr) {
    auto it = fb->journal_view->pages.find({key, page});
    if (it != fb->journal_view->pages.end()) {
      // A page held in the view still returns false while the engine status is a failure.
      if (!EngineOk) return false;
      std::memcpy(buffer, it->second.data(), std::min(length, it->second.size()));
      return true;
    }
  }
  return ReadAt(fb->index, fb->PageOffset(key, page), length, buffer);
}

bool ReadIndexLink(Fileblock* fb, int key, std::int32_t page, std::uint8_t* link) {
  if (fb->journal_view != nullptr) {
    auto it = fb->journal_view->pages.find({key, page});
    if (it != fb->journal_view->pages.end()) {
      if (!EngineOk) return false;
      std::memcpy(link, it->second.data(), 4);
      return true;
    }
  }
  return ReadAt(fb->index, fb->PageOffset(key, page), 4, link);
}

}  // namespace isam
