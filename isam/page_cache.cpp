#include "isam/page_cache.h"

#include <cstring>
#include <new>
#include <vector>

#include "isam/btree.h"
#include "isam/journal.h"
#include "isam/journal_view.h"
#include "isam/net.h"
#include "isam/status.h"

namespace isam {

namespace {

struct Pool {
  PageBuffer* head = nullptr;  // least recently used; head->prev most recent
  std::int32_t size = 0;
  std::vector<PageBuffer*> buckets;
  std::size_t mask = 0;
  std::uint64_t reads = 0;
  std::int32_t limit = -1;     // testing: most buffers BuildPagePool may get
  PageBuffer* dirty = nullptr; // the dirty buffers, most recently dirtied first
  std::uint64_t tick = 0;      // source of PageBuffer::used
  std::uint64_t bytes = 0;     // of the images
  std::uint64_t growth_limit = 0;  // most bytes the images may grow to (0: no growth)
};
Pool g_pool;

std::size_t Bucket(const Fileblock* fb, int key, std::int32_t page) {
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(fb);
  h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(page)) << 8) ^
       static_cast<std::uint64_t>(key);
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 32) & g_pool.mask;
}

void HashInsert(PageBuffer* b) {
  PageBuffer*& slot = g_pool.buckets[Bucket(b->owner, b->key, b->page)];
  b->hash_next = slot;
  slot = b;
}

void HashRemove(PageBuffer* b) {
  PageBuffer** p = &g_pool.buckets[Bucket(b->owner, b->key, b->page)];
  while (*p != nullptr) {
    if (*p == b) {
      *p = b->hash_next;
      b->hash_next = nullptr;
      return;
    }
    p = &(*p)->hash_next;
  }
}

PageBuffer* Find(const Fileblock* fb, int key, std::int32_t page) {
  for (PageBuffer* b = g_pool.buckets[Bucket(fb, key, page)]; b != nullptr; b = b->hash_next) {
    if (b->page == page && b->owner == fb && b->key == key) return b;
  }
  return nullptr;
}

void LinkDirty(PageBuffer* b) {
  if (b->dirty) return;
  b->dirty = true;
  b->dirty_prev = nullptr;
  b->dirty_next = g_pool.dirty;
  if (g_pool.dirty != nullptr) g_pool.dirty->dirty_prev = b;
  g_pool.dirty = b;
}

void UnlinkDirty(PageBuffer* b) {
  if (!b->dirty) return;
  b->dirty = false;
  if (b->dirty_prev != nullptr) {
    b->dirty_prev->dirty_next = b->dirty_next;
  } else {
    g_pool.dirty = b->dirty_next;
  }
  if (b->dirty_next != nullptr) b->dirty_next->dirty_prev = b->dirty_prev;
  b->dirty_prev = nullptr;
  b->dirty_next = nullptr;
}

// Makes `b` the most recently used buffer. Only this moves a buffer that
// holds a page within the ring (FreeBuffersFirst keeps their order), so the
// ticks of the buffers holding pages rise from the head round the ring.
void MakeMostRecent(PageBuffer* b) {
  b->used = ++g_pool.tick;
  PageBuffer* head = g_pool.head;
  if (b == head->prev) return;
  if (b == head) {
    g_pool.head = head->next;
    return;
  }
  b->prev->next = b->next;
  b->next->prev = b->prev;
  b->prev = head->prev;
  b->next = head;
  head->prev->next = b;
  head->prev = b;
}

// Clears the buffer's page without writing it.
void Forget(PageBuffer* b) {
  if (b->owner != nullptr) HashRemove(b);
  b->owner = nullptr;
  UnlinkDirty(b);
  b->journalled = false;
}

// Makes `b` (which holds no page) the least recently used buffer, so it is
// reused before any cached page.
void MakeLeastRecent(PageBuffer* b) {
  PageBuffer* head = g_pool.head;
  if (b == head) return;
  if (b != head->prev) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
    b->prev = head->prev;
    b->next = head;
    head->prev->next = b;
    head->prev = b;
  }
  g_pool.head = b;
}

