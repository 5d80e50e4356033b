#pragma once
// The install stage of a publish: the compressed files of a plan take their
// names, files.xml (signed when a key is given) is written by one rename, and
// only then are the .bz2 files no manifest names any more removed and the
// cache rewritten.
#include <filesystem>
#include <optional>

#include "platform/Signing.h"
#include "publish/Plan.h"
#include "publish/Publisher.h"

namespace Publish {

struct InstallInput {
  std::filesystem::path release;  // canonical
  int level = 9;                  // recorded in the cache
  const Signing::PrivateKey* signKey = nullptr;
  double now = 0;  // seconds since the epoch, for the manifest's timestamp
};

// Every job of `plan` must be done. Fills the report's counts, timestamp and
// signer, or its errors; ok stays for the caller to set.
void Install(Plan& plan, const InstallInput& input, Report& report);

}  // namespace Publish
