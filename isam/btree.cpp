// B-tree search, next, insert and remove (layout and order: btree.h).
//
// Page buffers are re-fetched by page number after every call that may
// fetch other pages: with the smallest pool (8 buffers) and a tree of the
// greatest height, a recursion would otherwise keep a pointer into a
// buffer that has been reused meanwhile. A fetch of a cached page costs a
// hash lookup.
#include "isam/btree.h"

#include <cstring>

#include "isam/journal.h"
#include "isam/page_cache.h"
#include "isam/status.h"

namespace isam {

namespace {

constexpr int kMaxItem = kMaxKeyLength + 9;

// One operation on one tree.
struct Tree {
  Fileblock* fb;
  int key;
  Descriptor* d;
  int stride;  // bytes per item
  int n;       // minimum items of a page other than the root
  int max;     // items per page
  const std::uint8_t* k;
  int len;
  std::int32_t rec;
};

Tree MakeTree(Fileblock* fb, int key, const std::uint8_t* k, int len, std::int32_t rec) {
  Descriptor* d = &fb->desc[key];
  return Tree{fb, key, d, d->item_length(), d->max_items / 2, d->max_items, k, len, rec};
}

inline void SetCount(std::uint8_t* pg, int c) { Put16(pg, static_cast<std::uint16_t>(c)); }
inline void SetLeft(std::uint8_t* pg, std::int32_t v) { Put32(pg + 2, v); }
inline std::int32_t Right(const std::uint8_t* it) { return Get32(it + 4); }
inline void SetRight(std::uint8_t* it, std::int32_t v) { Put32(it + 4, v); }

// Child to the left of item i + 1: the left child for i = 0, else item i's
// right child.
inline std::int32_t ChildAt(const std::uint8_t* pg, int stride, int i) {
  return i == 0 ? PageLeft(pg) : Right(Item(pg, stride, i));
}

inline int Compare(const Tree& t, const std::uint8_t* item) {
  const int c = CompareKeys(t.k, t.len, item);
  if (c != 0 || !t.d->duplicates) return c;
  const std::int32_t r = Get32(item);
  return t.rec < r ? -1 : (t.rec > r ? 1 : 0);
}

// Binary search within a page. True when found (pos = the item); else pos
// is the item after which the key belongs (0: before item 1).
bool SearchPage(const Tree& t, const std::uint8_t* pg, int& pos) {
  int lo = 1;
  int hi = PageCount(pg);
  int mid = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    const int c = Compare(t, Item(pg, t.stride, mid));
    if (c <= 0) hi = mid - 1;
    if (c >= 0) lo = mid + 1;
  }
  if (lo - hi >= 2) {
    pos = mid;
    return true;
  }
  pos = hi;
  return false;
}

// Copies record number and key of `from` into `to`, keeping to's child.
inline void CopyEntry(const Tree& t, std::uint8_t* to, const std::uint8_t* from) {
  std::memcpy(to, from, 4);
  std::memcpy(to + kItemKey, from + kItemKey, static_cast<std::size_t>(t.stride - kItemKey));
}

// Moves items first..count of a page by `by` slots (up when positive).
inline void ShiftItems(const Tree& t, std::uint8_t* pg, int first, int count, int by) {
  if (first > count) return;
  std::memmove(Item(pg, t.stride, first + by), Item(pg, t.stride, first),
               static_cast<std::size_t>((count - first + 1) * t.stride));
}

// Room for the items of two pages, a pending item and a separator.
std::uint8_t g_scratch[(2 * kMaxPageItems + 2) * kMaxItem];
inline std::uint8_t* Slot(const Tree& t, int i) { return g_scratch + (i - 1) * t.stride; }

void Touch(Fileblock* fb, PageBuffer* b) {
  BeforePageChange(fb, b);
  MarkDirty(b);
}

// ---- insert ----------------------------------------------------------------

// Hands items over between full page P and its not-full neighbour S through
// the parent's separator `sep`. `p_left`: P is the left page of the pair.
void Redistribute(const Tree& t, PageBuffer* pb, PageBuffer* parent, int sep, PageBuffer* sb,
                  bool p_left, int r, const std::uint8_t* pending) {
  PageBuffer* lb = p_left ? pb : sb;
  PageBuffer* rb = p_left ? sb : pb;
  std::uint8_t* L = lb->image;
  std::uint8_t* R = rb->image;
  std::uint8_t* A = parent->image;
  const int lc = PageCount(L);
  const int rc = PageCount(R);
  // The pair in key order: L's items, the separator, R's items, with the
  // pending item placed after item r of P.
  int T = 0;
  auto append_page = [&](const std::uint8_t* pg, int count, bool is_p) {
    for (int i = 0; i <= count; ++i) {
      if (is_p && i == r) std::memcpy(Slot(t, ++T), pending, static_cast<std::size_t>(t.stride));
      if (i < count) std::memcpy(Slot(t, ++T), Item(pg, t.stride, i + 1), static_cast<std::size_t>(t.stride));
    }
  };
  append_page(L, lc, p_left);
  std::memcpy(Slot(t, ++T), Item(A, t.stride, sep), static_cast<std::size_t>(t.stride));
  SetRight(Slot(t, T), PageLeft(R));
  append_page(R, rc, !p_left);

  const int p_keeps = T / 2;
  const int kl = p_left ? p_keeps : T - 1 - p_keeps;
  Touch(t.fb, lb);
  Touch(t.fb, rb);
  Touch(t.fb, parent);
  std::memcpy(Item(L, t.stride, 1), Slot(t, 1), static_cast<std::size_t>(kl * t.stride));
  SetCount(L, kl);
  const std::uint8_t* mid = Slot(t, kl + 1);
  CopyEntry(t, Item(A, t.stride, sep), mid);
  SetLeft(R, Right(mid));
  std::memcpy(Item(R, t.stride, 1), Slot(t, kl + 2), static_cast<std::size_t>((T - kl - 1) * t.stride));
  SetCount(R, T - kl - 1);
}

// The neighbour of child c (page `child`) of page `parent`: the right one
// when c is below the parent's count (separator item c + 1), else the left
// one (separator item c). False, with the status set, when the parent is
// damaged or cannot be read.
struct Neighbour {
  bool right;
  int sep;
  std::int32_t page;
};
bool FindNeighbour(const Tree& t, std::int32_t parent, std::int32_t child, int c,
                   Neighbour& n) {
  PageBuffer* ab = GetPage(t.fb, t.key, parent);
  if (ab == nullptr) return false;
  const int pc = PageCount(ab->image);
  if (c > pc || pc == 0) {
    Fail(Status::kFileDefect);
    return false;
  }
  n.right = c < pc;
  n.sep = n.right ? c + 1 : c;
  n.page = n.right ? Right(Item(ab->image, t.stride, c + 1)) : ChildAt(ab->image, t.stride, c - 1);
  if (n.page == child || n.page == parent) {
    Fail(Status::kFileDefect);
    return false;
  }
  return true;
}

// Places `item` after item r of page a (child c of `parent`, 0 for the
// root). True when an item is left pending for the level above (`up`).
bool Place(const Tree& t, std::int32_t a, std::int32_t parent, int c, int r,
           const std::uint8_t* item, std::uint8_t* up) {
  PageBuffer* pb = GetPage(t.fb, t.key, a);
  if (pb == nullptr) return false;
  const int count = PageCount(pb->image);
  if (count < t.max) {
    Touch(t.fb, pb);
    ShiftItems(t, pb->image, r + 1, count, 1);
    std::memcpy(Item(pb->image, t.stride, r + 1), item, static_cast<std::size_t>(t.stride));
    SetCount(pb->image, count + 1);
    return false;
  }
  if (parent != 0) {
    Neighbour nb;
    if (!FindNeighbour(t, parent, a, c, nb)) return false;
    const bool right = nb.right;
    const int sep = nb.sep;
    const std::int32_t s = nb.page;
    PageBuffer* sb = GetPage(t.fb, t.key, s);
    if (sb == nullptr) return false;
    pb = GetPage(t.fb, t.key, a);  // still cached: fetched two pages ago
    PageBuffer* ab = GetPage(t.fb, t.key, parent);
    sb = GetPage(t.fb, t.key, s);
    if (PageCount(sb->image) < t.max) {
      Redistribute(t, pb, ab, sep, sb, right, r, item);
      return false;
    }
  }
  // Split: of the max + 1 items the first n stay, item n + 1 goes up and
  // the last n move to a new page.
  int T = 0;
  for (int i = 0; i <= count; ++i) {
    if (i == r) std::memcpy(Slot(t, ++T), item, static_cast<std::size_t>(t.stride));
    if (i < count) std::memcpy(Slot(t, ++T), Item(pb->image, t.stride, i + 1), static_cast<std::size_t>(t.stride));
  }
  Touch(t.fb, pb);
  PageBuffer* qb = NewPage(t.fb, t.key);
  if (qb == nullptr) return false;
  const std::int32_t q = qb->page;
  if (t.fb->save_mode) JournalHeader(t.fb, t.key, t.d->reused ? t.d->free_head : -2);
  pb = GetPage(t.fb, t.key, a);
  if (pb == nullptr) return false;
  const int n = t.n;
  std::memcpy(Item(pb->image, t.stride, 1), Slot(t, 1), static_cast<std::size_t>(n * t.stride));
  SetCount(pb->image, n);
  MarkDirty(pb);
  std::memcpy(up, Slot(t, n + 1), static_cast<std::size_t>(t.stride));
  SetLeft(qb->image, Right(up));
  SetRight(up, q);
  const int rest = T - n - 1;
  std::memcpy(Item(qb->image, t.stride, 1), Slot(t, n + 2), static_cast<std::size_t>(rest * t.stride));
  SetCount(qb->image, rest);
  MarkDirty(qb);
  return true;
}

// Inserts below page a. True when an item is pending for the level above.
bool Insert(const Tree& t, std::int32_t a, std::int32_t parent, int c, int depth,
            std::uint8_t* up, bool& duplicate) {
  if (a == 0) {
    std::memset(up, 0, static_cast<std::size_t>(t.stride));
    Put32(up, t.rec);
    up[kItemKey] = static_cast<std::uint8_t>(t.len);
    std::memcpy(up + kItemKey + 1, t.k, static_cast<std::size_t>(t.len));
    return true;
  }
  if (depth >= kMaxHeight) {
    Fail(Status::kFileDefect);
    return false;
  }
  const PageBuffer* b = GetPage(t.fb, t.key, a);
  if (b == nullptr) return false;
  int r = 0;
  if (SearchPage(t, b->image, r)) {
    duplicate = true;
    return false;
  }
  const std::int32_t child = ChildAt(b->image, t.stride, r);
  std::uint8_t item[kMaxItem];
  if (!Insert(t, child, a, r, depth + 1, item, duplicate)) return false;
  return Place(t, a, parent, c, r, item, up);
}

// ---- remove ----------------------------------------------------------------

// Child b at position c of page a has too few items: borrow from or merge
// with a neighbour. True when page a underflows in turn.
bool Repair(const Tree& t, std::int32_t a, std::int32_t b, int c) {
  Neighbour nb;
  if (!FindNeighbour(t, a, b, c, nb)) return false;
  const bool right = nb.right;
  const int sep = nb.sep;
  const std::int32_t s = nb.page;
  PageBuffer* sb = GetPage(t.fb, t.key, s);
  if (sb == nullptr) return false;
  PageBuffer* bb = GetPage(t.fb, t.key, b);
  if (bb == nullptr) return false;
  PageBuffer* ab = GetPage(t.fb, t.key, a);
  sb = GetPage(t.fb, t.key, s);
  std::uint8_t* A = ab->image;
  const int ac = PageCount(A);
  std::uint8_t* B = bb->image;
  std::uint8_t* S = sb->image;
  const int sc = PageCount(S);
  const int bc = PageCount(B);
  const int k = (sc - t.n + 1) / 2;
  std::uint8_t* sep_item = Item(A, t.stride, sep);
  if (k > 0) {
    Touch(t.fb, ab);
    Touch(t.fb, bb);
    Touch(t.fb, sb);
    if (right) {
      // Separator, then S's first k - 1 items, to the end of B; S's item k
      // becomes the separator.
      std::uint8_t* to = Item(B, t.stride, bc + 1);
      std::memcpy(to, sep_item, static_cast<std::size_t>(t.stride));
      SetRight(to, PageLeft(S));
      std::memcpy(Item(B, t.stride, bc + 2), Item(S, t.stride, 1), static_cast<std::size_t>((k - 1) * t.stride));
      const std::uint8_t* up = Item(S, t.stride, k);
      CopyEntry(t, sep_item, up);
      SetLeft(S, Right(up));
      ShiftItems(t, S, k + 1, sc, -k);
    } else {
      // S's last k - 1 items, then the separator, to the front of B; S's
      // item sc - k + 1 becomes the separator.
      ShiftItems(t, B, 1, bc, k);
      std::uint8_t* to = Item(B, t.stride, k);
      std::memcpy(to, sep_item, static_cast<std::size_t>(t.stride));
      SetRight(to, PageLeft(B));
      std::memcpy(Item(B, t.stride, 1), Item(S, t.stride, sc - k + 2), static_cast<std::size_t>((k - 1) * t.stride));
      const std::uint8_t* up = Item(S, t.stride, sc - k + 1);
      SetLeft(B, Right(up));
      CopyEntry(t, sep_item, up);
    }
    SetCount(B, bc + k);
    SetCount(S, sc - k);
    return false;
  }
  // Merge the right page of the pair into the left one.
  PageBuffer* lb = right ? bb : sb;
  PageBuffer* rb = right ? sb : bb;
  std::uint8_t* L = lb->image;
  std::uint8_t* R = rb->image;
  const int lc = PageCount(L);
  const int rc = PageCount(R);
  if (lc + 1 + rc > t.max) {
    Fail(Status::kFileDefect);
    return false;
  }
  Touch(t.fb, lb);
  Touch(t.fb, ab);
  BeforePageChange(t.fb, rb);
  std::uint8_t* to = Item(L, t.stride, lc + 1);
  std::memcpy(to, sep_item, static_cast<std::size_t>(t.stride));
  SetRight(to, PageLeft(R));
  std::memcpy(Item(L, t.stride, lc + 2), Item(R, t.stride, 1), static_cast<std::size_t>(rc * t.stride));
  SetCount(L, lc + 1 + rc);
  ShiftItems(t, A, sep + 1, ac, -1);
  SetCount(A, ac - 1);
  FreePage(rb);
  return ac - 1 < t.n;
}

// Replaces item k of page a by its predecessor, the last item of the
// rightmost leaf below page p. True when page p underflows.
bool RemovePredecessor(const Tree& t, std::int32_t p, std::int32_t a, int k, int depth) {
  if (depth >= kMaxHeight) {
    Fail(Status::kFileDefect);
    return false;
  }
  PageBuffer* pb = GetPage(t.fb, t.key, p);
  if (pb == nullptr) return false;
  const int pc = PageCount(pb->image);
  const std::int32_t q = Right(Item(pb->image, t.stride, pc));
  if (q != 0) {
    const bool under = RemovePredecessor(t, q, a, k, depth + 1);
    if (!EngineOk || !under) return false;
    pb = GetPage(t.fb, t.key, p);
    if (pb == nullptr) return false;
    return Repair(t, p, q, PageCount(pb->image));
  }
  PageBuffer* ab = GetPage(t.fb, t.key, a);
  if (ab == nullptr) return false;
  pb = GetPage(t.fb, t.key, p);
  Touch(t.fb, ab);
  Touch(t.fb, pb);
  CopyEntry(t, Item(ab->image, t.stride, k), Item(pb->image, t.stride, pc));
  SetCount(pb->image, pc - 1);
  return pc - 1 < t.n;
}

// Removes the key below page a. True when page a underflows.
bool Remove(const Tree& t, std::int32_t a, int depth, bool& found) {
  if (a == 0) return false;
  if (depth >= kMaxHeight) {
    Fail(Status::kFileDefect);
    return false;
  }
  PageBuffer* b = GetPage(t.fb, t.key, a);
  if (b == nullptr) return false;
  int pos = 0;
  if (SearchPage(t, b->image, pos)) {
    found = true;
    const std::int32_t q = ChildAt(b->image, t.stride, pos - 1);
    if (q == 0) {
      const int count = PageCount(b->image);
      Touch(t.fb, b);
      ShiftItems(t, b->image, pos + 1, count, -1);
      SetCount(b->image, count - 1);
      return count - 1 < t.n;
    }
    const bool under = RemovePredecessor(t, q, a, pos, depth + 1);
    if (!EngineOk || !under) return false;
    return Repair(t, a, q, pos - 1);
  }
  const std::int32_t q = ChildAt(b->image, t.stride, pos);
  const bool under = Remove(t, q, depth + 1, found);
  if (!EngineOk || !under) return false;
  return Repair(t, a, q, pos);
}

}  // namespace

