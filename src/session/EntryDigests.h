#pragma once
// The digests of one entry's decoded bytes, all taken on the same pass as the
// bytes go to the file: MD5 always, SHA-256 when the entry carries one.
#include <cstddef>

#include "platform/Digest.h"
#include "session/Md5.h"
#include "session/WorkList.h"

class EntryDigests {
 public:
  bool Start(const File& entry);
  bool Update(const char* data, size_t size);
  // Whether every digest the entry carries matches.
  bool Matches(const File& entry);
  // The MD5 of the bytes so far.
  bool PeekMd5(Digest& out) const { return md5_.Peek(out); }
  // Takes up kept bytes: MD5 and the step that hands them to the other digest.
  Md5& Md5Context() { return md5_; }
  bool UpdateOthers(const char* data, size_t size) {
    return !withSha256_ || sha256_.Update(data, size);
  }

 private:
  Md5 md5_;
  DigestContext sha256_{DigestKind::Sha256};
  bool withSha256_ = false;
};
