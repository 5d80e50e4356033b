#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "headless/TerminalViews.h"
#include "platform/Thread.h"
#include "platform/ThreadTestSupport.h"

namespace {
using PlatformTest::LambdaThread;

// What a display wrote to its stream so far.
struct CapturedOutput {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = ::open_memstream(&data, &size);
  ~CapturedOutput() {
    std::fclose(file);
    std::free(data);
  }
  std::string Text() {
    std::fflush(file);
    return std::string(data, size);
  }
};

TEST(TerminalDisplayTest, LineShowsTextsAndBarAndFitsTheWidth) {
  const struct {
    const char16_t* status;
    const char16_t* download;
    int64_t position, max;
    size_t width;
    const char* line;
  } cases[] = {
      {u"Checking files", u"", 0, 0, 80, "Checking files  [....................]"},
      {u"Checking files", u"", 5, 10, 80, "Checking files  [##########..........]"},
      {u"Done", u"", 12, 10, 80, "Done  [####################]"},
      {u"", u"1 MB of 2 MB (50%)", 1, 2, 80, "1 MB of 2 MB (50%)  [##########..........]"},
      {u"Downloading a", u"0 MB of 1 MB (0%)", 0, 1, 20, "Downloading a  0 MB "},
      // Cut before a two-byte character that would pass the width.
      {u"Loading \u00e9t\u00e9", u"", 0, 0, 9, "Loading \xc3\xa9"},
      // A name from the manifest cannot clear the screen, return the cursor
      // or start a line of its own.
      {u"Downloading \x1b[2J\rx\ny\u009b", u"", 0, 0, 80,
       "Downloading \xef\xbf\xbd[2J\xef\xbf\xbdx\xef\xbf\xbdy\xef\xbf\xbd  [....................]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalDisplay::Line(c.status, c.download, u"", c.position, c.max, c.width), c.line)
        << c.width;
  }
}

// Written to a pipe or file, every status the session publishes gets its own
// line, even when the publications come faster than the loop's tick: in the
// shared loop they are drawn in the publishing thread's turn.
TEST(TerminalDisplayTest, EveryPublishedStatusGetsALineInTheSharedLoop) {
  CapturedOutput out;
  TerminalDisplay display(out.file, false);
  PumpLoop loop(PumpLoop::Mode::Shared);
  loop.SetAfterCall([&display] { display.Refresh(); });
  SetMainLoop(&loop);
  LambdaThread session([&](LambdaThread& self) {
    for (const char16_t* text :
         {u"Downloading updates list", u"Checking files", u"All files are up to date"}) {
      self.Synchronize([&] { display.status.SetCaption(text); });
    }
  });
  session.Start();
  session.WaitFor();  // nobody pumps the loop
  SetMainLoop(nullptr);
  EXPECT_EQ(out.Text(),
            "Downloading updates list  [....................]\n"
            "Checking files  [....................]\n"
            "All files are up to date  [....................]\n");
}

}  // namespace