// ---- public tree operations ------------------------------------------------

TreeResult SearchKey(Fileblock* fb, int key, const std::uint8_t* k, int len,
                     std::int32_t& record) {
  if (!EngineOk) return TreeResult::kFailed;
  const Tree t = MakeTree(fb, key, k, len, record);
  Descriptor& d = *t.d;
  d.depth = 0;
  d.path_valid = false;
  std::int32_t a = d.root;
  while (a != 0) {
    if (d.depth >= kMaxHeight) {
      Fail(Status::kFileDefect);
      return TreeResult::kFailed;
    }
    const PageBuffer* b = GetPage(fb, key, a);
    if (b == nullptr) return TreeResult::kFailed;
    int pos = 0;
    const bool found = SearchPage(t, b->image, pos);
    d.path[d.depth++] = PathEntry{a, static_cast<std::uint8_t>(pos)};
    if (found) {
      record = Get32(Item(b->image, t.stride, pos));
      d.path_valid = true;
      return TreeResult::kDone;
    }
    a = ChildAt(b->image, t.stride, pos);
  }
  while (d.depth > 0 && d.path[d.depth - 1].index == 0) --d.depth;
  d.path_valid = true;
  return TreeResult::kNotFound;
}

bool NextKey(Fileblock* fb, int key, std::uint8_t* k, int& len, std::int32_t& record) {
  if (!EngineOk) return false;
  Descriptor& d = fb->desc[key];
  if (!d.path_valid && SearchKey(fb, key, k, len, record) == TreeResult::kFailed) return false;
  const int stride = d.item_length();
  std::int32_t a = d.root;
  if (d.depth > 0) {
    const PathEntry& top = d.path[d.depth - 1];
    const PageBuffer* b = GetPage(fb, key, top.page);
    if (b == nullptr) return false;
    if (top.index > PageCount(b->image)) {
      Fail(Status::kFileDefect);
      return false;
    }
    a = ChildAt(b->image, stride, top.index);
  }
  while (a != 0) {
    if (d.depth >= kMaxHeight) {
      d.path_valid = false;
      Fail(Status::kFileDefect);
      return false;
    }
    const PageBuffer* b = GetPage(fb, key, a);
    if (b == nullptr) return false;
    d.path[d.depth++] = PathEntry{a, 0};
    a = PageLeft(b->image);
  }
  while (d.depth > 0) {
    PathEntry& top = d.path[d.depth - 1];
    const PageBuffer* b = GetPage(fb, key, top.page);
    if (b == nullptr) return false;
    const int count = PageCount(b->image);
    if (top.index < count) {
      ++top.index;
      const std::uint8_t* it = Item(b->image, stride, top.index);
      record = Get32(it);
      len = it[kItemKey];
      std::memcpy(k, it + kItemKey + 1, static_cast<std::size_t>(len));
      d.path_valid = true;
      return true;
    }
    if (d.depth < 2) break;
    --d.depth;
  }
  d.depth = 0;
  d.path_valid = true;
  Fail(Status::kNoNextKey);
  return false;
}