// Buffers without a page move to the least-recently-used end, each group
// keeping its order, so they are reused before any cached page. (Buffers
// emptied one at a time go there at once: MakeLeastRecent.)
void FreeBuffersFirst() {
  PageBuffer* lists[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};  // [owned][first,last]
  PageBuffer* b = g_pool.head;
  for (std::int32_t i = 0; i < g_pool.size; ++i) {
    PageBuffer* next = b->next;
    PageBuffer** l = lists[b->owner != nullptr ? 1 : 0];
    if (l[0] == nullptr) {
      l[0] = b;
    } else {
      l[1]->next = b;
      b->prev = l[1];
    }
    l[1] = b;
    b = next;
  }
  PageBuffer* first = lists[0][0] != nullptr ? lists[0][0] : lists[1][0];
  PageBuffer* last = lists[1][1] != nullptr ? lists[1][1] : lists[0][1];
  if (lists[0][0] != nullptr && lists[1][0] != nullptr) {
    lists[0][1]->next = lists[1][0];
    lists[1][0]->prev = lists[0][1];
  }
  last->next = first;
  first->prev = last;
  g_pool.head = first;
}

// The journal's before-image of a page reaches the disk before the page
// does (net.cpp, invariant 9).
bool WriteAhead(PageBuffer* b) {
  Fileblock* fb = b->owner;
  if (!b->journalled || !fb->save_mode || SharedWithOthers(fb)) return true;
  if (!FlushEngineFile(fb->dialog, false)) return false;
  ClearJournalled();
  return true;
}

bool WritePage(PageBuffer* b) {
  Fileblock* fb = b->owner;
  if (!WriteAhead(b)) return false;
  const Descriptor& d = fb->desc[b->key];
  int count = PageCount(b->image);
  if (count > d.max_items) count = d.max_items;
  const std::size_t n = static_cast<std::size_t>(kPageHeader + count * d.item_length());
  if (!WriteAt(fb->index, fb->PageOffset(b->key, b->page), n, b->image)) return false;
  UnlinkDirty(b);
  return true;
}

// An image of `bytes` for the buffer (its old content is lost).
bool SizeImage(PageBuffer* b, std::uint32_t bytes) {
  if (b->capacity >= bytes) return true;
  std::uint8_t* image = new (std::nothrow) std::uint8_t[bytes];
  if (image == nullptr) return false;
  std::memset(image, 0, bytes);
  g_pool.bytes += bytes - b->capacity;
  delete[] b->image;
  b->image = image;
  b->capacity = bytes;
  return true;
}

void Rehash() {
  std::size_t buckets = g_pool.buckets.size();
  while (buckets < static_cast<std::size_t>(g_pool.size) * 2) buckets *= 2;
  if (buckets == g_pool.buckets.size()) return;
  std::vector<PageBuffer*> fresh;
  try {
    fresh.assign(buckets, nullptr);
  } catch (const std::bad_alloc&) {
    return;  // longer chains, still correct
  }
  g_pool.buckets.swap(fresh);
  g_pool.mask = buckets - 1;
  PageBuffer* b = g_pool.head;
  for (std::int32_t i = 0; i < g_pool.size; ++i, b = b->next) {
    if (b->owner != nullptr) HashInsert(b);
  }
}

// A new empty buffer for a page of `bytes`, put at the least-recently-used
// end; null when growth is not allowed, would pass the limit, or memory
// runs out.
PageBuffer* GrowPool(std::uint32_t bytes) {
  if (g_pool.bytes + bytes > g_pool.growth_limit) return nullptr;
  PageBuffer* b = new (std::nothrow) PageBuffer;
  if (b == nullptr) return nullptr;
  if (!SizeImage(b, bytes)) {
    delete b;
    return nullptr;
  }
  PageBuffer* head = g_pool.head;
  b->next = head;
  b->prev = head->prev;
  head->prev->next = b;
  head->prev = b;
  g_pool.head = b;
  ++g_pool.size;
  if (static_cast<std::size_t>(g_pool.size) * 2 > g_pool.buckets.size()) Rehash();
  return b;
}

// Takes an emptied buffer out of the ring and frees it.
void RemoveBuffer(PageBuffer* b) {
  if (g_pool.head == b) g_pool.head = b->next;
  b->prev->next = b->next;
  b->next->prev = b->prev;
  g_pool.bytes -= b->capacity;
  --g_pool.size;
  delete b;
}

