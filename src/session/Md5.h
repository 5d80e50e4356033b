#pragma once
// MD5 of the session's files, one running computation per object (the
// system's digests: platform/Digest.h).
#include <cstddef>

#include "platform/Digest.h"
#include "session/WorkList.h"

class Md5 {
 public:
  Md5() = default;
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  bool Init() { return ctx_.Init(); }
  bool Update(const void* data, size_t size) { return ctx_.Update(data, size); }
  bool Final(Digest& out) { return ctx_.Final(out.data()); }
  // The digest of the bytes so far, leaving the context running.
  bool Peek(Digest& out) const { return ctx_.Peek(out.data()); }

 private:
  DigestContext ctx_{DigestKind::Md5};
};
