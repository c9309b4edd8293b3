// Fileblocks: names, the data file, create / open / close / flush.
//
// Data file (NAME.DAT): an array of units of the record length L, unit n at
// byte n * L. Unit 0 is the header; only its first 21 bytes are used (their
// layout is in headers.h), the rest is zero. Records are numbered
// 1..allocated. A deleted record is on the free chain: its first 4 bytes
// hold the next deleted record, -1 at the end.
//
// The index file (NAME.IX, see btree.h) holds one tree per key; the dialog
// file (NAME.DIA) holds the net coordination area or the save-mode journal
// (net.cpp, journal.cpp). A fileblock without keys has no index file.
//
// Units of the data file (records) and of every key (pages) are allocated
// alike: a free unit comes from the head of its chain, else the allocated
// count grows by one.
#include "isam/fileblock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "isam/btree.h"
#include "isam/journal.h"
#include "isam/journal_view.h"
#include "isam/net.h"
#include "isam/net_area.h"
#include "isam/page_cache.h"
#include "isam/status.h"
#include "isam/verify.h"

namespace isam {

// ---- names -----------------------------------------------------------------

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Replaces the extension of the last path component, or appends one.
bool WithExtension(const std::string& part, const char* ext, std::string& out) {
  if (part.size() > kMaxFileName) return false;
  std::size_t dot = std::string::npos;
  for (std::size_t i = part.size(); i > 0; --i) {
    const char c = part[i - 1];
    if (IsSeparator(c)) break;
    if (c == '.') {
      dot = i - 1;
      break;
    }
  }
  out = (dot == std::string::npos ? part : part.substr(0, dot)) + "." + ext;
  return out.size() <= kMaxFileName;
}

}  // namespace

bool FormFileNames(const std::string& name, std::string& data, std::string& index,
                   std::string& dialog) {
  std::string base = name;
  std::string ix = name;
  const std::size_t semi = name.find(';');
  if (semi != std::string::npos) {
    base = name.substr(0, semi);
    const std::size_t end = name.find(';', semi + 1);
    ix = name.substr(semi + 1, end == std::string::npos ? std::string::npos : end - semi - 1);
  }
  if (base.empty() || ix.empty() || !WithExtension(base, "DAT", data) ||
      !WithExtension(ix, "IX", index) || !WithExtension(base, "DIA", dialog)) {
    Fail(Status::kInvalidPathName);
    return false;
  }
  return true;
}

bool FileblockFileNames(const std::string& name, std::string& data, std::string& index,
                        std::string& dialog) {
  const StatusSnapshot saved = SaveStatus();
  ClearStatus();
  const bool ok = FormFileNames(name, data, index, dialog);
  RestoreStatus(saved);
  return ok;
}

// ---- headers ---------------------------------------------------------------

bool ReadDataHeader(Fileblock* fb) {
  std::uint8_t h[kDataHeaderSize];
  if (!ReadAt(fb->data, 0, sizeof h, h)) return false;
  const DataHeader stored = DecodeDataHeader(h);
  Descriptor& d = fb->desc[0];
  d.free_head = stored.free_head;
  d.free_count = stored.free_count;
  d.allocated = stored.allocated;
  d.unit_length = stored.record_length;
  return true;
}

bool WriteDataHeader(Fileblock* fb, std::uint8_t dirty_mark) {
  const Descriptor& d = fb->desc[0];
  DataHeader header;
  header.free_head = d.free_head;
  header.free_count = d.free_count;
  header.allocated = d.allocated;
  header.record_length = d.unit_length;
  header.key_count = fb->key_count;
  header.dirty_mark = fb->damaged ? 1 : dirty_mark;
  std::uint8_t h[kDataHeaderSize];
  EncodeDataHeader(header, h);
  if (!WriteAt(fb->data, 0, sizeof h, h)) return false;
  fb->dirty_on_disk = header.dirty_mark == 1;
  return true;
}

bool WriteDirtyMark(Fileblock* fb) {
  if (fb->dirty_on_disk) return true;
  const std::uint8_t one = 1;
  if (!WriteAt(fb->data, kDirtyMarkOffset, 1, &one)) return false;
  fb->dirty_on_disk = true;
  return true;
}

