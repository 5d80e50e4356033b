/*
 * Gives the session tests digests, manifest entries and view fakes that need no window. Entry ties
 * the helpers together by hashing the plain content and measuring its bzip2 form, so an entry
 * agrees with a body made by Bz2 from the same content. The label and taskbar fakes keep a history
 * of the calls in public vectors, while the bar counts its position calls and the button keeps
 * just its current state.
 */
#pragma once
// Helpers shared by the session tests: bzip2 and MD5 of bytes in memory, a
// temporary folder, and recording views.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Views.h"
#include "session/Md5.h"
#include "session/WorkList.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/TestFiles.h"

namespace SessionTest {

// bzip2 at level 9 through libbz2 (Bz2Compress.cpp, where the build has
// libbz2: a test program that uses it links that file).
std::string Bz2(const std::string& data);

inline Digest Md5Of(const std::string& data) {
  Md5 md5;
  Digest d{};
  md5.Init();
  md5.Update(data.data(), data.size());
  md5.Final(d);
  return d;
}

using TestFiles::RandomBytes;

// The digest covers the uncompressed content, while the size is that of the bzip2 data. A test
// that changes one of the two must keep this split.
inline File Entry(const std::string& path, const std::string& content, bool critical = false,
                  bool once = false) {
  return File{critical, once, TextCodec::FromUtf8Lossy(path), Md5Of(content),
              static_cast<int64_t>(Bz2(content).size())};
}

using TestFiles::ReadFile;
using TestFiles::WriteFile;

using TestFiles::TempDir;

class FakeLabel final : public LabelView {
 public:
  void SetCaption(const Text& caption) override {
    caption_ = caption;
    captions.push_back(caption);
  }
  Text Caption() const override { return caption_; }
  void SetVisible(bool visible) override { visible_ = visible; }
  bool Visible() const override { return visible_; }
  std::vector<Text> captions;

 private:
  Text caption_;
  bool visible_ = false;
};

class FakeBar final : public ProgressBarView {
 public:
  void SetPosition(int64_t p) override {
    position_ = p;
    ++positionCalls;
  }
  int64_t Position() const override { return position_; }
  void SetMax(int64_t m) override { max_ = m; }
  int64_t Max() const override { return max_; }
  // Counts calls, including those that set the same position again, so a test can tell how often
  // the bar was updated.
  int positionCalls = 0;

 private:
  int64_t position_ = 0;
  int64_t max_ = 0;
};

class FakeButton final : public ButtonView {
 public:
  void SetEnabled(bool e) override { enabled_ = e; }
  bool Enabled() const override { return enabled_; }

 private:
  // Starts enabled, whereas the fake label starts hidden; a test that expects a change must begin
  // from these states.
  bool enabled_ = true;
};

class FakeTaskbar final : public TaskbarView {
 public:
  void SetProgressValue(int64_t position, int64_t max) override {
    values.emplace_back(position, max);
  }
  void SetProgressState(TaskbarState state) override { states.push_back(state); }
  std::vector<std::pair<int64_t, int64_t>> values;
  std::vector<TaskbarState> states;
};

inline std::vector<Text> EnglishStrings() {
  // Indexes run from 0 to 10. Those not set below stay empty texts, so reading them is valid and
  // yields a blank caption.
  std::vector<Text> s(11);
  s[1] = u"Checking files";
  s[3] = u"Could not update files";
  s[4] = u"Downloading ";
  s[6] = u"You may start the game";
  s[7] = u"All files are up to date";
  s[8] = u"Downloading updates list";
  return s;
}

}  // namespace SessionTest
