#include <gtest/gtest.h>

#include "platform/MessageBox.h"
#include "session/DownloaderThread.h"
#include "session/SessionTestSupport.h"
#include "session/Settings.h"

namespace {
using namespace SessionTest;

// An address without its closing "/" is refused before any session starts:
// the launcher shows why and ends with code 1. A session handed one anyway
// ends at its start with the same box, and the process goes on.
TEST(SessionDownloaderTest, AddressWithoutTrailingSlashIsRefused) {
  for (const char* url : {"http://127.0.0.1:1/up", ""}) {
    Settings launcher;
    launcher.baseUrl = TextCodec::Ascii(url);
    const Result<DownloadSettings> made = MakeDownloadSettings(launcher, false, false, 0, {});
    ASSERT_FALSE(made) << url;
    EXPECT_NE(made.message().find("Address is not ending with"), std::string::npos);

    RecordingPresenter boxes;
    ScopedPresenter presenter(&boxes);
    int64_t stored = 0;
    TaskbarSlot slot{nullptr};
    DownloadSettings settings;
    settings.baseUrl = TextCodec::Ascii(url);
    TDownloaderThread session(true, stored, slot, settings);
    session.Start();
    session.WaitFor();
    EXPECT_EQ(session.Outcome(), SessionOutcome::Failed) << url;
    ASSERT_EQ(boxes.Boxes().size(), 1u) << url;
    EXPECT_NE(TextCodec::Utf8(boxes.Boxes()[0].text).find("Address is not ending with"),
              std::string::npos);
  }
  Settings good;
  good.baseUrl = u"http://127.0.0.1:1/up/";
  good.gamePath = u"game.sh";
  const Result<DownloadSettings> made = MakeDownloadSettings(good, true, false, 64000, {});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->baseUrl, good.baseUrl);
  EXPECT_EQ(made->gamePath, good.gamePath);
  EXPECT_TRUE(made->backup);
  EXPECT_EQ(made->maxSpeed, 64000);
}

}  // namespace
