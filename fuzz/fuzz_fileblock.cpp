// Opens and walks mutated fileblocks.
//
// Input format (chosen for this target):
//   offset 0   1 byte    flags: bit 0 = also change the fileblock (add, delete
//                        and find keys derived from the input);
//                        bit 1 = write the dialog part as F.DIA;
//                        bit 2 = open in save mode (changes are journalled);
//                        bit 3 = open with the net flag (coordination area,
//                        read locks, the fileblock lock around the changes);
//                        bit 4 = run the engine in net mode (slots, the
//                        exclusive test, byte-range locks);
//                        bit 5 = open lock-free read-only
//                        bit 7 = afterwards also the check open (dirty mark
//                        and journal read as they stand), the comparison of
//                        the keys with the records, and an index rebuild
//   offset 1   4 bytes   n: length of the data-file part (little-endian,
//                        cut to what the input holds)
//   offset 5   4 bytes   d: length of the dialog part (same)
//   offset 9   n bytes   F.DAT
//   then       d bytes   F.DIA (when flag bit 1 is set)
//   the rest             F.IX
// Every run writes the parts into a private folder, opens F, checks it,
// walks every key, optionally changes a few keys, and closes it. Any status is
// fine; a crash, a hang or a sanitizer report is not. Damaged dialog files
// (wrong tags, odd lengths, truncated areas and journals) reach the
// classification at open, the rollback, and in net mode the refresh and the
// repair at lock time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <filesystem>
#include <vector>

#include "isam/engine.h"
#include "base/os.h"
#include "isam/little_endian.h"
#include "isam/rebuild.h"
#include "isam/status.h"
#include "isam/verify.h"

namespace {

// Keys of any fileblock from its record bytes: key k is bytes 4 + 8k on.
std::string FuzzKey(const std::string& image, int key) {
  const std::size_t at = 4 + 8 * static_cast<std::size_t>(key);
  return at < image.size() ? image.substr(at, 8) : std::string();
}

void CheckAndRebuild() {
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblockForCheck(fb, "F");
  std::int32_t length = 0;
  std::uint16_t keys = 0;
  if (isam::EngineOk) {
    (void)isam::CheckFileblock(fb);
    std::vector<isam::KeyDisagreement> found;
    isam::CompareKeysWithRecords(fb, &FuzzKey, found);
    length = isam::RecordLength(fb);
    keys = isam::KeyCount(fb);
    isam::CloseFileblock(fb);
  }
  // A refused open is an answer, not an engine in trouble.
  isam::ClearStatus();
  if (keys == 0 || length <= 0) return;
  isam::KeyTable table{};
  for (int k = 0; k < keys; ++k) {
    table.keys[k].length = 8;
    table.keys[k].duplicates = (k % 2) != 0;
  }
  (void)isam::RebuildIndex("F", length, keys, table, &FuzzKey);
}

std::uint8_t g_net_type = isam::kSingleUser;

std::uint32_t Le32(const std::uint8_t* p) { return static_cast<std::uint32_t>(isam::Get32(p)); }

void WriteWhole(const std::string& name, const std::uint8_t* data, std::size_t n) {
  isam::Os& os = isam::PlatformOs();
  isam::Handle h;
  if (os.Create(name, &h) != isam::kOsOk) std::abort();
  std::size_t done = 0;
  if (n > 0 && os.WriteAt(h, 0, data, n, &done) != isam::kOsOk) std::abort();
  os.Close(h);
}

// Replaces the content of a file that the engine holds open (shared).
void Overwrite(const std::string& name, const std::uint8_t* data, std::size_t n) {
  isam::Os& os = isam::PlatformOs();
  isam::Handle h;
  if (os.Open(name, isam::OpenOptions{}, &h) != isam::kOsOk) return;
  std::size_t done = 0;
  os.Truncate(h, 0);
  if (n > 0) os.WriteAt(h, 0, data, n, &done);
  os.Close(h);
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return;
  std::uint8_t flags = data[0];
  std::size_t n = Le32(data + 1), d = Le32(data + 5);
  std::size_t rest = size - 9;
  if (n > rest) n = rest;
  rest -= n;
  if (d > rest) d = rest;
  const std::uint8_t* dat = data + 9;
  const std::uint8_t* dia = dat + n;
  std::size_t dia_len = (flags & 2) ? d : 0;
  const std::uint8_t* ix = dia + dia_len;
  std::size_t ix_len = size - 9 - n - dia_len;

  WriteWhole("F.DAT", dat, n);
  WriteWhole("F.IX", ix, ix_len);
  isam::PlatformOs().Delete("F.DIA");
  if (flags & 2) WriteWhole("F.DIA", dia, dia_len);

  const bool net_flag = (flags & 8) != 0;
  const std::uint8_t net_type = (flags & 16) ? isam::kNetMode : isam::kSingleUser;
  if (net_type != g_net_type) {
    isam::StopEngine();
    if (isam::StartEngine(net_type, 16) == 0) std::abort();
    g_net_type = net_type;
  }
  isam::FileblockRef fb = nullptr;
  isam::OpenFileblock(fb, "F",
                      {.read_only = (flags & 1) == 0,
                       .lock_free_read_only = (flags & 32) != 0,
                       .save_mode = (flags & 4) != 0,
                       .net = net_flag});
  if (!isam::EngineOk) return;
  // Another program may damage the area while the fileblock is open: the
  // next read lock or fileblock lock must cope.
  if (net_flag && (flags & 2) && d > 0 && (flags & 64)) Overwrite("F.DIA", dia, d / 2);

  // Structure and figures first: they must cope with any damage.
  (void)isam::CheckFileblock(fb);
  isam::FileStat st;
  isam::GetFileStat(fb, st);
  std::vector<bool> free;
  isam::CollectFreeRecords(fb, free);

  // Every key in order, collecting a few keys to find and delete later.
  std::uint16_t keys = isam::KeyCount(fb);
  std::vector<std::pair<std::int32_t, std::string>> seen;
  for (std::uint16_t k = 1; k <= keys; ++k) {
    std::size_t walked = 0;
    isam::WalkKey(fb, k, [&](std::int32_t record, const std::string& key) {
      if (seen.size() < 64 && (walked % 7) == 0) seen.emplace_back(record, key);
      return ++walked < 200000;  // a damaged tree may still be large
    });
  }
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(std::max<std::int32_t>(isam::RecordLength(fb), 0)));
  for (std::int32_t r = 0; r <= 3 && !rec.empty(); ++r) isam::ReadRecord(fb, r, rec.data());

