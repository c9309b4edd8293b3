// Index rebuild from the records, and the comparison of an index with them.
//
// The new index is laid out as CreateFileblock lays out an empty one (62
// items per page, the key table's lengths and duplicates flags, row 0 the
// key headers) and filled bottom-up: each level is cut into as few pages as
// hold it, every page but the root with 31 to 62 items, all leaves at one
// depth, and the item between two pages moves up as their separator. Pages
// are numbered per key from the leaves up, the root last; the file holds
// exactly the rows of the key with the most pages.
#include "isam/rebuild.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "base/os.h"
#include "isam/btree.h"
#include "isam/fileblock.h"
#include "isam/net_area.h"
#include "isam/status.h"
#include "isam/verify.h"

namespace isam {
namespace {

// A key text with the record it belongs to. Ordering is by text, then by record, so sorted vectors
// of entries from records and from an index can be compared with std::set_difference.
struct Entry {
  std::string text;
  std::int32_t record = 0;
  bool operator<(const Entry& o) const {
    // std::string orders by unsigned bytes, shorter first: the key order.
    return text != o.text ? text < o.text : record < o.record;
  }
  bool operator==(const Entry& o) const { return text == o.text && record == o.record; }
};

// Shortens the text to the key's length, as a stored item holds at most that many bytes; "ABCDEFG"
// with length 4 gives "ABCD". Shorter texts are returned unchanged.
std::string Cut(std::string text, int length) {
  if (text.size() > static_cast<std::size_t>(length)) text.resize(static_cast<std::size_t>(length));
  return text;
}

// Splits the sorted entries of a key without duplicates into those that get
// an entry (the first record of each text, or `holder_of` when it names one
// of the records of that text) and the duplicates left out.
void SplitDuplicates(std::vector<Entry>& entries, std::uint16_t key,
                     const std::map<std::string, std::set<std::int32_t>>* holders,
                     std::vector<KeyDisagreement>* duplicates) {
  // Each pass takes the run [i, j) of entries with one text. Entries (A,3), (A,5), (A,9) with
  // holders {A: {5}} keep (A,5) and report 3 and 9 as duplicates held by 5.
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    while (j < entries.size() && entries[j].text == entries[i].text) ++j;
    // Without a holder from the index the lowest record number keeps the text, since entries of
    // one text are sorted by record.
    std::int32_t holder = entries[i].record;
    if (holders != nullptr) {
      auto h = holders->find(entries[i].text);
      if (h != holders->end()) {
        // The records are scanned in ascending order, so when the index names several of them the
        // lowest named one is chosen.
        for (std::size_t m = i; m < j; ++m) {
          if (h->second.count(entries[m].record)) {
            holder = entries[m].record;
            break;
          }
        }
      }
    }
    // Runs come in text order, so `kept` stays sorted and can go straight into the set
    // comparisons.
    kept.push_back({entries[i].text, holder});
    for (std::size_t m = i; m < j; ++m) {
      if (entries[m].record == holder) continue;
      KeyDisagreement d;
      d.kind = KeyDisagreement::kDuplicate;
      d.key = key;
      d.record = entries[m].record;
      d.text = entries[m].text;
      d.holder = holder;
      duplicates->push_back(std::move(d));
    }
    i = j;
  }
  entries.swap(kept);
}

}  // namespace

