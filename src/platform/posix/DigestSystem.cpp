// Digests on Linux: OpenSSL's EVP functions.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Digest.h"

namespace {
// Fetched once per kind: an implicit fetch per computation costs a lookup
// under a global lock.
const EVP_MD* Algorithm(DigestKind kind) {
  // A fetch that fails leaves a null entry for the rest of the process, and Init then fails for
  // that kind. The static's initialisation is thread-safe, and the algorithms are never freed.
  static const PerDigestKind<EVP_MD*> algorithms{EVP_MD_fetch(nullptr, "MD5", nullptr),
                                                 EVP_MD_fetch(nullptr, "SHA1", nullptr),
                                                 EVP_MD_fetch(nullptr, "SHA256", nullptr)};
  return algorithms[kind];
}

EVP_MD_CTX* Ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

// The allocation may fail; the constructor does not report it, but Init, Update, Final and Peek
// each test for null and return false.
DigestContext::DigestContext(DigestKind kind) : kind_(kind), ctx_(EVP_MD_CTX_new()) {}
DigestContext::~DigestContext() { EVP_MD_CTX_free(Ctx(ctx_)); }

// Must succeed before Update or Final. Calling it again starts a new digest in the same context.
bool DigestContext::Init() {
  const EVP_MD* md = Algorithm(kind_);
  return ctx_ != nullptr && md != nullptr && EVP_DigestInit_ex2(Ctx(ctx_), md, nullptr) == 1;
}

bool DigestContext::Update(const void* data, size_t size) {
  return ctx_ != nullptr && EVP_DigestUpdate(Ctx(ctx_), data, size) == 1;
}

// The caller's buffer must hold SizeOf(kind_) bytes. The context is finished afterwards and needs
// Init before further data.
bool DigestContext::Final(uint8_t* out) {
  unsigned int length = 0;
  return ctx_ != nullptr && EVP_DigestFinal_ex(Ctx(ctx_), out, &length) == 1 &&
         length == SizeOf(kind_);
}

// Finishing ends a context, so a copy is finished instead and the running digest can take more
// data. Freeing a null copy is harmless.
bool DigestContext::Peek(uint8_t* out) const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int length = 0;
  const bool ok = copy != nullptr && ctx_ != nullptr && EVP_MD_CTX_copy_ex(copy, Ctx(ctx_)) == 1 &&
                  EVP_DigestFinal_ex(copy, out, &length) == 1 && length == SizeOf(kind_);
  EVP_MD_CTX_free(copy);
  return ok;
}

namespace Digests {

// On failure out must not be used. A folder can be opened but not read, so it ends as a failed
// read.
bool FileSha256(const std::filesystem::path& file, Sha256Digest& out) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  DigestContext ctx(DigestKind::Sha256);
  bool ok = ctx.Init();
  std::vector<char> buffer(1 << 16);
  while (ok) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    ok = ctx.Update(buffer.data(), static_cast<size_t>(got));
  }
  // Kept across close, so the caller sees the error of the read.
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok && ctx.Final(out.data());
}

}  // namespace Digests
