/*
 * Runs an entry's digests side by side: Start picks them, Update feeds them, Matches finalises and
 * compares.
 */
#include "session/EntryDigests.h"

bool EntryDigests::Start(const File& entry) {
  withSha256_ = entry.sha256.has_value();
  return md5_.Init() && (!withSha256_ || sha256_.Init());
}

bool EntryDigests::Update(const char* data, size_t size) {
  return md5_.Update(data, size) && (!withSha256_ || sha256_.Update(data, size));
}

bool EntryDigests::Matches(const File& entry) {
  Digest md{};
  if (!md5_.Final(md) || md != entry.hash) return false;
  if (!entry.sha256) return true;
  Sha256Digest sha{};
  // If Start saw no SHA-256, that digest was never fed, so the entry fails.
  return withSha256_ && sha256_.Final(sha.data()) && sha == *entry.sha256;
}