// Builds the entries each in-use record should have, walks each key's index for the entries it
// does have, and reports duplicates (keys without duplicates only), missing and stray entries.
// Each report carries the record's first-key text and the list is sorted by key, then record.
void CompareKeysWithRecords(FileblockRef fb, const RecordKeyBuilder& build,
                            std::vector<KeyDisagreement>& out) {
  // A failure partway returns with what has been gathered so far: unsorted and without first-key
  // texts.
  out.clear();
  const std::uint16_t keys = KeyCount(fb);
  if (!EngineOk) return;
  const std::int32_t length = RecordLength(fb);
  if (!EngineOk) return;
  std::vector<bool> free;
  CollectFreeRecords(fb, free);
  if (!EngineOk) return;
  // `free` has a slot for record 0 that is never used, so the records run from 1 to allocated.
  const std::int32_t allocated = static_cast<std::int32_t>(free.size()) - 1;
  std::vector<std::vector<Entry>> built(static_cast<std::size_t>(keys) + 1);
  // One record-sized buffer is reused for every record read.
  std::string image(static_cast<std::size_t>(length), '\0');
  for (std::int32_t r = 1; r <= allocated; ++r) {
    if (free[static_cast<std::size_t>(r)]) continue;
    ReadRecord(fb, r, image.data(), /*no_lock=*/true);
    if (!EngineOk) return;
    for (int k = 1; k <= keys; ++k) {
      // Texts are cut to the key length so they compare equal to the texts the index stores.
      built[static_cast<std::size_t>(k)].push_back(
          {Cut(build(image, k), fb->desc[static_cast<std::size_t>(k)].key_length), r});
    }
  }
  // For a stray entry, tells whether its record is a live one; out-of-range and deleted records
  // give false.
  auto in_use = [&](std::int32_t r) {
    return r >= 1 && r <= allocated && !free[static_cast<std::size_t>(r)];
  };
  // Maps each record to its key-1 text, which labels every reported record.
  std::map<std::int32_t, std::string> first_key;
  if (keys > 0) {
    for (const Entry& e : built[1]) first_key[e.record] = e.text;
  }
  // A record without a key-1 entry, such as a stray one that is not in use, gets an empty text.
  auto code_of = [&](std::int32_t r) {
    auto it = first_key.find(r);
    return it == first_key.end() ? std::string() : it->second;
  };
  for (int k = 1; k <= keys; ++k) {
    std::vector<Entry> actual;
    WalkKey(fb, static_cast<std::uint16_t>(k), [&](std::int32_t record, const std::string& text) {
      actual.push_back({text, record});
      return true;
    });
    if (!EngineOk) return;
    std::vector<Entry>& want = built[static_cast<std::size_t>(k)];
    // Both sides must be sorted by Entry's order for std::set_difference to work.
    std::sort(want.begin(), want.end());
    std::sort(actual.begin(), actual.end());
    const std::uint16_t key = static_cast<std::uint16_t>(k);
    // For a unique key the expected entries shrink to one per text before the comparison. The
    // holder is taken from the index, so a record the index rightly holds is not reported missing
    // while its twin is reported as a duplicate.
    if (!fb->desc[static_cast<std::size_t>(k)].duplicates) {
      // Of records building one text only one can hold it: the one the
      // index names, if any.
      std::map<std::string, std::set<std::int32_t>> holders;
      for (const Entry& e : actual) holders[e.text].insert(e.record);
      SplitDuplicates(want, key, &holders, &out);
    }
    std::vector<Entry> missing, stray;
    // Missing: expected but absent from the index. Stray: in the index but not expected. Records
    // are compared too, so an entry filed under the wrong record shows up once in each list.
    std::set_difference(want.begin(), want.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), want.begin(), want.end(),
                        std::back_inserter(stray));
    for (const Entry& e : missing) {
      KeyDisagreement d;
      d.kind = KeyDisagreement::kMissing;
      d.key = key;
      d.record = e.record;
      d.text = e.text;
      out.push_back(std::move(d));
    }
    for (const Entry& e : stray) {
      KeyDisagreement d;
      d.kind = KeyDisagreement::kStray;
      d.key = key;
      d.record = e.record;
      d.text = e.text;
      d.record_in_use = in_use(e.record);
      out.push_back(std::move(d));
    }
  }
  // The labels are filled in after all keys, because the duplicates pushed by SplitDuplicates do
  // not have them yet.
  for (KeyDisagreement& d : out) d.first_key_text = code_of(d.record);
  // A stable sort keeps the order of the reports for one key and record: duplicate first, then
  // missing, then stray, as they were pushed.
  std::stable_sort(out.begin(), out.end(), [](const KeyDisagreement& a, const KeyDisagreement& b) {
    return a.key != b.key ? a.key < b.key : a.record < b.record;
  });
}

