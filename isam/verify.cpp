/*
 * Checks and inspects an open fileblock without changing it. CheckFileblock and GetFileStat both
 * run CheckData and then CheckKey for each key in turn: CheckData reads the data header and walks
 * the free chain of records, and CheckKey walks a key's free chain of pages and then its tree
 * through KeyWalker. One per-page use map is shared by the free-chain walk and the tree walk, so a
 * page reached by both is caught. Problems gathers the problem lines, or drops them when it is
 * given no vector. WalkKey uses the same KeyWalker with a visitor and stops at the first damage.
 */
#include "isam/verify.h"

#include <cstring>
#include <string>
#include <vector>

#include "isam/btree.h"
#include "isam/fileblock.h"
#include "isam/journal_view.h"
#include "isam/net_area.h"
#include "base/os.h"
#include "isam/page_cache.h"
#include "isam/status.h"

namespace isam {

namespace {

// Caps the lines kept per data or key section, so a badly damaged fileblock does not flood the
// report.
constexpr std::size_t kMaxProblemsPerSection = 100;

class Problems {
 public:
  explicit Problems(std::vector<std::string>* out) : out_(out) {}
  void Section() { in_section_ = 0; }
  // With a null vector, nothing is kept and nothing is counted. The 101st line of a section
  // becomes the "further problems not listed" marker and is itself dropped, as is every later
  // line; Section() resets the count.
  void Add(const std::string& line) {
    if (out_ == nullptr) return;
    if (in_section_ == kMaxProblemsPerSection) out_->push_back(prefix_ + "further problems not listed");
    if (in_section_++ < kMaxProblemsPerSection) out_->push_back(prefix_ + line);
  }
  void SetPrefix(std::string p) { prefix_ = std::move(p); }
  bool any() const { return out_ != nullptr && !out_->empty(); }

 private:
  std::vector<std::string>* out_;
  std::size_t in_section_ = 0;
  std::string prefix_;
};

// Walks a chain of free units from `head`; marks them in `use` (1) and
// returns how many were walked. Stops at the first bad link.
std::int32_t WalkFreeChain(Fileblock* fb, int key, std::vector<std::uint8_t>& use, Problems& p,
                           const char* unit) {
  const Descriptor& d = fb->desc[key];
  std::int32_t u = d.free_head;
  std::int32_t walked = 0;
  // Each unit visited is marked 1 in `use`. A link outside 1..allocated or a unit seen before ends
  // the walk, so a looping chain cannot run forever.
  while (u != -1) {
    if (u < 1 || u > d.allocated) {
      p.Add(std::string("free chain: link to ") + unit + " " + std::to_string(u) +
            " outside 1.." + std::to_string(d.allocated));
      break;
    }
    if (use[static_cast<std::size_t>(u)] != 0) {
      p.Add(std::string("free chain: ") + unit + " " + std::to_string(u) + " reached twice");
      break;
    }
    use[static_cast<std::size_t>(u)] = 1;
    ++walked;
    std::uint8_t link[4];
    // The data file (key 0) keeps the next link in the first 4 bytes of the record's unit; an
    // index key reads its link through ReadIndexLink.
    const bool read = key == 0 ? ReadAt(fb->data, UnitOffset(fb, 0, u), 4, link)
                               : ReadIndexLink(fb, key, u, link);
    if (!read) break;
    u = Get32(link);
  }
  // The count is compared only when no read failed, since a walk cut short by I/O would always
  // disagree with the header.
  if (EngineOk && walked != d.free_count) {
    p.Add("free chain: " + std::to_string(walked) + " " + unit + "s walked, header says " +
          std::to_string(d.free_count));
  }
  return walked;
}

// In-order walk of one key's tree with every structural check.
class KeyWalker {
 public:
  using Visit = std::function<bool(std::int32_t, const std::string&)>;