bool ClearDirtyMark(Fileblock* fb) {
  if (!fb->dirty_on_disk || fb->damaged) return EngineOk;
  const std::uint8_t zero = 0;
  if (!WriteAt(fb->data, kDirtyMarkOffset, 1, &zero)) return false;
  fb->dirty_on_disk = false;
  return true;
}

KeyHeader KeyHeaderOf(const Descriptor& d) {
  KeyHeader k;
  k.free_head = d.free_head;
  k.free_count = d.free_count;
  k.allocated = d.allocated;
  k.page_length = d.unit_length;
  k.root = d.root;
  k.duplicates = d.duplicates;
  k.reserved = d.reserved;
  k.key_count = d.key_count;
  k.max_items = d.max_items;
  return k;
}

void EncodeKeyHeader(const Descriptor& d, std::uint8_t* h) { EncodeKeyHeader(KeyHeaderOf(d), h); }

void ApplyKeyHeader(const KeyHeader& k, Descriptor& d) {
  d.free_head = k.free_head;
  d.free_count = k.free_count;
  d.allocated = k.allocated;
  d.root = k.root;
  d.duplicates = k.duplicates;
  d.reserved = k.reserved;
  d.key_count = k.key_count;
  d.path_valid = false;
  d.depth = 0;
}

bool WriteKeyHeader(Fileblock* fb, int key) {
  Descriptor& d = fb->desc[key];
  std::uint8_t h[kKeyHeaderSize];
  EncodeKeyHeader(d, h);
  d.header_on_disk_known = false;
  if (!WriteAt(fb->index, static_cast<std::uint64_t>(d.section_offset), sizeof h, h)) return false;
  std::memcpy(d.header_on_disk.data(), h, sizeof h);
  d.header_on_disk_known = true;
  return true;
}

bool WriteKeyHeaderIfChanged(Fileblock* fb, int key) {
  const Descriptor& d = fb->desc[key];
  const bool disk_is_known = SharedWithOthers(fb) && fb->net->locked && !fb->save_mode &&
                             !fb->damaged && d.header_on_disk_known;
  if (disk_is_known) {
    std::uint8_t h[kKeyHeaderSize];
    EncodeKeyHeader(d, h);
    if (std::memcmp(h, d.header_on_disk.data(), sizeof h) == 0) return true;
  }
  return WriteKeyHeader(fb, key);
}

bool ReadKeyHeader(Fileblock* fb, int key) {
  std::uint8_t h[kKeyHeaderSize];
  Descriptor& d = fb->desc[key];
  d.header_on_disk_known = false;
  if (!ReadAt(fb->index, static_cast<std::uint64_t>(d.section_offset), sizeof h, h)) return false;
  std::memcpy(d.header_on_disk.data(), h, sizeof h);
  d.header_on_disk_known = true;
  const KeyHeader stored = DecodeKeyHeader(h);
  ApplyKeyHeader(stored, d);
  // The page geometry is fixed at open; a re-read keeps it.
  if (d.max_items == 0) {
    d.unit_length = stored.page_length;
    d.max_items = stored.max_items;
  }
  return true;
}

// ---- units -----------------------------------------------------------------

std::uint64_t UnitOffset(const Fileblock* fb, int key, std::int32_t unit) {
  if (key == 0) {
    return static_cast<std::uint64_t>(unit) * static_cast<std::uint64_t>(fb->desc[0].unit_length);
  }
  return fb->PageOffset(key, unit);
}

EngineFile& UnitFile(Fileblock* fb, int key) { return key == 0 ? fb->data : fb->index; }