// ---- rebuild ------------------------------------------------------------------

namespace {

// The fan-out of every rebuilt page; OldIndexFits also demands it of the old index.
constexpr int kItems = kMaxPageItems;  // 62, as CreateFileblock makes pages

// A file held for the rebuild, closed on every way out.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { Close(); }
  // With `shared` false the open is exclusive, so another user of the file makes it fail with a
  // sharing violation.
  int Open(const std::string& path, bool shared) {
    OpenOptions opt;
    opt.read_only = false;
    opt.shared = shared;
    return CurrentOs().Open(path, opt, &h_);
  }
  int Create(const std::string& path) { return CurrentOs().Create(path, &h_); }
  int Close() {
    if (h_ == kInvalidHandle) return kOsOk;
    const int rc = CurrentOs().Close(h_);
    h_ = kInvalidHandle;
    return rc;
  }
  bool open() const { return h_ != kInvalidHandle; }
  // A short read is turned into kOsIoError, so callers can rely on the whole buffer having been
  // filled.
  int Read(std::uint64_t at, void* buf, std::size_t n) {
    std::size_t done = 0;
    const int rc = CurrentOs().ReadAt(h_, at, buf, n, &done);
    if (rc != kOsOk) return rc;
    return done == n ? kOsOk : kOsIoError;
  }
  // Repeats partial writes until every byte is written; a write that makes no progress counts as
  // an error instead of looping forever.
  int Write(std::uint64_t at, const void* buf, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(buf);
    while (n > 0) {
      std::size_t done = 0;
      const int rc = CurrentOs().WriteAt(h_, at, p, n, &done);
      if (rc != kOsOk) return rc;
      if (done == 0) return kOsIoError;
      at += done;
      p += done;
      n -= done;
    }
    return kOsOk;
  }
  int Length(std::uint64_t* length) { return CurrentOs().Length(h_, length); }
  int Truncate(std::uint64_t length) { return CurrentOs().Truncate(h_, length); }
  int Flush() { return CurrentOs().Flush(h_); }

 private:
  Handle h_ = kInvalidHandle;
};

// `page_length` is the header plus 62 items of length + 9 bytes. `section` is the key's byte
// offset within a row of the new file, the sum of the page lengths of the keys before it.
struct KeyShape {
  int length = 0;        // key length in characters
  bool duplicates = false;
  std::int32_t page_length = 0;
  std::int32_t section = 0;
};

// One key's new tree: its pages (each page_length bytes) and header figures.
struct BuiltTree {
  // Page p sits at byte offset (p - 1) * page_length.
  std::vector<std::uint8_t> pages;  // page p at (p - 1) * page_length
  std::int32_t allocated = 0;
  std::int32_t root = 0;
  std::int32_t entries = 0;
};