  // scratch_ holds one page image per level, so a parent's image stays valid while its children
  // are read into deeper slices.
  KeyWalker(Fileblock* fb, int key, Problems& p, std::vector<std::uint8_t>& use)
      : fb_(fb), key_(key), d_(fb->desc[key]), p_(p), use_(use),
        scratch_(static_cast<std::size_t>(kMaxHeight) * kMaxPageImage) {}

  // Returns false when the walk was stopped (I/O error, or `visit` said so).
  bool Run(const Visit* visit, bool stop_on_damage) {
    visit_ = visit;
    stop_on_damage_ = stop_on_damage;
    if (d_.root != 0) Page(d_.root, 0);
    return !stopped_;
  }

  std::int64_t entries = 0;
  std::int64_t items = 0;
  std::int32_t pages = 0;
  int leaf_depth = -1;
  bool damaged = false;

 private:
  // With stop_on_damage the first problem ends the walk and sets kFileDefect. Otherwise the walk
  // goes on and only `damaged` records it.
  void Damage(const std::string& line) {
    damaged = true;
    p_.Add(line);
    if (stop_on_damage_) {
      stopped_ = true;
      Fail(Status::kFileDefect);
    }
  }

  void Page(std::int32_t page, int depth) {
    if (stopped_) return;
    const std::string where = "page " + std::to_string(page);
    // This test comes before the scratch buffer is indexed by depth, so the slice offset always
    // stays inside kMaxHeight images.
    if (depth >= kMaxHeight) {
      Damage(where + ": tree deeper than " + std::to_string(kMaxHeight) + " levels");
      return;
    }
    if (page < 1 || page > d_.allocated) {
      Damage("child pointer " + std::to_string(page) + " outside 1.." + std::to_string(d_.allocated));
      return;
    }
    std::uint8_t& use = use_[static_cast<std::size_t>(page)];
    // use 1 means the page was already walked on the free chain; 2 means the tree reached it
    // before.
    if (use != 0) {
      Damage(where + (use == 1 ? ": in the tree and on the free chain" : ": reached twice"));
      return;
    }
    use = 2;
    const std::uint8_t* pg =
        PeekPage(fb_, key_, page, scratch_.data() + static_cast<std::size_t>(depth) * kMaxPageImage);
    if (pg == nullptr) {
      stopped_ = true;
      return;
    }
    const int count = PageCount(pg);
    if (count < 1 || count > d_.max_items) {
      Damage(where + ": " + std::to_string(count) + " items, outside 1.." + std::to_string(d_.max_items));
      return;
    }
    // Only the root may be less than half full. For example, with max_items 10 every other page
    // needs at least 5 items.
    if (depth > 0 && count < d_.max_items / 2) {
      Damage(where + ": " + std::to_string(count) + " items, fewer than " +
             std::to_string(d_.max_items / 2));
      if (stopped_) return;
    }
    ++pages;
    items += count;
    const int stride = d_.item_length();
    const std::int32_t left = PageLeft(pg);
    const bool leaf = left == 0;
    if (leaf) {
      // The first leaf fixes the depth that all other leaves must share. The message shows depths
      // as 1-based levels.
      if (leaf_depth < 0) leaf_depth = depth;
      if (leaf_depth != depth) {
        Damage(where + ": leaf at depth " + std::to_string(depth + 1) + ", others at " +
               std::to_string(leaf_depth + 1));
        if (stopped_) return;
      }
    } else {
      // In-order: the left child comes first, then each item followed by its right child, so
      // entries are visited in key order.
      Page(left, depth + 1);
    }
    for (int i = 1; i <= count && !stopped_; ++i) {
      const std::uint8_t* it = Item(pg, stride, i);
      Entry(where, i, it);
      const std::int32_t right = Get32(it + 4);
      // A leaf page has left 0 and every right child 0. An inner page must have nonzero children
      // throughout.
      if (leaf != (right == 0)) {
        Damage(where + ": item " + std::to_string(i) + " mixes leaf and inner children");
        continue;
      }
      if (!leaf) Page(right, depth + 1);
    }
  }

