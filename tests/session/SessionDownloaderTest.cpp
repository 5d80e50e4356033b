#include <gtest/gtest.h>

#include "session/DownloaderThread.h"
#include "session/SessionTestSupport.h"

namespace {
using namespace SessionTest;

TEST(SessionDownloaderDeathTest, AddressWithoutTrailingSlashEndsTheProcess) {
  for (const char* url : {"http://127.0.0.1:1/up", ""}) {
    EXPECT_EXIT(
        {
          int64_t stored = 0;
          TaskbarSlot slot{nullptr};
          DownloadSettings settings;
          settings.baseUrl = TextCodec::Ascii(url);
          TDownloaderThread session(true, stored, slot, settings);
        },
        ::testing::ExitedWithCode(1), "Address is not ending with")
        << url;
  }
}

}  // namespace
