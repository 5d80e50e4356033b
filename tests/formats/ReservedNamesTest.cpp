// The names the launcher keeps for itself in an installation.
#include <gtest/gtest.h>

#include <string>

#include "formats/ReservedNames.h"

namespace {

TEST(ReservedNames, AnySegmentThatTakesOneIsNamed) {
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {
      {"data\\big.pak", ""},
      {"big.pak.quarnel-part", "the launcher's name for a file being downloaded"},
      {"data\\big.pak.Quarnel-Part", "the launcher's name for a file being downloaded"},
      {"data/big.pak.quarnel-resume", "the launcher's name for a resume record"},
      {"launcher.quarnel-previous", "the launcher's name for its previous version"},
      {".quarnel-launcher.lock", "the launcher's lock file"},
      {".QUARNEL-LAUNCHER.LOCK", "the launcher's lock file"},
      {".quarnel-launcher.sock", "the launcher's raise socket"},
      // A folder that takes a part file's name would stand where that file goes.
      {"x.quarnel-part\\inside.txt", "the launcher's name for a file being downloaded"},
      // Only whole names and whole suffixes count.
      {"data\\.quarnel-launcher.lock.txt", ""},
      {"quarnel-part", ""},
      {"x.quarnel-partial", ""},
      {"my.quarnel-launcher.lock", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReservedNames::Reason(c.path), c.reason) << c.path;
}

}  // namespace
