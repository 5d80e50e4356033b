// Digests on Windows: BCrypt's hash objects, one algorithm provider per kind
// opened once and shared (BCrypt allows that across threads).
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cerrno>
#include <vector>

#include "platform/Digest.h"

namespace {

BCRYPT_ALG_HANDLE Open(const wchar_t* name) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0))) return nullptr;
  return algorithm;
}

BCRYPT_ALG_HANDLE Algorithm(DigestKind kind) {
  static const PerDigestKind<BCRYPT_ALG_HANDLE> algorithms{
      Open(BCRYPT_MD5_ALGORITHM), Open(BCRYPT_SHA1_ALGORITHM), Open(BCRYPT_SHA256_ALGORITHM)};
  return algorithms[kind];
}

void Destroy(void*& hash) {
  if (hash != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash));
  hash = nullptr;
}

}  // namespace

// The hash object is made by Init; BCrypt keeps its memory (no object buffer given).
DigestContext::DigestContext(DigestKind kind) : kind_(kind), ctx_(nullptr) {}
DigestContext::~DigestContext() { Destroy(ctx_); }

bool DigestContext::Init() {
  Destroy(ctx_);
  const BCRYPT_ALG_HANDLE algorithm = Algorithm(kind_);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (algorithm == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    return false;
  }
  ctx_ = hash;
  return true;
}

bool DigestContext::Update(const void* data, size_t size) {
  if (ctx_ == nullptr) return false;
  const UCHAR* at = static_cast<const UCHAR*>(data);
  while (size > 0) {
    const ULONG chunk = size > (1u << 30) ? (1u << 30) : static_cast<ULONG>(size);
    // BCryptHashData takes a non-const pointer but only reads the bytes.
    if (!BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(ctx_),
                                       const_cast<UCHAR*>(at), chunk, 0))) {
      return false;
    }
    at += chunk;
    size -= chunk;
  }
  return true;
}

bool DigestContext::Final(uint8_t* out) {
  if (ctx_ == nullptr) return false;
  const bool ok = BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_), out,
                                                  static_cast<ULONG>(SizeOf(kind_)), 0));
  // A finished hash object takes no more data; Init makes a new one.
  Destroy(ctx_);
  return ok;
}

bool DigestContext::Peek(uint8_t* out) const {
  if (ctx_ == nullptr) return false;
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptDuplicateHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_), &copy, nullptr, 0, 0)))
    return false;
  const bool ok = BCRYPT_SUCCESS(BCryptFinishHash(copy, out, static_cast<ULONG>(SizeOf(kind_)), 0));
  BCryptDestroyHash(copy);
  return ok;
}

namespace Digests {

bool FileSha256(const std::filesystem::path& file, Sha256Digest& out) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND
                ? ENOENT
                : EACCES;
    return false;
  }
  DigestContext ctx(DigestKind::Sha256);
  bool ok = ctx.Init();
  std::vector<char> buffer(1 << 16);
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      errno = EIO;
      ok = false;
      break;
    }
    if (got == 0) break;
    ok = ctx.Update(buffer.data(), got);
  }
  CloseHandle(handle);
  return ok && ctx.Final(out.data());
}

}  // namespace Digests