std::int32_t AllocateUnit(Fileblock* fb, int key) {
  if (!EngineOk) return 0;
  Descriptor& d = fb->desc[key];
  std::int32_t unit;
  if (d.free_head == -1) {
    if (d.allocated < 0 || d.allocated == INT32_MAX) {
      Fail(Status::kConsistencyEndangered);
      return 0;
    }
    unit = d.allocated + 1;
    // Keep the file holding every allocated unit: a new page needs its row,
    // a new record its unit.
    if (key != 0 && unit > fb->index_rows) {
      static std::vector<std::uint8_t> zeros;
      if (zeros.size() < static_cast<std::size_t>(fb->row_length)) {
        zeros.assign(static_cast<std::size_t>(fb->row_length), 0);
      }
      const std::uint64_t at = static_cast<std::uint64_t>(fb->index_rows + 1) *
                               static_cast<std::uint64_t>(fb->row_length);
      if (!WriteAt(fb->index, at, static_cast<std::size_t>(fb->row_length), zeros.data())) {
        return 0;
      }
      ++fb->index_rows;
    } else if (key == 0) {
      std::vector<std::uint8_t> zeros(static_cast<std::size_t>(d.unit_length), 0);
      if (!WriteAt(fb->data, UnitOffset(fb, 0, unit), zeros.size(), zeros.data())) return 0;
    }
    d.allocated = unit;
    d.reused = false;
  } else {
    if (d.free_head < 1 || d.free_head > d.allocated) {
      Fail(Status::kConsistencyEndangered);
      return 0;
    }
    std::uint8_t link[4];
    if (!ReadAt(UnitFile(fb, key), UnitOffset(fb, key, d.free_head), 4, link)) return 0;
    const std::int32_t next = Get32(link);
    if (next < -1 || next == 0 || next > d.allocated || d.free_count < 1) {
      Fail(Status::kConsistencyEndangered);
      return 0;
    }
    unit = d.free_head;
    d.free_head = next;
    --d.free_count;
    d.reused = true;
  }
  d.header_modified = true;
  return unit;
}

void ReleaseUnit(Fileblock* fb, int key, std::int32_t unit) {
  if (!EngineOk) return;
  Descriptor& d = fb->desc[key];
  std::uint8_t link[4];
  Put32(link, d.free_head);
  if (!WriteAt(UnitFile(fb, key), UnitOffset(fb, key, unit), 4, link)) return;
  d.free_head = unit;
  ++d.free_count;
  d.header_modified = true;
}

void MarkModified(Fileblock* fb) {
  if (!EngineOk) return;
  fb->modified = true;
  // In save mode the journal makes each key change whole (net.cpp, 6).
  if (!fb->save_mode) WriteDirtyMark(fb);
}

void SetDirtyMark(FileblockRef fb) {
  GuardedOperation(fb, kCheckWrite | kCheckLocked, fb, [&] {
    fb->modified = true;
    WriteDirtyMark(fb);
  });
}

void KeepDirtyMark(FileblockRef fb) {
  GuardedOperation(fb, kCheckWrite | kCheckLocked, fb, [&] {
    fb->modified = true;
    fb->damaged = true;
    WriteDirtyMark(fb);
  });
}

// ---- create ----------------------------------------------------------------