// Builds one key's B-tree from the sorted entries, bottom-up. Leaf items have right child 0. In an
// inner page, each item's right child is the page after it and the page's left pointer is the
// child before its first item. An empty key gives no pages and root 0.
BuiltTree BuildTree(const std::vector<Entry>& entries, const KeyShape& shape) {
  BuiltTree t;
  t.entries = static_cast<std::int32_t>(entries.size());
  if (entries.empty()) return t;
  const std::size_t page_length = static_cast<std::size_t>(shape.page_length);
  // Each item is a record number, a right child, a length byte and the text, so it takes key
  // length + 9 bytes.
  const int stride = shape.length + 9;
  struct LevelItem {
    std::size_t entry;
    std::int32_t right;
  };
  auto new_page = [&](std::int32_t left, const std::vector<LevelItem>& items, std::size_t from,
                      std::size_t count) {
    // Pages are numbered 1, 2, 3, ... in creation order. Growing the vector zero-fills the new
    // page, so slots after `count` stay zero.
    const std::int32_t number = ++t.allocated;
    t.pages.resize(static_cast<std::size_t>(number) * page_length, 0);
    std::uint8_t* pg = t.pages.data() + static_cast<std::size_t>(number - 1) * page_length;
    Put16(pg, static_cast<std::uint16_t>(count));
    Put32(pg + 2, left);
    for (std::size_t i = 0; i < count; ++i) {
      const LevelItem& it = items[from + i];
      const Entry& e = entries[it.entry];
      std::uint8_t* slot = Item(pg, stride, static_cast<int>(i + 1));
      Put32(slot, e.record);
      Put32(slot + 4, it.right);
      // The length fits a byte because Cut limits texts to the key length.
      slot[kItemKey] = static_cast<std::uint8_t>(e.text.size());
      std::memcpy(slot + kItemKey + 1, e.text.data(), e.text.size());
    }
    return number;
  };
  // The leaf level: every entry, with no child.
  std::vector<LevelItem> level(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) level[i] = {i, 0};
  std::int32_t first_child = 0;
  for (;;) {
    const std::size_t count = level.size();
    // A level that fits one page becomes the root. Its left pointer is the first page of the level
    // below, or 0 when the root is a leaf.
    if (count <= static_cast<std::size_t>(kItems)) {
      t.root = new_page(first_child, level, 0, count);
      return t;
    }
    // As few pages as hold the level, P - 1 items moving up between them;
    // the others spread evenly, so every page holds 31..62 items.
    const std::size_t pages = (count + 1 + kItems) / (kItems + 1);
    const std::size_t held = count - (pages - 1);
    const std::size_t base = held / pages, extra = held % pages;
    std::vector<LevelItem> up;
    up.reserve(pages - 1);
    std::size_t at = 0;
    std::int32_t left = first_child;
    std::int32_t first_page = 0;
    for (std::size_t p = 0; p < pages; ++p) {
      // The first `extra` pages take one item more than the others.
      const std::size_t n = base + (p < extra ? 1 : 0);
      const std::int32_t page = new_page(left, level, at, n);
      // The first page of this level becomes the left child of the first page on the level above.
      if (p == 0) {
        first_page = page;
      } else {
        // The separator pushed after the previous page gets this page as its right child.
        up.back().right = page;
      }
      at += n;
      if (p + 1 < pages) {
        // The separator's old child becomes the next page's left child.
        left = level[at].right;
        up.push_back({level[at].entry, 0});
        ++at;
      }
    }
    // The separators form the next level up. The pages of each level are numbered after those
    // below it, so the root comes last.
    level.swap(up);
    first_child = first_page;
  }
}

std::string Describe(int os_error) { return OsErrorText(os_error); }

struct Names {
  std::string data, index, dialog, fresh, sav, tilde;
};

// The status is cleared before and after FormFileNames, so a name that cannot be formed leaves no
// error status behind. The .SAV name replaces the data file's last three characters.
bool MakeNames(const std::string& name, Names* n) {
  ClearStatus();
  if (!FormFileNames(name, n->data, n->index, n->dialog)) {
    ClearStatus();
    return false;
  }
  n->fresh = RebuildIndexFileName(name);
  const std::string stem = n->data.substr(0, n->data.size() - 3);  // "NAME."
  n->sav = stem + "SAV";
  n->tilde = n->index + "~";
  return !n->fresh.empty();
}

