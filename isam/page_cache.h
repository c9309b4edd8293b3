// The process-wide pool of page buffers shared by all open fileblocks.
//
// A buffer holds one page of one key of one fileblock. In memory a page is
// kept in its packed on-disk layout (see btree.h), in a buffer large enough
// for the longest key (6 + 62 * 109 bytes), so a read or write is a single
// copy.
//
// Recency: all buffers form one ring; the head is the least recently used
// buffer and the head's predecessor the most recently used. A miss takes
// the head (writing it first when dirty). Lookup goes through a hash table
// beside the ring, so it costs the same whatever the pool size.
//
// The pool starts with the buffers asked for at engine start, each large
// enough for any page. When allowed (AllowPageCacheGrowth), a miss takes a
// new buffer the size of its page instead of the least recently used one,
// until the pages take the bytes allowed; from there on misses reuse the
// least recently used buffer as before (enlarging it when its page is
// longer). An import then keeps the pages it works on in memory, instead of
// reading and writing them again for every line.
//
// Dirty buffers are also chained on a list of their own, so that writing a
// fileblock's changed pages (on every unlock in net mode) touches only them
// rather than the whole ring. Each buffer carries the tick of its last use,
// which orders the writes exactly as a walk of the ring from the head would.
#ifndef CHGMST_ISAM_PAGE_CACHE_H_
#define CHGMST_ISAM_PAGE_CACHE_H_

#include <cstdint>

#include "isam/fileblock.h"

namespace isam {

constexpr int kMinPageBuffers = kMaxHeight;
constexpr int kMaxPageImage = 6 + kMaxPageItems * (kMaxKeyLength + 9);

struct PageBuffer {
  PageBuffer* prev = nullptr;
  PageBuffer* next = nullptr;
  PageBuffer* hash_next = nullptr;
  PageBuffer* dirty_prev = nullptr;  // the list of dirty buffers, while dirty
  PageBuffer* dirty_next = nullptr;
  std::uint64_t used = 0;            // tick of the last use: the ring order
  Fileblock* owner = nullptr;  // null: holds no page
  std::int32_t page = 0;
  std::uint16_t key = 0;
  bool dirty = false;
  bool journalled = false;     // before-image in the save-mode journal
  std::uint32_t capacity = 0;  // bytes of `image`
  std::uint8_t* image = nullptr;
  ~PageBuffer() { delete[] image; }
};

// Allocates up to `wanted` buffers one at a time; fewer than 8: frees them,
// status 10000, returns 0.
std::int32_t BuildPagePool(std::int32_t wanted);
void FreePagePool();

// The cached or freshly read page; null with status set on failure. A page
// read from disk is checked for damage (item count, child pointers, key
// lengths: 10010). The pointer stays valid until another page is fetched
// more than (pool size - 1) times later; re-fetch by number after a call
// that may fetch other pages.
PageBuffer* GetPage(Fileblock* fb, int key, std::int32_t page);
// A buffer for a newly allocated page of the key; its content is undefined.
PageBuffer* NewPage(Fileblock* fb, int key);
// Releases the page to the key's free chain and drops its buffer.
void FreePage(PageBuffer* buffer);
void MarkDirty(PageBuffer* buffer);
bool WriteDirtyPages(Fileblock* fb, bool release);
bool WriteChangedHeaders(Fileblock* fb, bool release);
// Forgets the buffers of the fileblock (key 0: of every key) without writing.
void DropPages(Fileblock* fb, int key = 0);
// Clears every buffer's journalled flag.
void ClearJournalled();

// The page as it stands now, from its buffer when cached, else read into
// `scratch` (kMaxPageImage bytes) without entering the cache and without the
// damage check. Null with status set on a read failure.
const std::uint8_t* PeekPage(Fileblock* fb, int key, std::int32_t page, std::uint8_t* scratch);

// The bytes of the pages' images in the pool.
std::uint64_t PagePoolBytes();

// For tests: the number of buffers, disk reads of pages since start, and a
// limit on how many buffers BuildPagePool may obtain (< 0: none).
std::int32_t PagePoolSize();
std::uint64_t PageReadCount();
// For tests: the number of buffers on the dirty list, after checking that it
// holds exactly the buffers marked dirty (-1 when it does not).
std::int32_t DirtyListCheckForTesting();
void SetPageBufferLimitForTesting(std::int32_t limit);

}  // namespace isam

#endif  // CHGMST_ISAM_PAGE_CACHE_H_
