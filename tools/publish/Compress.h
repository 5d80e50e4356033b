#pragma once
// One file in, one bzip2 stream out, with the MD5 and SHA-256 of the input taken on the
// same read.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/DeltaIndex.h"
#include "formats/Result.h"
#include "platform/Digest.h"

namespace bzip {
class BlockEncoder;
}

namespace Publish {

using Md5Digest = std::array<unsigned char, 16>;

// The bzip2 encoder that compresses: ours, or libbz2 to compare with
// (QUARNEL_ENCODER=libbz2). Both write ordinary bzip2 streams.
enum class Engine { kOurs, kLibbz2 };

// The engine a QUARNEL_ENCODER value asks for: none, empty or "ours" for ours,
// "libbz2" for libbz2; any other value is refused.
Result<Engine> EngineFor(const char* setting);

// The calling worker thread's encoder at `level`, kept from file to file.
bzip::BlockEncoder& ThisWorkersEncoder(int level);

std::string Md5Hex(const Md5Digest& digest);

// The digests of a source file taken on its one read: MD5 for every manifest,
// SHA-256 for a signed one.
class SourceDigests {
 public:
  // False when a digest cannot be computed here.
  bool Start();
  void Update(const void* data, size_t size);
  bool Finish(Md5Digest& md5, Sha256Digest& sha256);

 private:
  DigestContext md5_{DigestKind::Md5};
  DigestContext sha256_{DigestKind::Sha256};
};

// "what file: reason", the reason taken from errno.
std::string ErrnoText(const std::string& what, const std::filesystem::path& file);

struct FileDigest {
  Md5Digest md5{};
  Sha256Digest sha256{};
  uint64_t size = 0;
};

// What compressing one file made.
struct Compressed {
  Md5Digest md5{};
  Sha256Digest sha256{};
  uint64_t inBytes = 0;
  uint64_t outBytes = 0;
  // For a file cut at chunk ends: where its chunks lie in the .bz2.
  std::optional<DeltaIndex::Index> index;
};

// MD5 and SHA-256 of a whole file; progress (optional) grows by the bytes read.
Result<FileDigest> Md5File(const std::filesystem::path& file,
                           std::atomic<uint64_t>* progress = nullptr);

// Writes exactly one bzip2 stream of `source` at `level` (1..9) to `target`,
// created anew. On failure the target is removed.
Result<Compressed> CompressFile(const std::filesystem::path& source,
                                const std::filesystem::path& target, int level, Engine engine,
                                std::atomic<uint64_t>* progress = nullptr);

// One bzip2 stream of `size` bytes at `level`. Only for pieces that fit in
// memory; `size` must stay below 4 GiB.
Result<std::vector<uint8_t>> CompressBuffer(const uint8_t* data, size_t size, int level,
                                            Engine engine);

}  // namespace Publish