void CreateFileblock(const std::string& name, std::int32_t record_length,
                     std::uint16_t key_count, const KeyTable& keys) {
  GuardedOperation(kNoFileblock, 0, kNoFileblock, [&] {
    if (record_length < kMinRecordLength) Fail(Status::kRecordLengthOutOfRange);
    if (key_count > kMaxKeys) SetStatus(Status::kKeyCountOutOfRange);
    if (!EngineOk) return;
    Fileblock fb;
    if (!FormFileNames(name, fb.data.name, fb.index.name, fb.dialog.name)) return;
    // Key lengths are checked before anything is deleted or written.
    for (int i = 0; i < key_count; ++i) {
      if (keys.keys[i].length < 1 || keys.keys[i].length > kMaxKeyLength) {
        Fail(Status::kKeyLengthOutOfRange);
        return;
      }
    }
    DeleteEngineFile(fb.index);
    DeleteEngineFile(fb.dialog);
    DeleteEngineFile(fb.data);
    ClearStatus();

    fb.key_count = static_cast<std::uint8_t>(key_count);
    fb.desc.resize(static_cast<std::size_t>(key_count) + 1);
    Descriptor& d0 = fb.desc[0];
    d0.free_head = -1;
    d0.unit_length = record_length;
    bool made_data = false;
    bool made_index = false;
    if (CreateEngineFile(fb.data)) {
      made_data = true;
      std::vector<std::uint8_t> zeros(static_cast<std::size_t>(record_length), 0);
      WriteAt(fb.data, 0, zeros.size(), zeros.data());
      WriteDataHeader(&fb, 0);
      CloseEngineFile(fb.data);
    }
    if (EngineOk && key_count > 0) {
      std::int32_t offset = 0;
      for (int k = 1; k <= key_count; ++k) {
        Descriptor& d = fb.desc[k];
        d.key_length = keys.keys[k - 1].length;
        d.duplicates = keys.keys[k - 1].duplicates;
        d.max_items = kMaxPageItems;
        d.unit_length = kPageHeader + kMaxPageItems * d.item_length();
        d.section_offset = offset;
        d.free_head = -1;
        offset += d.unit_length;
      }
      fb.row_length = offset;
      if (CreateEngineFile(fb.index)) {
        made_index = true;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(fb.row_length), 0);
        for (int k = 1; k <= key_count; ++k) {
          EncodeKeyHeader(fb.desc[k], row.data() + fb.desc[k].section_offset);
        }
        WriteAt(fb.index, 0, row.size(), row.data());
        CloseEngineFile(fb.index);
      }
    }
    if (!EngineOk) {
      const StatusSnapshot failure = SaveStatus();
      ClearStatus();
      if (fb.index.is_open()) CloseEngineFile(fb.index);
      if (fb.data.is_open()) CloseEngineFile(fb.data);
      ClearStatus();
      if (made_index) DeleteEngineFile(fb.index);
      ClearStatus();
      if (made_data) DeleteEngineFile(fb.data);
      RestoreStatus(failure);
    }
  });
}

// ---- open ------------------------------------------------------------------

