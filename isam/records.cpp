// Public record and key operations on an open fileblock.
#include <algorithm>
#include <cstring>

#include "isam/btree.h"
#include "isam/fileblock.h"
#include "isam/journal.h"
#include "isam/net.h"
#include "isam/page_cache.h"
#include "isam/status.h"

namespace isam {

namespace {

int KeyLen(const std::string& key) {
  return static_cast<int>(std::min<std::size_t>(key.size(), kMaxKeyLength));
}
const std::uint8_t* KeyBytes(const std::string& key) {
  return reinterpret_cast<const std::uint8_t*>(key.data());
}

// Ends a save-mode key change: commit on success (a key not found or already
// there changed nothing, which commits too), roll back after a failure
// (reported as `rollback_code` when the rollback itself succeeds).
void FinishJournal(Fileblock* fb, int key, Status rollback_code) {
  EndJournalOperation(fb, key);
  if (EngineOk) {
    CommitJournal(fb);
  } else {
    ClearStatus();
    RollBack(fb);
    if (EngineOk) SetStatus(rollback_code);
  }
  ClearJournalled();
}

// What AddKey and DeleteKey share: the tree change `change`, journalled in
// save mode. An answer `refusal` (a duplicate, a key not found) changed
// nothing and is reported as `refused_as`; a failure outside save mode may
// have left the tree half-changed (net.cpp, invariant 7).
template <typename Change>
void ChangeKey(Fileblock* fb, int key, Change change, TreeResult refusal, Status refused_as,
               Status rolled_back_as) {
  if (fb->save_mode) BeginJournalOperation(fb, key);
  const bool refused = change() == refusal;
  if (fb->save_mode) {
    FinishJournal(fb, key, rolled_back_as);
  } else if (!EngineOk) {
    fb->damaged = true;
  }
  if (refused) SetStatus(refused_as);
}

void WriteHeaderNow(Fileblock* fb) {
  WriteDataHeader(fb, fb->dirty_on_disk ? 1 : 0);
}

}  // namespace

void ReadRecord(FileblockRef fb, std::int32_t record, void* buffer, bool no_lock) {
  GuardedOperation(fb, no_lock ? 0u : kCheckReadLock, fb, [&] {
    const std::int64_t len = fb->record_length();
    if (record < 0) {
      Fail(Status::kReadError);
      return;
    }
    ReadAt(fb->data, static_cast<std::uint64_t>(record) * static_cast<std::uint64_t>(len),
           static_cast<std::size_t>(len), buffer);
  });
}

void WriteRecord(FileblockRef fb, std::int32_t record, const void* buffer, bool no_lock) {
  GuardedOperation(fb, kCheckWrite | (no_lock ? 0u : kCheckLocked), fb, [&] {
    if (record == 0) {
      Fail(Status::kRecordZero);
      return;
    }
    if (record < 0) {
      Fail(Status::kRecordNegative);
      return;
    }
    const std::int64_t len = fb->record_length();
    if (!WriteAt(fb->data, static_cast<std::uint64_t>(record) * static_cast<std::uint64_t>(len),
                 static_cast<std::size_t>(len), buffer)) {
      return;
    }
    if (fb->save_mode && !SharedWithOthers(fb)) FlushEngineFile(fb->data, false);
  });
}

void FindKey(FileblockRef fb, std::uint16_t key, std::int32_t& record,
             const std::string& key_string) {
  std::int32_t found_record = 0;
  GuardedOperation(fb, KeyCheck(key) | kCheckReadLock, fb, [&] {
    const int len = KeyLen(key_string);
    const std::uint8_t* k = KeyBytes(key_string);
    std::int32_t r = 0;
    const TreeResult result = SearchKey(fb, key, k, len, r);
    if (result == TreeResult::kDone) {
      found_record = r;
      return;
    }
    if (result == TreeResult::kNotFound && fb->desc[key].duplicates) {
      // The search with record 0 stopped before the first equal key.
      std::uint8_t next[kMaxKeyLength];
      int next_len = len;
      std::memcpy(next, k, static_cast<std::size_t>(len));
      if (NextKey(fb, key, next, next_len, r) && next_len == len &&
          std::memcmp(next, k, static_cast<std::size_t>(len)) == 0) {
        found_record = r;
        return;
      }
    }
    // Not there, or no entry after the cursor: not found. A failure keeps
    // its own status.
    if (EngineOk || kNotFoundStatuses.Holds(EngineError)) SetStatus(Status::kNoMatchingKey);
  });
  record = found_record;
}

void AddKey(FileblockRef fb, std::uint16_t key, std::int32_t record,
            const std::string& key_string) {
  GuardedOperation(fb, KeyCheck(key) | kCheckWrite | kCheckLocked, fb, [&] {
    const int len = KeyLen(key_string);
    if (len > fb->desc[key].key_length) {
      Fail(Status::kKeyTooLong);
      return;
    }
    ChangeKey(
        fb, key, [&] { return InsertKey(fb, key, record, KeyBytes(key_string), len); },
        TreeResult::kDuplicate, Status::kDuplicateKey, Status::kAddKeyRolledBack);
  });
}

void DeleteKey(FileblockRef fb, std::uint16_t key, std::int32_t record,
               const std::string& key_string) {
  GuardedOperation(fb, KeyCheck(key) | kCheckWrite | kCheckLocked, fb, [&] {
    const int len = KeyLen(key_string);
    ChangeKey(
        fb, key, [&] { return RemoveKey(fb, key, record, KeyBytes(key_string), len); },
        TreeResult::kNotFound, Status::kKeyToDeleteNotFound, Status::kDeleteKeyRolledBack);
  });
}

void NewRecord(FileblockRef fb, std::int32_t& record) {
  std::int32_t got = 0;
  GuardedOperation(fb, kCheckWrite | kCheckLocked, fb, [&] {
    got = AllocateUnit(fb, 0);
    if (EngineOk) WriteHeaderNow(fb);
    if (!EngineOk) got = 0;
  });
  record = got;
}

void FreeRecord(FileblockRef fb, std::int32_t record) {
  GuardedOperation(fb, kCheckWrite | kCheckLocked, fb, [&] {
    const Descriptor& d = fb->desc[0];
    if (record == 0) {
      Fail(Status::kRecordZero);
      return;
    }
    if (record < 0 || record > d.allocated) {
      Fail(Status::kConsistencyEndangered);
      return;
    }
    // Releasing a record twice would close the chain into a loop.
    std::int32_t r = d.free_head;
    for (std::int32_t steps = 0; r != -1; ++steps) {
      if (r == record || r < 1 || r > d.allocated || steps > d.free_count) {
        Fail(Status::kConsistencyEndangered);
        return;
      }
      std::uint8_t link[4];
      if (!ReadAt(fb->data, UnitOffset(fb, 0, r), 4, link)) return;
      r = Get32(link);
    }
    ReleaseUnit(fb, 0, record);
    WriteHeaderNow(fb);
  });
}

std::int32_t RecordLength(FileblockRef fb) {
  std::int32_t len = 0;
  GuardedOperation(fb, 0, fb, [&] { len = fb->record_length(); });
  return len;
}

std::uint16_t KeyCount(FileblockRef fb) {
  std::uint16_t n = 0;
  GuardedOperation(fb, 0, fb, [&] { n = fb->key_count; });
  return n;
}

}  // namespace isam
