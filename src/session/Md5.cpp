/*
 * Computes MD5 through OpenSSL's EVP interface: Init starts a computation, Update feeds it, Final
 * ends it and Peek reads the digest midway. Each of these returns false on failure, including when
 * the context could not be allocated.
 */
#include "session/Md5.h"

namespace {
// Fetched once: an implicit fetch per file costs a lookup under a global lock.
const EVP_MD* Md5Algorithm() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}
}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {}
Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

bool Md5::Init() {
  return ctx_ != nullptr && Md5Algorithm() != nullptr &&
         EVP_DigestInit_ex2(ctx_, Md5Algorithm(), nullptr) == 1;
}

bool Md5::Update(const void* data, size_t size) {
  return ctx_ != nullptr && EVP_DigestUpdate(ctx_, data, size) == 1;
}

bool Md5::Final(Digest& out) {
  unsigned int length = 0;
  return ctx_ != nullptr && EVP_DigestFinal_ex(ctx_, out.data(), &length) == 1 &&
         length == out.size();
}

// Finishes a copy, because finalizing ctx_ itself would end the running computation. Freeing a
// null copy does nothing.
bool Md5::Peek(Digest& out) const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int length = 0;
  const bool ok = copy != nullptr && ctx_ != nullptr && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 &&
                  EVP_DigestFinal_ex(copy, out.data(), &length) == 1 && length == out.size();
  EVP_MD_CTX_free(copy);
  return ok;
}