namespace {

void Unlink(Fileblock* fb) {
  for (Fileblock** p = &g_engine.open_list; *p != nullptr; p = &(*p)->next_open) {
    if (*p == fb) {
      *p = fb->next_open;
      fb->next_open = nullptr;
      return;
    }
  }
}

// Reads the data header and every key header into the descriptors and
// checks them against each other and against the file lengths.
void ReadDescriptors(Fileblock* fb, bool shared, bool read_only, std::uint8_t& dirty_mark) {
  std::uint8_t h[kDataHeaderSize];
  if (!ReadAt(fb->data, 0, sizeof h, h)) return;
  const DataHeader stored = DecodeDataHeader(h);
  const int keys = stored.key_count;
  if (keys > kMaxKeys) {
    Fail(Status::kTooManyKeys);
    return;
  }
  dirty_mark = stored.dirty_mark;
  fb->key_count = static_cast<std::uint8_t>(keys);
  try {
    fb->desc.assign(static_cast<std::size_t>(keys) + 1, Descriptor());
  } catch (const std::bad_alloc&) {
    Fail(Status::kNoMemoryForDescriptors);
    return;
  }
  if (!ReadDataHeader(fb)) return;
  const Descriptor& d0 = fb->desc[0];
  if (d0.unit_length < kMinRecordLength ||
      !ChainIsSound(d0.free_head, d0.free_count, d0.allocated)) {
    Fail(Status::kFileDefect);
    return;
  }
  const std::int64_t data_len = FileLength(fb->data);
  if (!EngineOk) return;
  if (static_cast<std::uint64_t>(data_len) <
      (static_cast<std::uint64_t>(d0.allocated) + 1) * static_cast<std::uint64_t>(d0.unit_length)) {
    Fail(Status::kFileDefect);
    return;
  }
  if (keys == 0) return;

  if (!OpenEngineFile(fb->index, shared, read_only)) {
    if (EngineError != Status::kTooManyOpenFiles && EngineError != Status::kDriveNotReady) {
      SetStatus(Status::kFileDefect);
    }
    return;
  }
  std::int64_t offset = 0;
  std::int32_t rows = 0;
  for (int k = 1; k <= keys; ++k) {
    Descriptor& d = fb->desc[k];
    d.section_offset = static_cast<std::int32_t>(offset);
    std::uint8_t kh[kKeyHeaderSize];
    if (!ReadAt(fb->index, static_cast<std::uint64_t>(offset), sizeof kh, kh)) return;
    const KeyHeader stored_key = DecodeKeyHeader(kh);
    d.unit_length = stored_key.page_length;
    d.max_items = stored_key.max_items;
    const Status geometry = KeyGeometry(stored_key, &d.key_length);
    if (geometry != Status::kOk) {
      Fail(geometry);
      return;
    }
    if (!ReadKeyHeader(fb, k)) return;
    if (!KeyHeaderIsSound(KeyHeaderOf(d))) {
      Fail(Status::kFileDefect);
      return;
    }
    offset += d.unit_length;
    rows = std::max(rows, d.allocated);
  }
  if (offset > INT32_MAX) {
    Fail(Status::kPageSizeMismatch);
    return;
  }
  fb->row_length = static_cast<std::int32_t>(offset);
  fb->index_rows = rows;
  const std::int64_t index_len = FileLength(fb->index);
  if (!EngineOk) return;
  if (static_cast<std::uint64_t>(index_len) <
      (static_cast<std::uint64_t>(rows) + 1) * static_cast<std::uint64_t>(offset)) {
    Fail(Status::kFileDefect);
  }
}

// The state of the open dialog file (ClassifyDialog). A read-only open
// changes nothing, so any well-formed area will do.
DialogClass DialogFileState(Fileblock* fb, bool real_net, bool read_only) {
  const std::int64_t length = FileLength(fb->dialog);
  if (!EngineOk) return DialogClass::kNeedsRepair;
  std::uint8_t head[3] = {};
  if (length >= 3 && !ReadAt(fb->dialog, 1, 2, head + 1)) return DialogClass::kNeedsRepair;
  const AreaSlots slots = read_only ? AreaSlots::kAny
                          : real_net ? AreaSlots::kSeveral
                                     : AreaSlots::kOne;
  return ClassifyDialog(static_cast<std::uint64_t>(length), head, SlotWidth(fb->key_count), slots,
                        nullptr);
}

// What an open does, settled from its options before it begins.
struct OpenPlan {
  FileblockOptions options;  // with the implications below applied
  bool inspect = false;      // a check's open: a dirty mark and a journal read as they stand
  bool real_net = false;     // net state in net mode: other workstations may share the files
  bool guarded = false;      // takes the open mutex and a slot (a participant in real net mode)
  bool dialog_wanted = false;  // keeps the dialog file: net state, or a save-mode journal
};

OpenPlan PlanOpen(const FileblockOptions& asked, bool inspect) {
  OpenPlan plan;
  FileblockOptions& o = plan.options;
  o = asked;
  plan.inspect = inspect;
  if (inspect) o.lock_free_read_only = true;
  if (o.lock_free_read_only) o.read_only = true;
  if (o.read_only) o.save_mode = false;
  plan.real_net = o.net && !g_engine.no_net;
  plan.guarded = plan.real_net && !o.lock_free_read_only;
  plan.dialog_wanted = o.net ? !o.lock_free_read_only : o.save_mode;
  return plan;
}

// One open in progress: the fileblock it builds and what it has done to the
// files so far, so that a step that fails leaves nothing of the open behind
// (Finish). Every step does nothing once the status is set. The order of
// the steps is the open's part in the net-mode rules (net.cpp).
class Opening {
 public:
  explicit Opening(const OpenPlan& plan) : plan_(plan) {}

  // A fresh fileblock with its three file names.
  void Begin(const std::string& name) {
    fb_ = new (std::nothrow) Fileblock;
    if (fb_ == nullptr) {
      Fail(Status::kNoMemoryForFileblock);
      return;
    }
    FormFileNames(name, fb_->data.name, fb_->index.name, fb_->dialog.name);
  }

  // The dialog file first: its state decides how the rest is opened. A
  // missing one is made when the open keeps it (never by a reader).
  void OpenDialogFile() {
    for (int attempt = 0; attempt < 2 && EngineOk; ++attempt) {
      if (OpenDialogWaitingForItsMaker()) break;
      if (EngineError != Status::kFileNotFound) break;
      ClearStatus();
      dialog_existed_ = false;
      if (!plan_.dialog_wanted) break;
      if (plan_.options.read_only || attempt == 1) {
        Fail(Status::kNoDialogReadOnly);
        break;
      }
      CreateDialogFile();
    }
  }