// A buffer for a page of `bytes`: a new one while the pool may grow and
// holds no free buffer, else the least recently used one, emptied (its
// page written when dirty). A grown buffer too small for the page gives its
// memory back instead, and the next one is tried: the buffers of the start
// hold any page, so this ends, and the pool stays within its bytes.
PageBuffer* TakeBuffer(std::uint32_t bytes) {
  for (;;) {
    PageBuffer* b = g_pool.head;
    if (b->owner != nullptr) {
      if (PageBuffer* grown = GrowPool(bytes)) return grown;
      if (b->dirty && !WritePage(b)) return nullptr;
    }
    Forget(b);
    if (b->capacity >= bytes) return b;
    if (g_pool.size <= kMinPageBuffers) {
      if (SizeImage(b, bytes)) return b;
      Fail(Status::kNoMemoryForPage);
      return nullptr;
    }
    RemoveBuffer(b);
  }
}

// A page read from disk must be usable by the tree walks without any
// further bounds check.
bool PageIsSound(const std::uint8_t* pg, const Descriptor& d) {
  const int count = PageCount(pg);
  if (count < 1 || count > d.max_items) return false;
  const std::int32_t left = PageLeft(pg);
  if (left < 0 || left > d.allocated) return false;
  const bool leaf = left == 0;
  const int stride = d.item_length();
  for (int i = 1; i <= count; ++i) {
    const std::uint8_t* it = Item(pg, stride, i);
    const std::int32_t right = Get32(it + 4);
    if (right < 0 || right > d.allocated || (right == 0) != leaf) return false;
    if (it[kItemKey] > d.key_length) return false;
  }
  return true;
}

}  // namespace

std::int32_t BuildPagePool(std::int32_t wanted) {
  FreePagePool();
  std::int32_t n = 0;
  PageBuffer* last = nullptr;
  while (n < wanted && (g_pool.limit < 0 || n < g_pool.limit)) {
    PageBuffer* b = new (std::nothrow) PageBuffer;
    if (b == nullptr) break;
    if (!SizeImage(b, kMaxPageImage)) {
      delete b;
      break;
    }
    if (last == nullptr) {
      g_pool.head = b;
    } else {
      last->next = b;
      b->prev = last;
    }
    last = b;
    ++n;
  }
  g_pool.size = n;
  if (n > 0) {
    last->next = g_pool.head;
    g_pool.head->prev = last;
  }
  if (n < kMinPageBuffers) {
    FreePagePool();
    Fail(Status::kPageBuffersBelowMaxHeight);
    return 0;
  }
  std::size_t buckets = 16;
  while (buckets < static_cast<std::size_t>(n) * 2) buckets *= 2;
  try {
    g_pool.buckets.assign(buckets, nullptr);
  } catch (const std::bad_alloc&) {
    FreePagePool();
    Fail(Status::kPageBuffersBelowMaxHeight);
    return 0;
  }
  g_pool.mask = buckets - 1;
  return n;
}

void FreePagePool() {
  PageBuffer* b = g_pool.head;
  for (std::int32_t i = 0; i < g_pool.size; ++i) {
    PageBuffer* next = b->next;
    delete b;
    b = next;
  }
  g_pool.head = nullptr;
  g_pool.dirty = nullptr;
  g_pool.size = 0;
  g_pool.bytes = 0;
  g_pool.growth_limit = 0;
  g_pool.buckets.clear();
  g_pool.mask = 0;
}

PageBuffer* GetPage(Fileblock* fb, int key, std::int32_t page) {
  if (!EngineOk) return nullptr;
  if (PageBuffer* b = Find(fb, key, page)) {
    MakeMostRecent(b);
    return b;
  }
  const Descriptor& d = fb->desc[key];
  if (page < 1 || page > d.allocated) {
    Fail(Status::kFileDefect);
    return nullptr;
  }
  PageBuffer* b = TakeBuffer(static_cast<std::uint32_t>(d.unit_length));
  if (b == nullptr) return nullptr;
  ++g_pool.reads;
  if (!ReadIndexPage(fb, key, page, b->image)) return nullptr;
  if (!PageIsSound(b->image, d)) {
    Fail(Status::kFileDefect);
    return nullptr;
  }
  b->owner = fb;
  b->key = static_cast<std::uint16_t>(key);
  b->page = page;
  HashInsert(b);
  MakeMostRecent(b);
  return b;
}

PageBuffer* NewPage(Fileblock* fb, int key) {
  if (!EngineOk) return nullptr;
  PageBuffer* b = TakeBuffer(static_cast<std::uint32_t>(fb->desc[key].unit_length));
  if (b == nullptr) return nullptr;
  const std::int32_t page = AllocateUnit(fb, key);
  if (!EngineOk) return nullptr;
  if (fb->save_mode) NoteNewPage(fb, page);
  b->owner = fb;
  b->key = static_cast<std::uint16_t>(key);
  b->page = page;
  std::memset(b->image, 0, kPageHeader);
  HashInsert(b);
  MakeMostRecent(b);
  return b;
}

