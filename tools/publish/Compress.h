#pragma once
// One file in, one bzip2 stream out, with the MD5 of the input taken on the
// same read.
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Publish {

using Md5Digest = std::array<unsigned char, 16>;

std::string Md5Hex(const Md5Digest& digest);

struct Md5ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Md5Context = std::unique_ptr<EVP_MD_CTX, Md5ContextFree>;
// A started MD5 computation; null when MD5 is not available.
Md5Context NewMd5();
bool FinishMd5(EVP_MD_CTX* ctx, Md5Digest& out);

// "what file: reason", the reason taken from errno.
std::string ErrnoText(const std::string& what, const std::filesystem::path& file);

struct FileDigest {
  bool ok = false;
  std::string error;
  Md5Digest md5{};
  uint64_t size = 0;
};

struct CompressResult {
  bool ok = false;
  std::string error;
  Md5Digest md5{};
  uint64_t inBytes = 0;
  uint64_t outBytes = 0;
};

// MD5 of a whole file; progress (optional) grows by the bytes read.
FileDigest Md5File(const std::filesystem::path& file, std::atomic<uint64_t>* progress = nullptr);

// Writes exactly one bzip2 stream of `source` at `level` (1..9) to `target`,
// created anew. On failure the target is removed.
CompressResult CompressFile(const std::filesystem::path& source, const std::filesystem::path& target, int level,
                            std::atomic<uint64_t>* progress = nullptr);

// One bzip2 stream of `size` bytes at `level` into `out` (resized to fit).
// Only for pieces that fit in memory; `size` must stay below 4 GiB.
bool CompressBuffer(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out, std::string& error);

}  // namespace Publish