  void TakeOpenMutex() {
    if (!EngineOk || !plan_.guarded) return;
    open_mutex_held_ = LockRegion(fb_->dialog.handle, open_mutex_.start, open_mutex_.length,
                                  kLockLongMs, kLockStepMs);
    if (!open_mutex_held_) Fail(Status::kLockPreventsOpen);
  }

  // The data file, the index file and their headers; the fileblock joins
  // the open list.
  void ReadFileblock() {
    if (!EngineOk ||
        !OpenEngineFile(fb_->data, plan_.real_net, plan_.options.read_only)) {
      return;
    }
    std::uint8_t dirty_mark = 0;
    ReadDescriptors(fb_, plan_.real_net, plan_.options.read_only, dirty_mark);
    // A check reads a file whose last change was interrupted, and says so.
    if (EngineOk && dirty_mark == 1 && !plan_.inspect) Fail(Status::kFileDefect);
    if (!EngineOk) return;
    fb_->next_open = nullptr;
    Fileblock** tail = &g_engine.open_list;
    while (*tail != nullptr) tail = &(*tail)->next_open;
    *tail = fb_;
    listed_ = true;
  }

  // Classified even when this open made the file: between making it and
  // taking the open mutex, another workstation may have opened it and laid
  // out its area, and taking that for a clean file would fail the exclusive
  // test (or, worse, write a new area over theirs).
  void ClassifyDialogFile() {
    if (!EngineOk) return;
    if (!fb_->dialog.is_open()) {
      state_ = plan_.dialog_wanted ? DialogClass::kClean : DialogClass::kAbsent;
      return;
    }
    state_ = DialogFileState(fb_, plan_.real_net, plan_.options.read_only);
    if (EngineOk && plan_.inspect && state_ == DialogClass::kNeedsRepair) {
      // The index as the repair would leave it, read without writing.
      LoadJournalView(fb_);
      if (EngineOk) state_ = DialogClass::kClean;
    }
    if (EngineOk && plan_.options.read_only &&
        (plan_.dialog_wanted || state_ == DialogClass::kNeedsRepair)) {
      Fail(Status::kNoDialogReadOnly);
    }
  }

  // A dialog file without a valid area may be laid out or repaired only by
  // the one user of the fileblock.
  void TestExclusiveUse() {
    if (EngineOk && plan_.guarded &&
        (state_ == DialogClass::kClean || state_ == DialogClass::kNeedsRepair) &&
        !ExclusiveTest(fb_)) {
      Fail(Status::kNotExclusive);
    }
  }

  void AttachNetState() {
    if (!EngineOk) return;
    const FileblockOptions& o = plan_.options;
    fb_->read_only = o.read_only;
    fb_->lock_free_read_only = o.lock_free_read_only;
    fb_->save_mode = o.save_mode;
    if (o.net) {
      fb_->net = new (std::nothrow) NetState;
      if (fb_->net == nullptr) {
        Fail(Status::kNoMemoryForNetState);
      } else {
        fb_->net->lock_free_read_only = o.lock_free_read_only;
        AdoptArea(fb_, state_ == DialogClass::kArea);
      }
    }
    // The signature is needed by the repair and the net hooks below.
    fb_->signature = kFileblockSignature;
    if (EngineOk && plan_.real_net && !o.lock_free_read_only) RegisterSlot(fb_);
  }

  // A journal is rolled back; a clean dialog file gets its area (a
  // lock-free reader writes nothing: it neither uses nor keeps the area).
  void RepairOrLayOutArea() {
    if (EngineOk && state_ == DialogClass::kNeedsRepair) {
      RollBack(fb_);
      if (EngineOk) state_ = DialogClass::kClean;
    }
    if (!EngineOk || state_ != DialogClass::kClean) return;
    const FileblockOptions& o = plan_.options;
    if (o.net && !o.lock_free_read_only) InitialiseArea(fb_);
    if (EngineOk && o.save_mode && !plan_.real_net) FlushEngineFile(fb_->dialog, false);
  }