// Reads the old index's key headers; false when they are readable and
// describe another layout than `shapes` (a missing or damaged index is
// rebuilt from the table).
bool OldIndexFits(const std::string& path, const std::vector<KeyShape>& shapes) {
  // A missing old index returns true, and the rebuild goes ahead.
  Os& os = CurrentOs();
  OpenOptions ro;
  ro.read_only = true;
  Handle h;
  if (os.Open(path, ro, &h) != kOsOk) return true;
  bool fits = true;
  bool readable = true;
  std::uint64_t offset = 0;
  // Row 0 holds one header per key, each in a section as long as that key's page, so the offset
  // advances by each stored page length.
  for (std::size_t k = 1; k < shapes.size() && readable; ++k) {
    std::uint8_t kh[kKeyHeaderSize];
    std::size_t done = 0;
    if (os.ReadAt(h, offset, kh, sizeof kh, &done) != kOsOk || done != sizeof kh) {
      readable = false;
      break;
    }
    const KeyHeader stored = DecodeKeyHeader(kh);
    std::uint8_t key_length = 0;
    // kMaxKeyLenTooSmall still counts as readable: it marks a layout that differs from the
    // table's, not damage.
    const Status geometry = KeyGeometry(stored, &key_length);
    // A key length out of range is a layout, only not the table's.
    if (geometry != Status::kOk && geometry != Status::kMaxKeyLenTooSmall) {
      readable = false;
      break;
    }
    // A mismatch does not stop the loop, and a later unreadable header still makes the result
    // true.
    if (geometry != Status::kOk || stored.max_items != kItems || key_length != shapes[k].length ||
        stored.duplicates != shapes[k].duplicates) {
      fits = false;
    }
    offset += static_cast<std::uint64_t>(stored.page_length);
  }
  os.Close(h);
  return fits || !readable;
}

}  // namespace

// The index name with "N" appended. It is empty, with the status cleared, when no names can be
// formed.
std::string RebuildIndexFileName(const std::string& name) {
  std::string data, index, dialog;
  if (!FormFileNames(name, data, index, dialog)) {
    ClearStatus();
    return std::string();
  }
  return index + "N";  // NAME.IXN
}