  if (net_flag) {
    isam::LockRecord(fb, 1);
    isam::LockFileblock(fb);
  }
  if ((flags & 1) && keys > 0) {
    // Keys derived from the input, added and then deleted again; finds of
    // the keys seen in the walk; a few deletes of those.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      std::uint16_t k = static_cast<std::uint16_t>(1 + i % keys);
      std::int32_t found = 0;
      isam::FindKey(fb, k, found, seen[i].second);
    }
    std::size_t step = size / 16 + 1;
    for (std::size_t at = 0, i = 0; at < size && i < 24; at += step, ++i) {
      std::string key(reinterpret_cast<const char*>(data + at), std::min<std::size_t>(size - at, 1 + data[at] % 12));
      std::uint16_t k = static_cast<std::uint16_t>(1 + i % keys);
      isam::AddKey(fb, k, static_cast<std::int32_t>(i + 1), key);
      std::int32_t found = 0;
      isam::FindKey(fb, k, found, key);
      if (i % 3 == 0) isam::DeleteKey(fb, k, static_cast<std::int32_t>(i + 1), key);
    }
    for (std::size_t i = 0; i < seen.size(); i += 5) {
      std::uint16_t k = static_cast<std::uint16_t>(1 + i % keys);
      isam::DeleteKey(fb, k, seen[i].first, seen[i].second);
    }
    std::int32_t r = 0;
    isam::NewRecord(fb, r);
    if (isam::EngineOk && !rec.empty()) {
      isam::WriteRecord(fb, r, rec.data());
      isam::FreeRecord(fb, r);
    }
    isam::FlushFileblock(fb);
    (void)isam::CheckFileblock(fb);
  }
  if (net_flag) {
    isam::UnlockFileblock(fb);
    isam::UnlockRecord(fb, 1);
    std::int32_t found = 0;
    isam::FindKey(fb, 1, found, "A");  // a read lock, after the publication
  }

  isam::CloseFileblock(fb);
  if (isam::EngineOk && (flags & 128)) CheckAndRebuild();
  if (!isam::EngineOk) {
    // A fileblock that cannot be closed stays in the engine; restart it so
    // that the next input starts from nothing.
    isam::StopEngine();
    if (!isam::EngineOk) {  // the engine could not let go
      std::fprintf(stderr, "engine stop failed: %d (flags %d)\n", isam::EngineError, data[0]);
      std::abort();
    }
    isam::StartEngine(g_net_type, 16);
  }
}

}  // namespace

static std::string g_dir;

static void RemoveScratch() {
  isam::Os& os = isam::PlatformOs();
  for (const char* f : {"F.DAT", "F.IX", "F.DIA"}) os.Delete(isam::JoinPath(g_dir, f));
  std::error_code ignored;
  std::filesystem::remove(g_dir, ignored);
}

// A new folder of its own in the temporary folder ($TMPDIR, else /tmp),
// made the working directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  isam::Os& os = isam::PlatformOs();
  const std::string tmp = os.GetEnv("TMPDIR").value_or("");
  const std::uint64_t seed = os.ClockSeed();
  for (unsigned n = 0; g_dir.empty() && n < 1000; ++n) {
    const std::string dir = isam::JoinPath(tmp.empty() ? "/tmp" : tmp,
                                           "chgmst-fuzz." + std::to_string((seed + n) % 1000000007u));
    if (os.CreateDirectory(dir) == isam::kOsOk) g_dir = dir;
  }
  if (g_dir.empty() || os.SetCurrentDirectory(g_dir) != isam::kOsOk) std::abort();
  std::atexit(RemoveScratch);
  // Few buffers, so that pages are evicted and written back while walking.
  if (isam::StartEngine(isam::kSingleUser, 16) == 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(data, size);
  return 0;
}
