#pragma once
// MD5 through OpenSSL's EVP interface, one context per object.
#include <openssl/evp.h>

#include <cstddef>

#include "session/WorkList.h"

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  bool Init();
  bool Update(const void* data, size_t size);
  bool Final(Digest& out);
  // The digest of the bytes so far, leaving the context running.
  bool Peek(Digest& out) const;

 private:
  EVP_MD_CTX* ctx_;
};