  void ReleaseOpenMutex() {
    if (!EngineOk || !open_mutex_held_) return;
    if (!UnlockRegion(fb_->dialog.handle, open_mutex_.start, open_mutex_.length)) {
      Fail(Status::kOpenMutexReleaseFailed);
    }
    open_mutex_held_ = false;
  }

  // Without net state and save mode the dialog file has no use: a left-over
  // one is deleted by a writer.
  void CloseUnwantedDialogFile() {
    if (!EngineOk || plan_.dialog_wanted || !fb_->dialog.is_open()) return;
    CloseEngineFile(fb_->dialog);
    if (EngineOk && !plan_.options.read_only && dialog_existed_) DeleteEngineFile(fb_->dialog);
  }

  // The open fileblock, or null after undoing everything the open did.
  Fileblock* Finish() {
    if (EngineOk) return fb_;
    if (fb_ != nullptr) Abandon();
    return nullptr;
  }

 private:
  // In net mode a refusal for sharing is another workstation making the
  // file (it holds it alone from create to close, a moment): wait for it as
  // for the open mutex rather than fail the open.
  bool OpenDialogWaitingForItsMaker() {
    for (unsigned waited = 0;; waited += kLockStepMs) {
      if (OpenEngineFile(fb_->dialog, plan_.real_net, plan_.options.read_only)) return true;
      if (!plan_.real_net || fb_->dialog.last_os_error != kOsSharingViolation ||
          waited >= kLockLongMs) {
        return false;
      }
      ClearStatus();
      CurrentOs().SleepMs(kLockStepMs);
    }
  }

  // A new dialog file of its reserved byte alone (a clean one).
  void CreateDialogFile() {
    if (CreateEngineFile(fb_->dialog)) {
      dialog_created_ = true;
      const std::uint8_t reserved = 0;
      WriteAt(fb_->dialog, 0, 1, &reserved);
      CloseEngineFile(fb_->dialog);
    } else if (plan_.real_net && fb_->dialog.last_os_error == kOsSharingViolation) {
      // Another workstation made it meanwhile and has it open: open theirs,
      // as one that existed, and let the open mutex order us.
      ClearStatus();
      dialog_existed_ = true;
    }
  }

  // Nothing of a failed open may stay behind; the first failure is the one
  // reported.
  void Abandon() {
    Fileblock* fb = fb_;
    const StatusSnapshot failure = SaveStatus();
    ClearStatus();
    if (fb->net != nullptr && fb->net->own_slot != 0) ReleaseSlot(fb);
    ClearStatus();
    delete fb->net;
    fb->net = nullptr;
    if (listed_) Unlink(fb);
    if (open_mutex_held_) UnlockRegion(fb->dialog.handle, open_mutex_.start, open_mutex_.length);
    DropPages(fb);
    if (fb->index.is_open()) CloseEngineFile(fb->index);
    ClearStatus();
    if (fb->data.is_open()) CloseEngineFile(fb->data);
    ClearStatus();
    if (fb->dialog.is_open()) CloseEngineFile(fb->dialog);
    ClearStatus();
    if (dialog_created_) DeleteEngineFile(fb->dialog);
    fb->signature = 0;
    delete fb;
    fb_ = nullptr;
    RestoreStatus(failure);
    if (plan_.options.net && failure.error == Status::kAccessFailed) {
      SetStatus(Status::kLockPreventsOpen);
    }
  }

  const OpenPlan plan_;
  const ByteRange open_mutex_ = OpenMutexRegion();
  Fileblock* fb_ = nullptr;
  bool dialog_existed_ = true;
  bool dialog_created_ = false;
  bool open_mutex_held_ = false;
  bool listed_ = false;
  DialogClass state_ = DialogClass::kAbsent;
};

void OpenFileblockAs(FileblockRef& out, const std::string& name, const FileblockOptions& options,
                     bool inspect) {
  GuardedOperation(kNoFileblock, 0, kNoFileblock, [&] {
    Opening open(PlanOpen(options, inspect));
    open.Begin(name);
    open.OpenDialogFile();
    open.TakeOpenMutex();
    open.ReadFileblock();
    open.ClassifyDialogFile();
    open.TestExclusiveUse();
    open.AttachNetState();
    open.RepairOrLayOutArea();
    open.ReleaseOpenMutex();
    open.CloseUnwantedDialogFile();
    if (Fileblock* fb = open.Finish()) out = fb;
  });
}

}  // namespace

