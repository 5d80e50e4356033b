#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/MessageBox.h"
#include "session/Downloads.h"
#include "session/LauncherTrial.h"
#include "session/SelfUpdate.h"

namespace fs = std::filesystem;

namespace {

// MD5 of "new launcher".
constexpr char kDigest[] = "df3e89a132146be42b837ba636bc0d50";

class SelfCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("self-check-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "launcher", std::ios::binary) << "new launcher";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SelfCheckTest, ComparesTheRunningFilesDigestWithoutRegardToCase) {
  RecordingPresenter boxes;
  ScopedPresenter scoped(&boxes);
  std::string upper = kDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string hash;
    bool upToDate;
  };
  const Case cases[] = {
      {kDigest, true},
      {upper, true},
      {"df3e89a132146be42b837ba636bc0d51", false},
      {"", false},
      {"df3e89a1", false},
      // One character more: the 16 bytes it stands for are the running file's,
      // so the launcher is not replaced by itself at every start.
      {std::string(kDigest) + "0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelfUpdate::IsUpToDate(dir_ / "launcher", c.hash), c.upToDate) << c.hash;
  }
  EXPECT_TRUE(boxes.Boxes().empty());

  // An unreadable executable counts as the zero digest: it is never up to date
  // with a real digest, and the box names the file.
  EXPECT_FALSE(SelfUpdate::IsUpToDate(dir_ / "missing", kDigest));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, TextCodec::FromUtf8Lossy((dir_ / "missing").string()));
}

TEST(SelfUpdatePieces, RequestAddressAndWorkList) {
  EXPECT_EQ(
      Downloads::EntryUrl("http://h/r/", "bin\\my launcher~1.exe", Downloads::Slashes::kEncoded),
      "http://h/r/bin%2Fmy%20launcher~1.exe.bz2");

  SelfEntry self;
  self.pathUtf8 = "launcher";
  self.path = u"launcher";
  self.hashText = "DF3E89A132146BE42B837BA636BC0D50";
  self.size = 1234;
  WorkList list;
  ASSERT_TRUE(SelfUpdate::MakeWorkList(self, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].once);
  EXPECT_FALSE(list[0].critical);
  EXPECT_EQ(list[0].path, u"launcher");
  EXPECT_EQ(list[0].size, 1234);
  EXPECT_EQ(SelfUpdate::DigestText(list[0].hash), kDigest);
  EXPECT_TRUE(WorkListOps::IsSentinel(list[1]));
  self.hashText = "not a digest";
  EXPECT_FALSE(SelfUpdate::MakeWorkList(self, list));
}

}  // namespace

namespace {

// What a new launcher's trial run makes of each way it can end: only a clean
// exit that prints the passing line lets it in, and the reason quotes the
// last thing it said.
TEST(LauncherTrialVerdict, OnlyACleanExitWithThePassingLinePasses) {
  using End = TimedRun::Outcome::End;
  const std::string passed = std::string(LauncherTrial::kPassedLine) + "1.0.0\n";
  const struct {
    TimedRun::Outcome outcome;
    const char* verdict;
  } cases[] = {
      {{End::Exited, 0, "loading\n" + passed}, ""},
      {{End::Exited, 0, "usage: tool [options]\n"}, "it is not a launcher that can test itself"},
      {{End::Exited, 1, passed + "self-test failed: the image pack is missing\n\n"},
       "it ended with code 1: self-test failed: the image pack is missing"},
      {{End::Exited, 2, ""}, "it ended with code 2"},
      {{End::TimedOut, 0, passed}, "it did not finish within 20 s"},
      {{End::Crashed, 11, "partial\r\n"}, "it crashed (signal 11): partial"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LauncherTrial::Verdict(c.outcome), c.verdict) << c.outcome.output;
  }
  // A long last line is cut to a readable length.
  const std::string flood(5000, 'x');
  EXPECT_LT(LauncherTrial::Verdict({End::Exited, 1, flood}).size(), 400u);
}

}  // namespace