void FreePage(PageBuffer* b) {
  Fileblock* fb = b->owner;
  if (fb == nullptr) return;
  // Releasing writes the free-chain link over the page.
  if (!WriteAhead(b)) return;
  ReleaseUnit(fb, b->key, b->page);
  Forget(b);
  MakeLeastRecent(b);
}

void MarkDirty(PageBuffer* buffer) { LinkDirty(buffer); }

bool WriteDirtyPages(Fileblock* fb, bool release) {
  if (!EngineOk || g_pool.size == 0) return EngineOk;
  if (!release) {
    // The fileblock's dirty buffers in ring order (by tick); more than fit
    // here take the walk of the whole ring below, which writes the same.
    constexpr int kMaxGathered = 64;
    PageBuffer* gathered[kMaxGathered];
    int n = 0;
    bool all_gathered = true;
    for (PageBuffer* d = g_pool.dirty; d != nullptr; d = d->dirty_next) {
      if (d->owner != fb) continue;
      if (n == kMaxGathered) {
        all_gathered = false;
        break;
      }
      int i = n++;
      for (; i > 0 && gathered[i - 1]->used > d->used; --i) gathered[i] = gathered[i - 1];
      gathered[i] = d;
    }
    if (all_gathered) {
      for (int i = 0; i < n; ++i) {
        if (!WritePage(gathered[i])) return false;
      }
      return true;
    }
  }
  PageBuffer* b = g_pool.head;
  for (std::int32_t i = 0; i < g_pool.size; ++i, b = b->next) {
    if (b->owner != fb) continue;
    if (b->dirty && !WritePage(b)) return false;
    if (release) Forget(b);
  }
  if (release) FreeBuffersFirst();
  return true;
}

bool WriteChangedHeaders(Fileblock* fb, bool release) {
  if (!WriteDirtyPages(fb, release)) return false;
  for (int k = 1; k <= fb->key_count; ++k) {
    Descriptor& d = fb->desc[k];
    if (!d.header_modified) continue;
    d.header_modified = false;
    d.header_rewritten = true;
    if (!WriteKeyHeaderIfChanged(fb, k)) return false;
  }
  return true;
}

void DropPages(Fileblock* fb, int key) {
  PageBuffer* b = g_pool.head;
  bool dropped = false;
  for (std::int32_t i = 0; i < g_pool.size; ++i, b = b->next) {
    if (b->owner == fb && (key == 0 || b->key == key)) {
      Forget(b);
      dropped = true;
    }
  }
  if (dropped) FreeBuffersFirst();
}

void ClearJournalled() {
  PageBuffer* b = g_pool.head;
  for (std::int32_t i = 0; i < g_pool.size; ++i, b = b->next) b->journalled = false;
}

const std::uint8_t* PeekPage(Fileblock* fb, int key, std::int32_t page, std::uint8_t* scratch) {
  if (!EngineOk) return nullptr;
  if (g_pool.size > 0) {
    if (const PageBuffer* b = Find(fb, key, page)) return b->image;
  }
  if (!ReadIndexPage(fb, key, page, scratch)) return nullptr;
  return scratch;
}

std::int32_t PagePoolSize() { return g_pool.size; }
std::uint64_t PagePoolBytes() { return g_pool.bytes; }

void AllowPageCacheGrowth(std::uint64_t bytes) {
  // Never below what the pool holds already.
  g_pool.growth_limit = bytes > g_pool.bytes ? bytes : g_pool.bytes;
}
std::uint64_t PageReadCount() { return g_pool.reads; }

std::int32_t DirtyListCheckForTesting() {
  std::int32_t listed = 0;
  for (PageBuffer* d = g_pool.dirty; d != nullptr; d = d->dirty_next) {
    if (!d->dirty || d->owner == nullptr || (d->dirty_next != nullptr && d->dirty_next->dirty_prev != d)) {
      return -1;
    }
    if (++listed > g_pool.size) return -1;
  }
  std::int32_t marked = 0;
  PageBuffer* b = g_pool.head;
  for (std::int32_t i = 0; i < g_pool.size; ++i, b = b->next) marked += b->dirty ? 1 : 0;
  return marked == listed ? listed : -1;
}
void SetPageBufferLimitForTesting(std::int32_t limit) { g_pool.limit = limit; }

}  // namespace isam
