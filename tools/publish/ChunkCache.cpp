/*
 * Keeps compressed blocks on disk so that a chunk already encoded at some level need not be
 * encoded again. Store writes an entry and Find reads it back, both deriving the file name from
 * the chunk's hash, raw length and level. Failures are not reported: an entry that is unreadable
 * or malformed is a miss, and one that cannot be written is dropped. The size limit is applied
 * only in Trim, which removes the entries unused for longest, so a caller has to run it to keep
 * the folder bounded.
 */
#include "publish/ChunkCache.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "formats/Hex.h"

namespace fs = std::filesystem;

namespace Publish {

namespace {

// A cache file: "QCC1", block count (u32), byte count (u32), then per block
// start bit, end bit (u64 each) and CRC (u32), then the bytes.
constexpr std::string_view kMagic = "QCC1";

// Lowest byte first, whatever the machine's own order: 0x0102 in four bytes becomes 02 01 00 00.
void Put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The reverse of Put; it moves at past the bytes it read. There is no bounds check, so the caller
// must know the bytes are there.
uint64_t Get(const std::string& in, size_t& at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<uint64_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  at += static_cast<size_t>(bytes);
  return value;
}

}  // namespace

ChunkCache::ChunkCache(fs::path folder, uint64_t limitBytes)
    : folder_(std::move(folder)), limit_(limitBytes) {}

fs::path ChunkCache::DefaultFolder() {
  // Only absolute paths are accepted; an empty or relative variable falls through to the next
  // choice, so the cache does not depend on the working directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
    return fs::path(xdg) / "quarnel-publish" / "chunks";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return fs::path(home) / ".cache" / "quarnel-publish" / "chunks";
  return fs::temp_directory_path() / "quarnel-publish-chunks";
}

fs::path ChunkCache::FileFor(const DeltaIndex::Hash& chunk, int level, uint32_t rawLength) const {
  return folder_ /
         (Hex::Lower(chunk) + "-" + std::to_string(rawLength) + "-" + std::to_string(level));
}

std::optional<bzip::EncodedBlocks> ChunkCache::Find(const DeltaIndex::Hash& chunk, int level,
                                                    uint32_t rawLength) const {
  const fs::path file = FileFor(chunk, level, rawLength);
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, kMagic) != 0) return std::nullopt;
  size_t at = 4;
  const uint64_t blocks = Get(bytes, at, 4);
  const uint64_t size = Get(bytes, at, 4);
  // The size must match exactly: two blocks and 100 bytes of data need 12 + 40 + 100 = 152. This
  // rejects a file cut short and guarantees that every Get in the loop stays inside the buffer.
  if (blocks == 0 || bytes.size() != 12 + blocks * 20 + size) return std::nullopt;
  bzip::EncodedBlocks out;
  ++hits_;
  uint64_t bit = 0;
  for (uint64_t i = 0; i < blocks; ++i) {
    bzip::EncodedBlocks::Block b;
    b.startBit = Get(bytes, at, 8);
    b.endBit = Get(bytes, at, 8);
    b.crc = static_cast<uint32_t>(Get(bytes, at, 4));
    // Blocks must be non-empty, in order, without overlap and within the data; gaps between them
    // are allowed. For 100 bytes of data no end bit may exceed 800.
    if (b.startBit < bit || b.endBit <= b.startBit || b.endBit > size * 8) return std::nullopt;
    bit = b.endBit;
    out.blocks.push_back(b);
  }
  out.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  // Used again: the trim keeps it longer.
  std::error_code ignored;
  fs::last_write_time(file, fs::file_time_type::clock::now(), ignored);
  return out;
}

void ChunkCache::Store(const DeltaIndex::Hash& chunk, int level, uint32_t rawLength,
                       const bzip::EncodedBlocks& blocks) const {
  std::string bytes(kMagic);
  Put(bytes, blocks.blocks.size(), 4);
  Put(bytes, blocks.bytes.size(), 4);
  for (const auto& b : blocks.blocks) {
    Put(bytes, b.startBit, 8);
    Put(bytes, b.endBit, 8);
    Put(bytes, b.crc, 4);
  }
  bytes.append(reinterpret_cast<const char*>(blocks.bytes.data()), blocks.bytes.size());
  const fs::path file = FileFor(chunk, level, rawLength);
  std::error_code made;
  // The error is not looked at here, because without the folder the open below fails and the entry
  // is dropped there.
  fs::create_directories(folder_, made);
  fs::path temp = file;
  // The name holds the process id, so two processes storing the same chunk do not write into one
  // temporary file. It lies beside the target, which keeps the rename within one folder.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" +
          std::to_string(std::hash<std::string>{}(bytes.substr(0, 64)));
  {
    // The enclosing block closes the stream before the rename, so the buffer is flushed by the
    // time the file gets its final name.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return;
    }
  }
  std::error_code ec;
  // Renaming puts the entry in place in one step, so Find does not meet a half-written file under
  // the final name.
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
  ++stores_;
}

void ChunkCache::Trim() const {
  struct Item {
    fs::file_time_type used;
    uint64_t size;
    fs::path path;
  };
  std::vector<Item> items;
  uint64_t total = 0;
  std::error_code ec;
  // The error-code forms keep a missing folder or an entry that vanishes during the walk from
  // throwing; such a file is skipped.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    const uint64_t size = it->file_size(e);
    if (e) continue;
    items.push_back({it->last_write_time(e), size, it->path()});
    total += size;
  }
  if (total <= limit_) return;
  // Oldest first by write time, which Find renews on use. With a limit of 100 and sizes 50, 40 and
  // 30 in that order, removing the first brings 120 down to 70 and the rest stay.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.used < b.used; });
  for (const Item& item : items) {
    if (total <= limit_) break;
    std::error_code e;
    if (fs::remove(item.path, e)) total -= item.size;
  }
}

}  // namespace Publish
