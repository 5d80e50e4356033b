#pragma once
// Message digests behind one small interface: posix/DigestSystem.cpp computes them
// with OpenSSL's EVP functions, win/DigestSystem.cpp with Windows' BCrypt.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

enum class DigestKind { Md5, Sha1, Sha256 };

// One value for each kind, picked by kind: the sizes, and each system's
// algorithm handles.
template <class T>
struct PerDigestKind {
  T md5, sha1, sha256;

  const T& operator[](DigestKind kind) const {
    switch (kind) {
      case DigestKind::Md5:
        return md5;
      case DigestKind::Sha1:
        return sha1;
      case DigestKind::Sha256:
        break;
    }
    return sha256;
  }
};

using Sha256Digest = std::array<uint8_t, 32>;

class DigestContext {
 public:
  explicit DigestContext(DigestKind kind);
  ~DigestContext();
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  static size_t SizeOf(DigestKind kind);
  DigestKind Kind() const { return kind_; }

  // Starts (or restarts) a computation.
  bool Init();
  bool Update(const void* data, size_t size);
  // Writes SizeOf(Kind()) bytes to out.
  bool Final(uint8_t* out);
  // The digest of the bytes so far, the computation going on.
  bool Peek(uint8_t* out) const;

 private:
  DigestKind kind_;
  void* ctx_;  // the library's context
};

namespace Digests {

// SHA-256 of bytes held in memory.
bool Sha256Of(std::string_view bytes, Sha256Digest& out);
// SHA-256 of a whole file; false with errno set when it cannot be read.
bool FileSha256(const std::filesystem::path& file, Sha256Digest& out);

// Exactly 2 * N hexadecimal digits (either case) to bytes; false (and out
// untouched) otherwise. Digests are written with Hex::Lower.
bool FromHex(std::string_view text, std::span<uint8_t> out);

}  // namespace Digests