  void Entry(const std::string& where, int i, const std::uint8_t* it) {
    int len = it[kItemKey];
    if (len > d_.key_length) {
      Damage(where + ": item " + std::to_string(i) + " key of " + std::to_string(len) +
             " characters, longer than " + std::to_string(d_.key_length));
      if (stopped_) return;
      // The length is cut to key_length so the compare and the copy into prev_ read no more than
      // key_length bytes.
      len = d_.key_length;
    }
    const std::uint8_t* k = it + kItemKey + 1;
    const std::int32_t rec = Get32(it);
    if (entries > 0) {
      // Keys are compared byte-wise over the shorter length, and then by length, so "AB" sorts
      // before "ABC" (c = 2 - 3 = -1). When duplicates are allowed, equal keys are ordered by
      // record number. Any c >= 0 is out of order.
      const int n = len < prev_len_ ? len : prev_len_;
      int c = n ? std::memcmp(prev_, k, static_cast<std::size_t>(n)) : 0;
      if (c == 0) c = prev_len_ - len;
      if (c == 0 && d_.duplicates) c = prev_rec_ < rec ? -1 : (prev_rec_ > rec ? 1 : 0);
      if (c >= 0) {
        Damage(where + ": item " + std::to_string(i) + " (record " + std::to_string(rec) + ") " +
               (c == 0 ? "equal to" : "out of order after") + " the previous entry");
        if (stopped_) return;
      }
    }
    std::memcpy(prev_, k, static_cast<std::size_t>(len));
    prev_len_ = len;
    prev_rec_ = rec;
    ++entries;
    // A visitor returning false stops the walk. Run then reports it as stopped, just like an I/O
    // error.
    if (visit_ != nullptr &&
        !(*visit_)(rec, std::string(reinterpret_cast<const char*>(k), static_cast<std::size_t>(len)))) {
      stopped_ = true;
    }
  }

