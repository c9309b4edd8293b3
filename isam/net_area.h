// Net mode: the coordination area of a dialog file and the lock regions that
// several workstations use to share one fileblock.
//
// Dialog file as coordination area (little-endian):
//
//   offset        width  content
//   0             1      reserved, not interpreted
//   1             2      tag 2000 while the area is valid
//   3 + s * m     m      slot s, s = 0 .. slot count (slot 0 is nobody's)
//
// m = (number of keys + 1) div 8 + 1 bytes per slot. A slot is a bit set of
// (number of keys + 2) bits, bit i in byte i div 8 at position i mod 8
// (least significant first): bit 0 = the data header changed, bit k = key k's
// header or pages changed, bit keys + 1 = summary bit (the slot carries news).
// An all-zero slot means nothing changed since its owner last looked. The
// area is (slot count + 1) * m bytes long: 1000 slots in net mode, 0 (slot 0
// only) in single-user mode.
//
// Lock regions, all byte-range locks:
//
//   file    start                 length                      purpose
//   dialog  3                     1                           open mutex (3072 ms)
//   dialog  3 + s * m             m                           read lock of slot s (768 ms)
//   dialog  3                     area length                 fileblock lock (3072 ms)
//   dialog  3 and 3 + (s + 1) m   s m and (count - s) m       every slot but s (one try)
//   dialog  2147483647 - s        1                           registration of slot s (one try)
//   dialog  the bytes of slots    (count - s) and (s - 1)     every registration but s: is the
//           above and below s                                 fileblock open elsewhere (one try)
//   dialog  2147418113            65535                       exclusive test (one try)
//   data    r * record length     4                           record lock of r (768 ms)
//
// A writer holds every slot and a reader its own, so a reader waits for a
// writer and a writer for all readers, while readers never block each other.
#ifndef CHGMST_ISAM_NET_AREA_H_
#define CHGMST_ISAM_NET_AREA_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace isam {

constexpr std::uint16_t kAreaTag = 2000;
constexpr std::uint16_t kNetSlotCount = 1000;
constexpr std::uint32_t kAreaStart = 3;
constexpr std::uint32_t kAreaChunkBytes = 513;

// Lock waits: a base of 768 ms, four times that for the long waits, tried
// every 64 ms.
constexpr std::uint16_t kLockBaseMs = 768;
constexpr std::uint16_t kLockLongFactor = 4;
constexpr std::uint16_t kLockShortMs = kLockBaseMs;
constexpr std::uint16_t kLockLongMs = kLockBaseMs * kLockLongFactor;
constexpr std::uint16_t kLockStepMs = 64;

constexpr std::uint32_t kRegistrationTop = 2147483647u;
constexpr std::uint32_t kExclusiveTestStart = 2147418113u;
constexpr std::uint32_t kExclusiveTestLength = 65535u;
// Highest slot whose registration byte the exclusive test covers.
constexpr std::uint32_t kMaxAreaSlots = 65534u;

constexpr int kMaxSlotBytes = 13;  // (100 keys + 1) div 8 + 1

struct ByteRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// Bytes per slot for a fileblock with `key_count` keys.
std::uint16_t SlotWidth(int key_count);
// Length of the slot area (slots 0 .. slot_count).
std::uint32_t AreaLength(std::uint16_t slot_count, std::uint16_t m);
std::uint32_t SlotOffset(std::uint32_t slot, std::uint16_t m);

ByteRange OpenMutexRegion();
ByteRange ReadLockRegion(std::uint16_t slot, std::uint16_t m);
ByteRange FileblockLockRegion(std::uint32_t area_length);
// The slots before and after `slot`; an absent part has length 0.
std::array<ByteRange, 2> OtherSlotsRegions(std::uint16_t slot, std::uint16_t m,
                                        std::uint16_t slot_count);
ByteRange RegistrationRegion(std::uint16_t slot);
// The registration bytes of slots 1 .. slot_count except `slot`: those of
// the slots above it, then of those below it; an absent part has length 0.
// The own byte is left out, since a lock over it on the own handle would
// be refused (Windows) or merge with the registration (an OFD lock).
std::array<ByteRange, 2> OtherRegistrationsRegions(std::uint16_t slot,
                                                   std::uint16_t slot_count);
ByteRange ExclusiveTestRegion();
// False when the region would not lie below the engine's reserved locks
// (record number negative or too large for the record length).
bool RecordLockRegion(std::int32_t record, std::int32_t record_length, ByteRange* out);

// The i-th slot (i from 0) tried when registering with start slot s0:
// s0, s0 - 1, ..., 1, slot count, slot count - 1, ..., s0 + 1.
std::uint16_t RegistrationCandidate(std::uint16_t s0, std::uint32_t i,
                                    std::uint16_t slot_count);

// ---- slot bit sets --------------------------------------------------------
class SlotBits {
 public:
  SlotBits() = default;
  static SlotBits All(int key_count);
  static SlotBits FromBytes(const std::uint8_t* p, std::uint16_t m);

  void Set(int bit) { b_[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8)); }
  bool Test(int bit) const { return (b_[bit / 8] >> (bit % 8)) & 1u; }
  bool Empty() const;
  // Bits 0 .. key_count (data header and every key) all set.
  bool AllFiles(int key_count) const;
  void Merge(const SlotBits& o);
  void Clear() { b_ = {}; }
  const std::uint8_t* bytes() const { return b_.data(); }

 private:
  std::array<std::uint8_t, kMaxSlotBytes> b_{};
};

inline int SummaryBit(int key_count) { return key_count + 1; }

// ---- classification of a dialog file at open ------------------------------
enum class DialogClass {
  kAbsent,       // no dialog file
  kClean,        // one reserved byte
  kArea,         // a valid coordination area
  kNeedsRepair,  // a journal (or anything else) to roll back
};

// The areas an open accepts: in real net mode one of several slots, in
// single-user mode slot 0 alone; an open that writes nothing (read-only)
// any well-formed area.
enum class AreaSlots { kOne, kSeveral, kAny };

// `head` holds the first min(length, 3) bytes of the file. A valid area is
// tagged 2000 and 3 + n * m long, with n as `slots` says (n > 1, n = 1 or
// n >= 1) and n - 1 within the reach of the exclusive test; *slot_count
// (when not null) gets n - 1.
DialogClass ClassifyDialog(std::uint64_t length, const std::uint8_t* head,
                           std::uint16_t m, AreaSlots slots, std::uint16_t* slot_count);

// ---- writing a bit set into the other users' slots -------------------------
// Reads and writes of the dialog file, reporting failure by returning false
// (the engine's implementation also sets the status).
class AreaIo {
 public:
  virtual ~AreaIo() = default;
  virtual bool Read(std::uint32_t offset, std::uint32_t length, std::uint8_t* buf) = 0;
  virtual bool Write(std::uint32_t offset, std::uint32_t length, const std::uint8_t* buf) = 0;
};

// Every slot 1 .. slot_count except `own` becomes its old value OR `bits`,
// the own slot becomes zero, slot 0 is written back as read. Works in chunks
// of 513 div m slots; a chunk is read first unless `bits` covers every file.
// Writes the tag before the first chunk, so the area is valid afterwards.
bool PublishToSlots(AreaIo& io, std::uint16_t slot_count, std::uint16_t m,
                    std::uint16_t own, int key_count, const SlotBits& bits);

}  // namespace isam

#endif  // CHGMST_ISAM_NET_AREA_H_
