// The save-mode journal in the dialog file: before-images appended during an
// add-key or delete-key operation, committed by cutting the file back to its
// reserved byte, replayed by RollBack. The entry layout is described in
// journal_format.h.
//
// The journal is written ahead of the pages and empty between key
// operations (net.cpp, invariants 9 and 10); the flush before a page is
// written is page_cache.cpp's.
#include "isam/journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/btree.h"
#include "isam/journal_format.h"
#include "isam/net.h"
#include "isam/page_cache.h"
#include "isam/status.h"

namespace isam {
namespace {

// A journal longer than this cannot come from one operation (a few dozen
// pages at most); it is refused rather than read into memory.
constexpr std::int64_t kMaxJournalBytes = 64 << 20;

// The operation being journalled. One at a time: the operation guard
// refuses nested public operations.
struct Operation {
  Fileblock* fb = nullptr;
  int key = 0;
  std::uint8_t before[kKeyHeaderSize] = {};
  std::vector<std::int32_t> units;  // pages journalled or allocated so far
  bool header_done = false;
  std::uint64_t end = 0;            // where the next entry goes
};
Operation g_op;
std::vector<std::uint8_t> g_entry;

bool Seen(std::int32_t page) {
  return std::find(g_op.units.begin(), g_op.units.end(), page) != g_op.units.end();
}

bool Append(Fileblock* fb) {
  if (!WriteAt(fb->dialog, g_op.end, g_entry.size(), g_entry.data())) return false;
  g_op.end += g_entry.size();
  return true;
}

// Checks made before anything is written: a journal that does not fit the
// fileblock is refused whole and leaves the files as they are.
bool DataHeaderFits(const Fileblock* fb, const std::uint8_t* h) {
  const DataHeader stored = DecodeDataHeader(h);
  return stored.record_length == fb->desc[0].unit_length && stored.key_count == fb->key_count &&
         DataHeaderIsSound(stored);
}

bool KeyHeaderFits(const Fileblock* fb, const JournalEntry& e) {
  const Descriptor& d = fb->desc[e.key];
  const KeyHeader stored = DecodeKeyHeader(e.header);
  if (stored.page_length != d.unit_length || stored.max_items != d.max_items ||
      !KeyHeaderIsSound(stored)) {
    return false;
  }
  // A restore value re-links the page the operation took from the chain.
  return e.restore == kNoRestore || (stored.free_head >= 1 && e.restore >= -1 && e.restore != 0 &&
                                     e.restore <= stored.allocated);
}

bool PageFits(const Fileblock* fb, const JournalEntry& e, std::int64_t index_length) {
  if (e.page < 1) return false;
  // The page existed before the operation, so its row is in the file.
  const std::uint64_t end = fb->PageOffset(e.key, e.page) +
                            static_cast<std::uint64_t>(fb->desc[e.key].unit_length);
  return end <= static_cast<std::uint64_t>(index_length);
}

bool RestoreKeyHeader(Fileblock* fb, const JournalEntry& e) {
  Descriptor& d = fb->desc[e.key];
  const KeyHeader stored = DecodeKeyHeader(e.header);
  if (e.restore != kNoRestore) {
    // The operation took page `stored.free_head` from the chain and wrote
    // over its link; giving it back re-links it in front of `restore`.
    d.free_head = e.restore;
    ReleaseUnit(fb, e.key, stored.free_head);
    if (!EngineOk) return false;
  }
  ApplyKeyHeader(stored, d);
  if (!WriteKeyHeader(fb, e.key)) return false;
  d.header_modified = false;
  d.header_rewritten = true;
  fb->index_rows = std::max(fb->index_rows, d.allocated);
  return true;
}

enum class ReplayResult { kDone, kRefused, kFailed };

}  // namespace

bool ReadJournalForReplay(Fileblock* fb, ParsedJournal* out, std::uint8_t* reserved) {
  *out = ParsedJournal();
  *reserved = 0;
  const std::int64_t length = FileLength(fb->dialog);
  if (!EngineOk || length > kMaxJournalBytes) return false;
  std::vector<std::uint8_t> file(static_cast<std::size_t>(length));
  if (length > 0 && !ReadAt(fb->dialog, 0, file.size(), file.data())) return false;
  std::vector<JournalKeyShape> shapes(static_cast<std::size_t>(fb->key_count) + 1);
  for (int k = 1; k <= fb->key_count; ++k) {
    shapes[k] = {fb->desc[k].key_length, fb->desc[k].max_items};
  }
  ParsedJournal j = ParseJournal(file.data(), file.size(), shapes);
  if (!j.ok()) return false;
  const std::int64_t index_length = fb->key_count > 0 ? FileLength(fb->index) : 0;
  if (!EngineOk) return false;
  for (const JournalEntry& e : j.entries) {
    const bool fits = e.is_page ? PageFits(fb, e, index_length)
                      : e.key == 0 ? DataHeaderFits(fb, e.header)
                                   : KeyHeaderFits(fb, e);
    if (!fits) return false;
  }
  if (!file.empty()) *reserved = file[0];
  *out = std::move(j);
  return true;
}

namespace {

ReplayResult Replay(Fileblock* fb) {
  DropPages(fb);
  ParsedJournal j;
  std::uint8_t reserved = 0;
  if (!ReadJournalForReplay(fb, &j, &reserved)) return ReplayResult::kRefused;

  // The reserved byte is written first (its value is kept; it means nothing).
  if (!WriteAt(fb->dialog, 0, 1, &reserved)) {
    return ReplayResult::kFailed;
  }
  for (const JournalEntry& e : j.entries) {
    bool ok;
    if (e.is_page) {
      ok = WriteAt(fb->index, fb->PageOffset(e.key, e.page), e.packed.size(), e.packed.data());
    } else if (e.key == 0) {
      const DataHeader stored = DecodeDataHeader(e.header);
      Descriptor& d0 = fb->desc[0];
      d0.free_head = stored.free_head;
      d0.free_count = stored.free_count;
      d0.allocated = stored.allocated;
      ok = WriteAt(fb->data, 0, kDataHeaderSize, e.header);
    } else {
      ok = RestoreKeyHeader(fb, e);
    }
    if (!ok) return ReplayResult::kFailed;
  }
  // Headers the journal did not restore were not written by the operation;
  // the disk is the truth for all of them now.
  for (int k = 1; k <= fb->key_count; ++k) {
    if (!ReadKeyHeader(fb, k)) return ReplayResult::kFailed;
    fb->desc[k].header_modified = false;
    fb->index_rows = std::max(fb->index_rows, fb->desc[k].allocated);
  }
  if (j.end == JournalEnd::kEndTag && !SharedWithOthers(fb)) {
    if (!WriteDataHeader(fb, 0) || !FlushEngineFile(fb->data, false)) return ReplayResult::kFailed;
    if (fb->key_count > 0 && !FlushEngineFile(fb->index, false)) return ReplayResult::kFailed;
  }
  ClearStatus();
  CommitJournal(fb);
  return EngineOk ? ReplayResult::kDone : ReplayResult::kFailed;
}

}  // namespace

void BeginJournalOperation(Fileblock* fb, int key) {
  g_op.fb = fb;
  g_op.key = key;
  g_op.units.clear();
  g_op.header_done = false;
  EncodeKeyHeader(fb->desc[key], g_op.before);
  const std::int64_t length = FileLength(fb->dialog);
  g_op.end = length > 0 ? static_cast<std::uint64_t>(length) : 1;
}

void JournalPage(Fileblock* fb, PageBuffer* buffer) {
  if (!EngineOk || g_op.fb != fb || buffer->owner != fb || Seen(buffer->page)) return;
  const Descriptor& d = fb->desc[buffer->key];
  g_entry.clear();
  EncodePageEntry(buffer->image, d.key_length, buffer->key, buffer->page, &g_entry);
  if (!Append(fb)) return;
  g_op.units.push_back(buffer->page);
  buffer->journalled = true;
}

void NoteNewPage(Fileblock* fb, std::int32_t page) {
  if (g_op.fb == fb) g_op.units.push_back(page);
}

void JournalHeader(Fileblock* fb, int key, std::int32_t restore_value) {
  if (!EngineOk || g_op.fb != fb || g_op.header_done) return;
  g_entry.clear();
  EncodeHeaderEntry(static_cast<std::uint16_t>(key), g_op.before, restore_value, &g_entry);
  if (Append(fb)) g_op.header_done = true;
}

void EndJournalOperation(Fileblock* fb, int key) {
  if (EngineOk) JournalHeader(fb, key, kNoRestore);
  if (EngineOk && !SharedWithOthers(fb)) {
    FlushEngineFile(fb->dialog, false);
    if (EngineOk) ClearJournalled();
  }
  if (EngineOk && WriteChangedHeaders(fb, false) && !SharedWithOthers(fb) && fb->key_count > 0) {
    FlushEngineFile(fb->index, false);
  }
  g_op.fb = nullptr;
}

void CommitJournal(Fileblock* fb) {
  if (!WriteAt(fb->dialog, 1, 0, nullptr)) return;
  if (!SharedWithOthers(fb)) FlushEngineFile(fb->dialog, false);
}

void RollBack(Fileblock* fb) {
  if (!EngineOk) return;
  if (fb->read_only) {
    Fail(Status::kNoRepairReadOnly);
    return;
  }
  g_op.fb = nullptr;
  const ReplayResult result = Replay(fb);
  if (result == ReplayResult::kDone) return;
  ClearStatus();
  if (result == ReplayResult::kFailed) {
    // Half replayed: the index is in an unknown state. Keep the file marked
    // so that every later open asks for a rebuild.
    fb->damaged = true;
    const std::uint8_t one = 1;
    WriteAt(fb->data, kDirtyMarkOffset, 1, &one);
  }
  SetStatus(Status::kRepairFailed);
}

}  // namespace isam