TreeResult InsertKey(Fileblock* fb, int key, std::int32_t record, const std::uint8_t* k, int len) {
  if (!EngineOk) return TreeResult::kFailed;
  MarkModified(fb);
  const Tree t = MakeTree(fb, key, k, len, record);
  Descriptor& d = *t.d;
  d.path_valid = false;
  if (!EngineOk) return TreeResult::kFailed;
  bool duplicate = false;
  std::uint8_t up[kMaxItem];
  const bool pending = Insert(t, d.root, 0, 0, 0, up, duplicate);
  if (!EngineOk) return TreeResult::kFailed;
  if (duplicate) return TreeResult::kDuplicate;
  if (pending) {
    PageBuffer* rb = NewPage(fb, key);
    if (rb == nullptr) return TreeResult::kFailed;
    if (fb->save_mode) JournalHeader(fb, key, d.reused ? d.free_head : kNoRestore);
    SetCount(rb->image, 1);
    SetLeft(rb->image, d.root);
    std::memcpy(Item(rb->image, t.stride, 1), up, static_cast<std::size_t>(t.stride));
    MarkDirty(rb);
    d.root = rb->page;
  }
  // The header's before-image, unless a page allocation journalled it.
  if (fb->save_mode) JournalHeader(fb, key, kNoRestore);
  ++d.key_count;
  d.header_modified = true;
  return TreeResult::kDone;
}

TreeResult RemoveKey(Fileblock* fb, int key, std::int32_t record, const std::uint8_t* k, int len) {
  if (!EngineOk) return TreeResult::kFailed;
  MarkModified(fb);
  const Tree t = MakeTree(fb, key, k, len, record);
  Descriptor& d = *t.d;
  d.path_valid = false;
  if (!EngineOk) return TreeResult::kFailed;
  if (fb->save_mode) JournalHeader(fb, key, kNoRestore);
  bool found = false;
  Remove(t, d.root, 0, found);
  if (!EngineOk) return TreeResult::kFailed;
  if (!found) return TreeResult::kNotFound;
  PageBuffer* rb = GetPage(fb, key, d.root);
  if (rb == nullptr) return TreeResult::kFailed;
  if (PageCount(rb->image) == 0) {
    const std::int32_t new_root = PageLeft(rb->image);
    BeforePageChange(fb, rb);
    FreePage(rb);
    d.root = new_root;
  }
  --d.key_count;
  d.header_modified = true;
  return TreeResult::kDone;
}

}  // namespace isam