// Checks the names and the layout, locks the dialog file and then the data file, and walks the
// free chain. It then reads every live record, builds the trees, writes them to a fresh file and
// moves it over the old index. Any journal is dropped before that move, and the data header and
// dialog file are reset after it.
RebuildReport RebuildIndex(const std::string& name, std::int32_t record_length,
                           std::uint16_t key_count, const KeyTable& keys,
                           const RecordKeyBuilder& build) {
  RebuildReport report;
  Os& os = CurrentOs();
  // `report` is captured by reference, so counts already set stay in the refusal. `rebuilt` stays
  // false on every refusal.
  auto refuse = [&](const std::string& why, int os_error = 0) {
    report.problem = why;
    report.os_error = os_error;
    return report;
  };
  Names n;
  if (!MakeNames(name, &n)) return refuse("the name " + name + " is too long");
  if (record_length < kMinRecordLength || key_count < 1 || key_count > kMaxKeys) {
    return refuse(name + ": no index to rebuild for this layout");
  }
  // Leftover .SAV or "~" files of a repair would otherwise sit beside an index they no longer
  // match.
  if (os.FileExists(n.sav) || os.FileExists(n.tilde)) {
    return refuse("leftover repair files of " + name + " (" + n.sav + " or " + n.tilde +
                  ") must be put back or removed first");
  }
  std::vector<KeyShape> shapes(static_cast<std::size_t>(key_count) + 1);
  std::int32_t row_length = 0;
  // `row_length` ends as the sum of all keys' page lengths: one row holds page p of every key.
  for (int k = 1; k <= key_count; ++k) {
    KeyShape& s = shapes[static_cast<std::size_t>(k)];
    s.length = keys.keys[k - 1].length;
    s.duplicates = keys.keys[k - 1].duplicates;
    if (s.length < 1 || s.length > kMaxKeyLength) return refuse(name + ": key length out of range");
    s.page_length = kPageHeader + kItems * (s.length + 9);
    s.section = row_length;
    row_length += s.page_length;
  }

  // Nobody else may use the fileblock until the new index is in place: the
  // dialog file first, as every open takes it first, then the data file.
  HeldFile dialog, data;
  // A missing dialog file is allowed; `dialog` then stays closed and the steps that need it are
  // skipped.
  int rc = dialog.Open(n.dialog, /*shared=*/false);
  if (rc == kOsSharingViolation) {
    return refuse(name + " is in use by another program or workstation", rc);
  }
  if (rc != kOsOk && rc != kOsFileNotFound) {
    return refuse("cannot open " + n.dialog + ": " + Describe(rc), rc);
  }
  rc = data.Open(n.data, /*shared=*/false);
  if (rc == kOsFileNotFound) return refuse(n.data + " is missing", rc);
  if (rc == kOsSharingViolation) {
    return refuse(name + " is in use by another program or workstation", rc);
  }
  if (rc != kOsOk) return refuse("cannot open " + n.data + ": " + Describe(rc), rc);

  std::uint8_t header[kDataHeaderSize];
  rc = data.Read(0, header, sizeof header);
  if (rc != kOsOk) return refuse("cannot read the header of " + n.data + ": " + Describe(rc), rc);
  const DataHeader stored = DecodeDataHeader(header);
  const std::int32_t free_head = stored.free_head;
  const std::int32_t free_count = stored.free_count;
  const std::int32_t allocated = stored.allocated;
  if (stored.record_length != record_length) {
    return refuse(n.data + " holds records of " + std::to_string(stored.record_length) +
                  " bytes, not " + std::to_string(record_length));
  }
  if (stored.key_count != key_count) {
    return refuse(n.data + " is made for " + std::to_string(stored.key_count) + " keys, not " +
                  std::to_string(key_count));
  }
  std::uint64_t data_length = 0;
  rc = data.Length(&data_length);
  if (rc != kOsOk) return refuse("cannot read " + n.data + ": " + Describe(rc), rc);
  // The file must hold a header row plus records 1..allocated. With 100 records of 50 bytes it
  // must be at least 5050 bytes long.
  if (allocated < 0 || (static_cast<std::uint64_t>(allocated) + 1) *
                               static_cast<std::uint64_t>(record_length) > data_length) {
    return refuse(n.data + " is shorter than its header says (" + std::to_string(allocated) +
                  " records)");
  }
  if (!OldIndexFits(n.index, shapes)) {
    return refuse(n.index + " has keys of another layout than " + name);
  }

  // The free chain of deleted records: links -1 or 1..allocated, no cycle.
  std::vector<bool> free(static_cast<std::size_t>(allocated) + 1, false);
  std::int32_t walked = 0;
  // The first four bytes of a free record link to the next one; -1 ends the chain. `from` names
  // the previous link for the message, and 0 means the header. Marking each record visited catches
  // cycles, so at most `allocated` steps are taken.
  for (std::int32_t r = free_head, from = 0; r != -1;) {
    if (r < 1 || r > allocated) {
      return refuse("the free chain of " + n.data + " is broken: " +
                    (from == 0 ? std::string("the header") : "record " + std::to_string(from)) +
                    " links to " + std::to_string(r));
    }
    if (free[static_cast<std::size_t>(r)]) {
      return refuse("the free chain of " + n.data + " is broken: record " + std::to_string(r) +
                    " is reached twice");
    }
    free[static_cast<std::size_t>(r)] = true;
    ++walked;
    std::uint8_t link[4];
    rc = data.Read(static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(record_length), link,
                   sizeof link);
    if (rc != kOsOk) return refuse("cannot read " + n.data + ": " + Describe(rc), rc);
    from = r;
    r = Get32(link);
  }
  // The walked count is reported beside the header's count, and it is the count the header gets
  // later.
  report.free_count_found = walked;
  report.free_count_header = free_count;

  // Every record in use, read in runs, gives its key texts.
  std::vector<std::vector<Entry>> entries(static_cast<std::size_t>(key_count) + 1);
  {
    // Records are read 256 at a time. With 600 records the runs are 1..256, 257..512 and 513..600,
    // the last holding 88.
    constexpr std::int32_t kRun = 256;
    std::vector<std::uint8_t> run;
    std::string image(static_cast<std::size_t>(record_length), '\0');
    for (std::int32_t first = 1; first <= allocated; first += kRun) {
      const std::int32_t count = std::min(kRun, allocated - first + 1);
      run.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(record_length));
      rc = data.Read(static_cast<std::uint64_t>(first) * static_cast<std::uint64_t>(record_length),
                     run.data(), run.size());
      if (rc != kOsOk) return refuse("cannot read " + n.data + ": " + Describe(rc), rc);
      for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t r = first + i;
        if (free[static_cast<std::size_t>(r)]) continue;
        ++report.records_in_use;
        image.assign(reinterpret_cast<const char*>(run.data()) +
                         static_cast<std::size_t>(i) * static_cast<std::size_t>(record_length),
                     static_cast<std::size_t>(record_length));
        for (int k = 1; k <= key_count; ++k) {
          entries[static_cast<std::size_t>(k)].push_back(
              {Cut(build(image, k), shapes[static_cast<std::size_t>(k)].length), r});
        }
      }
    }
  }

  // The trees, then the file: row 0 the key headers, row p page p of every key.
  std::vector<BuiltTree> trees(static_cast<std::size_t>(key_count) + 1);
  std::int32_t rows = 0;
  // This is built before the sorting; key 1 always exists, because key_count is at least 1.
  std::map<std::int32_t, std::string> first_key;
  for (const Entry& e : entries[1]) first_key[e.record] = e.text;
  for (int k = 1; k <= key_count; ++k) {
    std::vector<Entry>& e = entries[static_cast<std::size_t>(k)];
    std::sort(e.begin(), e.end());
    if (!shapes[static_cast<std::size_t>(k)].duplicates) {
      const std::size_t before = report.duplicates.size();
      // No holders are passed, so for each text the lowest record number keeps it.
      SplitDuplicates(e, static_cast<std::uint16_t>(k), nullptr, &report.duplicates);
      for (std::size_t i = before; i < report.duplicates.size(); ++i) {
        // operator[] yields an empty text for a record with no key-1 entry.
        report.duplicates[i].first_key_text = first_key[report.duplicates[i].record];
      }
    }
    trees[static_cast<std::size_t>(k)] = BuildTree(e, shapes[static_cast<std::size_t>(k)]);
    // Swapping with an empty vector frees this key's entries before the next key is built.
    std::vector<Entry>().swap(e);
    // The file needs as many page rows as the key with the most pages.
    rows = std::max(rows, trees[static_cast<std::size_t>(k)].allocated);
  }
  HeldFile fresh;
  rc = fresh.Create(n.fresh);
  if (rc != kOsOk) return refuse("cannot create " + n.fresh + ": " + Describe(rc), rc);
  // Closes and deletes the partial new file, so no half-written index is left under the new name.
  auto fail_fresh = [&](const std::string& what, int error) {
    fresh.Close();
    os.Delete(n.fresh);
    return refuse(what + ": " + Describe(error), error);
  };
  {
    constexpr std::int32_t kRowsPerWrite = 64;
    std::vector<std::uint8_t> chunk;
    // Rows 0..rows are written 64 at a time. With rows = 130 the chunks are 0..63, 64..127 and
    // 128..130. Each chunk is zero-filled, so rows past a key's last page stay zero in its
    // section.
    for (std::int32_t first = 0; first <= rows; first += kRowsPerWrite) {
      const std::int32_t count = std::min(kRowsPerWrite, rows - first + 1);
      chunk.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(row_length), 0);
      for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t row = first + i;
        std::uint8_t* at = chunk.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(row_length);
        for (int k = 1; k <= key_count; ++k) {
          const KeyShape& s = shapes[static_cast<std::size_t>(k)];
          const BuiltTree& t = trees[static_cast<std::size_t>(k)];
          std::uint8_t* section = at + s.section;
          if (row == 0) {
            // Each new tree starts with an empty free chain, since its pages are numbered without
            // gaps.
            EncodeKeyHeader(KeyHeader{.free_head = -1,
                                      .free_count = 0,
                                      .allocated = t.allocated,
                                      .page_length = s.page_length,
                                      .root = t.root,
                                      .duplicates = s.duplicates,
                                      .key_count = t.entries,
                                      .max_items = kItems},
                            section);
          } else if (row <= t.allocated) {
            std::memcpy(section,
                        t.pages.data() + static_cast<std::size_t>(row - 1) *
                                             static_cast<std::size_t>(s.page_length),
                        static_cast<std::size_t>(s.page_length));
          }
        }
      }
      rc = fresh.Write(static_cast<std::uint64_t>(first) * static_cast<std::uint64_t>(row_length),
                       chunk.data(), chunk.size());
      if (rc != kOsOk) return fail_fresh("cannot write " + n.fresh, rc);
    }
  }
  // The trees are copied into the file by now, so their memory is given back before the flush.
  trees.clear();
  // The new file is flushed and closed before it replaces the old index.
  rc = fresh.Flush();
  if (rc != kOsOk) return fail_fresh("cannot write " + n.fresh, rc);
  rc = fresh.Close();
  if (rc != kOsOk) return fail_fresh("cannot write " + n.fresh, rc);

  // A journal in the dialog file holds before-images of the old index; it
  // goes before the new index comes, and the dirty mark says meanwhile that
  // the old index is not to be trusted.
  std::uint64_t dialog_length = 0;
  // A dialog file longer than one byte is taken to hold a journal unless bytes 1-2 hold the
  // coordination area tag. A file of exactly two bytes counts as a journal.
  bool dialog_has_journal = false;
  if (dialog.open()) {
    rc = dialog.Length(&dialog_length);
    if (rc != kOsOk) return fail_fresh("cannot read " + n.dialog, rc);
    if (dialog_length > 1) {
      std::uint8_t head[3] = {0, 0, 0};
      const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(3, dialog_length));
      rc = dialog.Read(0, head, got);
      if (rc != kOsOk) return fail_fresh("cannot read " + n.dialog, rc);
      dialog_has_journal = got < 3 || Get16(head + 1) != kAreaTag;
    }
  }
  // The dirty mark is written and flushed before the journal is cut. Stopping between the two
  // steps then still leaves the old index marked as not to be trusted.
  if (dialog_has_journal) {
    const std::uint8_t one = 1;
    rc = data.Write(kDirtyMarkOffset, &one, 1);
    if (rc == kOsOk) rc = data.Flush();
    if (rc != kOsOk) return fail_fresh("cannot write " + n.data, rc);
    rc = dialog.Truncate(1);
    if (rc == kOsOk) rc = dialog.Flush();
    if (rc != kOsOk) return fail_fresh("cannot write " + n.dialog, rc);
    dialog_length = 1;
  }

  // The rename puts the new index in place of the old one.
  rc = os.Rename(n.fresh, n.index);
  if (rc != kOsOk) return fail_fresh("cannot put " + n.fresh + " in place of " + n.index, rc);

  // The new index is in place; the header follows it.
  Put32(header + 4, walked);
  header[kDirtyMarkOffset] = 0;
  rc = data.Write(0, header, sizeof header);
  if (rc == kOsOk) rc = data.Flush();
  if (rc != kOsOk) return refuse("the new index is in place, but " + n.data +
                                     " could not be written: " + Describe(rc), rc);
  // The dialog file is cut back to one byte. An empty dialog file gets a zero byte written, so it
  // too ends one byte long.
  if (dialog.open() && dialog_length != 1) {
    // Whoever opens next lays out a fresh coordination area.
    rc = dialog.Truncate(1);
    if (rc == kOsOk && dialog_length == 0) {
      const std::uint8_t reserved = 0;
      rc = dialog.Write(0, &reserved, 1);
    }
    if (rc == kOsOk) rc = dialog.Flush();
    if (rc != kOsOk) return refuse("the new index is in place, but " + n.dialog +
                                       " could not be written: " + Describe(rc), rc);
  }
  // When closing the data file fails, the dialog file is not closed here but by its destructor.
  rc = data.Close();
  if (rc == kOsOk) rc = dialog.Close();
  if (rc != kOsOk) return refuse("the new index is in place, but closing " + name +
                                     " failed: " + Describe(rc), rc);
  // Only a run that reaches this point reports the rebuild as done.
  report.rebuilt = true;
  return report;
}

}  // namespace isam