  Fileblock* fb_;
  int key_;
  const Descriptor& d_;
  Problems& p_;
  std::vector<std::uint8_t>& use_;  // per page: 0 unseen, 1 free chain, 2 tree
  std::vector<std::uint8_t> scratch_;
  const Visit* visit_ = nullptr;
  bool stop_on_damage_ = false;
  bool stopped_ = false;
  std::uint8_t prev_[kMaxKeyLength] = {};
  int prev_len_ = 0;
  std::int32_t prev_rec_ = 0;
};

// Walks one key for check and stat; fills `stat` and the problem lines.
void CheckKey(Fileblock* fb, int key, Problems& p, KeyStat& stat) {
  const Descriptor& d = fb->desc[key];
  p.SetPrefix("key " + std::to_string(key) + ": ");
  p.Section();
  stat.key = static_cast<std::uint16_t>(key);
  stat.key_length = d.key_length;
  stat.duplicates = d.duplicates;
  stat.max_items = d.max_items;
  stat.page_length = d.unit_length;
  stat.root = d.root;
  stat.allocated = d.allocated;
  stat.stored_entries = d.key_count;
  stat.stored_free_pages = d.free_count;
  // This map is shared by the free-chain walk and the tree walk below. Index 0 is unused, since
  // pages are 1-based.
  std::vector<std::uint8_t> use(static_cast<std::size_t>(d.allocated) + 1, 0);
  stat.free_pages = WalkFreeChain(fb, key, use, p, "page");
  if (!EngineOk) return;
  // Root 0 means an empty tree, so 0 is within range here, unlike a child pointer.
  if (d.root < 0 || d.root > d.allocated) {
    p.Add("root " + std::to_string(d.root) + " outside 0.." + std::to_string(d.allocated));
    return;
  }
  KeyWalker w(fb, key, p, use);
  w.Run(nullptr, false);
  if (!EngineOk) return;
  stat.entries = w.entries;
  // leaf_depth stays -1 for an empty tree, which gives height 0.
  stat.height = w.leaf_depth + 1;
  stat.pages_in_use = w.pages;
  // Example: 3 pages holding 24 items with max_items 10 gives 24 / 30 = 0.8.
  stat.average_fill = w.pages > 0 ? static_cast<double>(w.items) / (static_cast<double>(w.pages) * d.max_items) : 0.0;
  if (w.entries != d.key_count) {
    p.Add(std::to_string(w.entries) + " entries in the tree, header says " + std::to_string(d.key_count));
  }
  const std::int64_t lost = static_cast<std::int64_t>(d.allocated) - w.pages - stat.free_pages;
  // This is skipped after damage, because a damaged walk may not have reached every page and would
  // overcount lost pages.
  if (lost > 0 && !w.damaged) {
    p.Add(std::to_string(lost) + " pages neither in the tree nor on the free chain");
  }
}

void CheckData(Fileblock* fb, Problems& p, FileStat& stat) {
  const Descriptor& d = fb->desc[0];
  p.SetPrefix("data: ");
  p.Section();
  stat.record_length = d.unit_length;
  stat.key_count = fb->key_count;
  stat.allocated = d.allocated;
  stat.free_head = d.free_head;
  stat.free_count = d.free_count;
  stat.row_length = fb->row_length;
  stat.index_rows = fb->index_rows;
  std::uint8_t mark = 0;
  if (!ReadAt(fb->data, 20, 1, &mark)) return;
  stat.dirty_mark = mark;
  // The mark is reported only when this fileblock has not itself changed the file, since its own
  // changes may leave the mark set.
  if (mark != 0 && !fb->modified) p.Add("dirty mark set on disk");
  if (d.unit_length < kMinRecordLength) {
    p.Add("record length " + std::to_string(d.unit_length) + " below " + std::to_string(kMinRecordLength));
  }
  const std::int64_t len = FileLength(fb->data);
  if (!EngineOk) return;
  // Unit 0 is the header. For example, 100 records of 64 bytes need (100 + 1) * 64 = 6464 bytes.
  const std::int64_t need = (static_cast<std::int64_t>(d.allocated) + 1) * d.unit_length;
  if (len < need) {
    p.Add("file of " + std::to_string(len) + " bytes, header needs " + std::to_string(need));
  }
  // A negative allocated count is treated as 0, which keeps the vector size valid.
  std::vector<std::uint8_t> use(static_cast<std::size_t>(d.allocated > 0 ? d.allocated : 0) + 1, 0);
  const std::int32_t walked = WalkFreeChain(fb, 0, use, p, "record");
  stat.records_in_use = d.allocated - walked;
}

}  // namespace

std::vector<std::string> CheckFileblock(FileblockRef fb) {
  std::vector<std::string> lines;
  GuardedOperation(fb, 0, fb, [&] {
    Problems p(&lines);
    FileStat stat;
    CheckData(fb, p, stat);
    // The loop ends at the first failed check so that the lines found so far are returned. The key
    // figures are not kept here.
    for (int k = 1; k <= fb->key_count && EngineOk; ++k) {
      KeyStat ks;
      CheckKey(fb, k, p, ks);
    }
  });
  return lines;
}

void GetFileStat(FileblockRef fb, FileStat& stat) {
  stat = FileStat();
  GuardedOperation(fb, 0, fb, [&] {
    Problems p(nullptr);
    CheckData(fb, p, stat);
    // Keys are appended in order, so keys[i] describes key i + 1, even when a failure ends the
    // loop early.
    for (int k = 1; k <= fb->key_count && EngineOk; ++k) {
      stat.keys.emplace_back();
      CheckKey(fb, k, p, stat.keys.back());
    }
  });
}

void WalkKey(FileblockRef fb, std::uint16_t key,
             const std::function<bool(std::int32_t record, const std::string& key)>& visit) {
  GuardedOperation(fb, KeyCheck(key), fb, [&] {
    Problems p(nullptr);
    std::vector<std::uint8_t> use(static_cast<std::size_t>(fb->desc[key].allocated) + 1, 0);
    KeyWalker w(fb, key, p, use);
    // The visitor is copied into a KeyWalker::Visit so that Run can hold a pointer to it for the
    // whole walk.
    KeyWalker::Visit v = visit;
    w.Run(&v, true);
  });
}

bool FileblockReadsJournal(FileblockRef fb) {
  return IsOpenFileblock(fb) && fb->journal_view != nullptr;
}

int ReadWholeFile(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>* out) {
  out->clear();
  Os& os = CurrentOs();
  OpenOptions ro;
  ro.read_only = true;
  Handle h;
  int rc = os.Open(path, ro, &h);
  if (rc != kOsOk) return rc;
  // The length is read again on each try. Only a lock violation is retried, kLockStepMs apart,
  // until kLockLongMs has passed.
  for (unsigned waited = 0;; waited += kLockStepMs) {
    std::uint64_t length = 0;
    std::size_t done = 0;
    rc = os.Length(h, &length);
    // A file larger than max_bytes is refused as not enough memory, before any buffer is sized.
    if (rc == kOsOk && length > max_bytes) rc = kOsNotEnoughMemory;
    if (rc == kOsOk) {
      out->resize(static_cast<std::size_t>(length));
      if (length > 0) rc = os.ReadAt(h, 0, out->data(), out->size(), &done);
      // A short read counts as an I/O error, so `out` never holds part of a file.
      if (rc == kOsOk && done != out->size()) rc = kOsIoError;
    }
    if (rc != kOsLockViolation || waited >= kLockLongMs) break;
    os.SleepMs(kLockStepMs);
  }
  os.Close(h);
  if (rc != kOsOk) out->clear();
  return rc;
}

int DirtyMarkAtRest(const std::string& name, int tries, unsigned pause_ms) {
  std::string data, index, dialog;
  if (!FormFileNames(name, data, index, dialog)) {
    // When the names cannot be formed, the call returns -1 with the status cleared, so it leaves
    // no engine error behind.
    ClearStatus();
    return -1;
  }
  Os& os = CurrentOs();
  OpenOptions ro;
  ro.read_only = true;
  auto read_mark = [&]() -> int {
    Handle h;
    if (os.Open(data, ro, &h) != kOsOk) return -1;
    std::uint8_t mark = 0;
    std::size_t done = 0;
    const int rc = os.ReadAt(h, kDirtyMarkOffset, &mark, 1, &done);
    os.Close(h);
    // The result is 1 for a set mark and 0 for a clear one. Any failure to open or read the byte
    // gives -1.
    return rc == kOsOk && done == 1 ? (mark != 0 ? 1 : 0) : -1;
  };
  Handle dia;
  if (os.Open(dialog, ro, &dia) != kOsOk) return read_mark();  // nobody shares it
  const ByteRange open_mutex = OpenMutexRegion();
  int mark = -1;
  // A try whose lock fails moves on to the next one after the pause. A read that fails while the
  // lock is held ends the loop with -1. With tries 0, nothing is read and -1 is returned.
  for (int i = 0; i < tries && mark < 0; ++i) {
    if (i > 0) os.SleepMs(pause_ms);
    if (os.Lock(dia, open_mutex.start, open_mutex.length) != kOsOk) continue;
    mark = read_mark();
    os.Unlock(dia, open_mutex.start, open_mutex.length);
    if (mark < 0) break;
  }
  os.Close(dia);
  return mark;
}

void CollectFreeRecords(FileblockRef fb, std::vector<bool>& free) {
  free.clear();
  GuardedOperation(fb, 0, fb, [&] {
    const Descriptor& d = fb->desc[0];
    free.assign(static_cast<std::size_t>(d.allocated) + 1, false);
    std::int32_t r = d.free_head;
    while (r != -1) {
      // A link out of range or a record reached twice sets kConsistencyEndangered. The marks set
      // so far stay in `free`.
      if (r < 1 || r > d.allocated || free[static_cast<std::size_t>(r)]) {
        Fail(Status::kConsistencyEndangered);
        return;
      }
      free[static_cast<std::size_t>(r)] = true;
      std::uint8_t link[4];
      if (!ReadAt(fb->data, UnitOffset(fb, 0, r), 4, link)) return;
      r = Get32(link);
    }
  });
}

}  // namespace isam