void OpenFileblock(FileblockRef& out, const std::string& name, const FileblockOptions& options) {
  OpenFileblockAs(out, name, options, false);
}

void OpenFileblockForCheck(FileblockRef& out, const std::string& name) {
  OpenFileblockAs(out, name, {.read_only = true, .lock_free_read_only = true, .net = true}, true);
}

// ---- close and flush -------------------------------------------------------

namespace {

bool IsListed(const Fileblock* fb) {
  for (const Fileblock* f = g_engine.open_list; f != nullptr; f = f->next_open) {
    if (f == fb) return true;
  }
  return false;
}

}  // namespace

// Closes `fb` (which is in the open list); shared by CloseFileblock and
// StopEngine.
bool CloseFileblockInternal(Fileblock* fb) {
  if (!IsListed(fb)) {
    Fail(Status::kFileblockNotOpen);
    return false;
  }
  if (fb->net != nullptr) {
    ReleaseAllRecordLocks(fb);
    if (!EngineOk) {
      SetStatus(Status::kCloseBlockedByRecordLock);
      return false;
    }
    if (fb->net->locked) {
      UnlockFileblockInternal(fb);
      if (!EngineOk) {
        SetStatus(Status::kCloseBlockedByFileblockLock);
        return false;
      }
    }
  }
  if (!SharedWithOthers(fb) && !fb->save_mode && !fb->read_only) {
    if (fb->key_count > 0) WriteChangedHeaders(fb, true);
    WriteDataHeader(fb, 0);
    if (!EngineOk) return false;
  }
  // In save mode without a publication to clear it, a change's mark is
  // cleared here.
  if (!SharedWithOthers(fb) && fb->save_mode && !ClearDirtyMark(fb)) return false;
  StatusSnapshot first_failure;
  auto step = [&first_failure] {
    if (!EngineOk && first_failure.ok) first_failure = SaveStatus();
    ClearStatus();
  };
  if (fb->net != nullptr) {
    ReleaseSlot(fb);
    step();
    delete fb->net;
    fb->net = nullptr;
    if (!fb->lock_free_read_only && fb->dialog.is_open()) CloseEngineFile(fb->dialog);
    step();
  } else if (fb->save_mode && fb->dialog.is_open()) {
    CloseEngineFile(fb->dialog);
    step();
  }
  DropPages(fb);
  if (fb->key_count > 0 && fb->index.is_open()) CloseEngineFile(fb->index);
  step();
  if (fb->data.is_open()) CloseEngineFile(fb->data);
  step();
  if (fb->dialog.is_open()) CloseEngineFile(fb->dialog);
  step();
  Unlink(fb);
  fb->signature = 0;
  delete fb;
  if (first_failure.ok) return true;
  RestoreStatus(first_failure);
  SetStatus(Status::kNotClosedCorrectly);
  return false;
}

void CloseFileblock(FileblockRef& fb) {
  FileblockRef target = fb;
  GuardedOperation(fb, 0, kNoFileblock, [&] {
    if (CloseFileblockInternal(target)) fb = nullptr;
  });
}

void FlushFileblock(FileblockRef fb) {
  GuardedOperation(fb, 0, fb, [&] {
    if (fb->read_only || fb->save_mode) return;
    const bool net_flush = SharedWithOthers(fb);
    if (fb->net != nullptr) {
      // With net state only the lock holder flushes, by publishing.
      if (!fb->net->locked) return;
      if (fb->modified) Publish(fb);
      FlushEngineFile(fb->data, net_flush);
      if (fb->modified) FlushEngineFile(fb->dialog, net_flush);
    } else {
      if (fb->modified) WriteChangedHeaders(fb, false);
      fb->desc[0].header_modified = false;
      fb->desc[0].header_rewritten = true;
      WriteDataHeader(fb, 0);
      FlushEngineFile(fb->data, false);
    }
    if (fb->key_count > 0 && fb->modified) FlushEngineFile(fb->index, net_flush);
    if (EngineOk) fb->modified = false;
  });
}

}  // namespace isam
