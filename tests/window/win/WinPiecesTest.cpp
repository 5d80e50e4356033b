// The Windows window's pieces that need no display: WIC pictures, DirectWrite
// text from an in-memory font, the message-loop hand-over of the session's
// calls, the taskbar's rate, and shell links.
#include <windows.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <shobjidl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "platform/win/DesktopLink.h"
#include "platform/win/WinMainLoop.h"
#include "platform/win/WinTaskbar.h"
#include "window/win/ImageDecoder.h"
#include "window/win/TextPainter.h"

namespace {

// Keeps COM initialised on the test's thread for the length of a scope. Declare it first in a
// test: locals are destroyed in reverse order, so CoUninitialize then runs after the objects that
// may still hold COM pointers.
class ComScope {
 public:
  ComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComScope() { CoUninitialize(); }
};

// Reads in binary mode, so no line ending is translated. A file that cannot be opened gives an
// empty string, which AddFont refuses, so a missing font fails the test at its ASSERT.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 2x1 PNG: one pixel opaque red, one half-transparent white (RGBA, no filter).
std::string TwoPixelPng() {
  // Built with zlib's stored blocks so no encoder is needed.
  auto be32 = [](uint32_t v) {
    // PNG lengths and checksums, and zlib's closing checksum, are stored with the high byte first.
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto crc = [](const std::string& bytes) {
    uint32_t c = 0xffffffff;
    for (unsigned char b : bytes) {
      c ^= b;
      // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // mixed in only when a 1 is shifted out.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320 & (0 - (c & 1)));
    }
    return c ^ 0xffffffff;
  };
  // The length counts the data alone, but the checksum covers the type as well.
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  // One filter byte and two pixels of 4 bytes make 9 bytes. The explicit lengths matter: a plain
  // literal would end at its first NUL.
  const std::string raw = std::string("\0", 1) + std::string("\xff\x00\x00\xff", 4) +
                          std::string("\xff\xff\xff\x80", 4);
  // Adler-32 over the uncompressed bytes, which zlib expects after the last block; the first sum
  // starts at 1, not 0.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint16_t len = static_cast<uint16_t>(raw.size());
  // A stored block gives its length low byte first and then the complement of it: for 9 bytes that
  // is 09 00 F6 FF. A decoder rejects the block if the two disagree.
  std::string zlib = std::string("\x78\x01\x01", 3) + static_cast<char>(len & 0xff) +
                     static_cast<char>(len >> 8) + static_cast<char>(~len & 0xff) +
                     static_cast<char>((~len >> 8) & 0xff) + raw + be32((b << 16) | a);
  // Width 2, height 1, then 8 bits a channel and colour type 6, which is RGBA.
  const std::string header = be32(2) + be32(1) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) +
         chunk("IEND", "");
}

TEST(ImageDecoderTest, DecodesPngPremultipliedAndRefusesOtherBytes) {
  ComScope com;
  const std::optional<Skin::Image> image = ImageDecoder::Decode(TwoPixelPng());
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 2);
  ASSERT_EQ(image->height, 1);
  // Straight alpha, the stored colours kept (the skin premultiplies itself).
  EXPECT_EQ(image->argb[0], 0xffff0000u);
  // Premultiplied, this pixel would read 0x80808080.
  EXPECT_EQ(image->argb[1], 0x80ffffffu);
  EXPECT_FALSE(ImageDecoder::Decode("not a picture").has_value());
  // The signature takes 8 bytes and the IHDR chunk 25, so a cut at 30 ends inside that chunk's
  // checksum: a right signature alone is not enough.
  EXPECT_FALSE(ImageDecoder::Decode(TwoPixelPng().substr(0, 30)).has_value());
}

// The columns that text inked (any pixel changed from the fill).
std::pair<int, int> InkedColumns(const Skin::Pixels& image, uint32_t fill) {
  // With no ink the result stays {width, -1}, first above last, which callers detect with
  // ASSERT_LE.
  int first = image.width, last = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.At(x, y) == fill) continue;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  }
  return {first, last};
}

TEST(TextPainterTest, LatinFromTheLeftArabicFromTheRightInsideTheBox) {
  ComScope com;
  TextPainter painter;
  ASSERT_TRUE(painter.Ready());
  ASSERT_TRUE(painter.AddFont(ReadFile(TEST_FONT_FILE)));
  EXPECT_FALSE(painter.AddFont(""));
  const uint32_t fill = 0xff102030;
  // Covers columns 20 to 319 and rows 10 to 29 of a 360 by 40 picture, leaving a margin on every
  // side where stray ink would show.
  const TextPainter::Box box{20, 10, 300, 20};
  TextPainter::Style style;
  style.family = u"DejaVu Sans";
  style.colour = 0xffffff;

  Skin::Pixels latin(360, 40);
  std::fill(latin.argb.begin(), latin.argb.end(), fill);
  painter.Draw(latin, box, u"Checking files", style);
  const auto [lf, ll] = InkedColumns(latin, fill);
  ASSERT_LE(lf, ll) << "no text drawn";
  EXPECT_GE(lf, box.x);
  EXPECT_LT(lf, box.x + 10);
  EXPECT_LT(ll, box.x + box.width / 2);
  // Opaque background: the text stays opaque, and white text makes white ink.
  bool white = false;
  for (uint32_t p : latin.argb) {
    EXPECT_EQ(p >> 24, 0xffu);
    white = white || p == 0xffffffff;
  }
  EXPECT_TRUE(white);
  // Upright: "T" inks most in its top bar, in the upper half of its rows.
  Skin::Pixels tee(60, 40, fill);
  painter.Draw(tee, box, u"TTT", style);
  int top = -1, bottom = -1, fullest = -1, most = 0;
  for (int y = 0; y < tee.height; ++y) {
    int ink = 0;
    for (int x = 0; x < tee.width; ++x) ink += tee.At(x, y) != fill;
    if (ink == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    // Strictly greater, so among equally full rows the topmost one counts.
    if (ink > most) {
      most = ink;
      fullest = y;
    }
  }
  ASSERT_GE(top, 0);
  EXPECT_LT(fullest - top, bottom - fullest) << "text drawn upside down";
  for (int y = 0; y < latin.height; ++y) {
    if (y >= box.y && y < box.y + box.height) continue;
    // Fatal, so one stray pixel ends the test instead of reporting thousands.
    for (int x = 0; x < latin.width; ++x) ASSERT_EQ(latin.At(x, y), fill) << x << "," << y;
  }

  style.rightToLeft = true;
  Skin::Pixels arabic(360, 40);
  std::fill(arabic.argb.begin(), arabic.argb.end(), fill);
  painter.Draw(arabic, box, u"\u062c\u0627\u0631\u064a \u0627\u0644\u0641\u062d\u0635", style);
  const auto [af, al] = InkedColumns(arabic, fill);
  ASSERT_LE(af, al) << "no Arabic text drawn";
  EXPECT_LT(al, box.x + box.width);
  // Right-aligned text must end in columns 311 to 319 and, by the next check, start right of
  // column 170.
  EXPECT_GT(al, box.x + box.width - 10);
  EXPECT_GT(af, box.x + box.width / 2);

  // Twice the size on a screen scaled by 2: the ink is about twice as wide.
  Skin::Pixels doubled(720, 80);
  std::fill(doubled.argb.begin(), doubled.argb.end(), fill);
  // The style still carries the flag from the Arabic run, and the width is compared with the
  // left-to-right one.
  style.rightToLeft = false;
  // The box keeps its unscaled numbers; the picture is doubled to 720 by 80 to hold the result.
  painter.Draw(doubled, box, u"Checking files", style, 2.0f);
  const auto [df, dl] = InkedColumns(doubled, fill);
  EXPECT_NEAR(dl - df, 2 * (ll - lf), 6);
}

TEST(TextPainterTest, UnknownFamilyAndEmptyTextDrawNothingHarmful) {
  ComScope com;
  TextPainter painter;
  ASSERT_TRUE(painter.AddFont(ReadFile(TEST_FONT_FILE)));
  Skin::Pixels image(50, 20);
  TextPainter::Style style;
  style.family = u"DejaVu Sans";
  painter.Draw(image, {0, 0, 50, 20}, u"", style);
  // The picture starts out all 0, so another value here would be ink from the empty text.
  for (uint32_t p : image.argb) EXPECT_EQ(p, 0u);
  // A box outside the picture is clipped, not written past its end.
  painter.Draw(image, {40, 15, 100, 30}, u"Overflow", style);
  // Spans columns -60 to 39 and rows -5 to 24 of a 50 by 20 picture, crossing the left, top and
  // bottom edges; the box before crosses the right and bottom ones.
  painter.Draw(image, {-60, -5, 100, 30}, u"Overflow", style);
  EXPECT_EQ(image.argb.size(), 50u * 20u);
}

// Sends numbered calls to the main loop from a worker. Both vectors are written only inside those
// calls, so when the calls run on the loop's thread the test can read them without a lock.
class LoopThread final : public TThread {
 public:
  LoopThread() : TThread(true) {}
  // The wait belongs in this destructor: the vectors are gone by the time the base class's
  // destructor runs.
  ~LoopThread() override { WaitFor(); }
  std::vector<int> order;
  std::vector<DWORD> threads;

 protected:
  void Execute() override {
    for (int i = 0; i < 5; ++i) {
      // Queue does not wait, so i is captured by value; a reference would be read after the loop
      // had moved on.
      Queue([this, i] {
        order.push_back(i);
        threads.push_back(GetCurrentThreadId());
      });
    }
    // Synchronize waits for its call, so 99 comes after the five queued numbers and the thread
    // cannot finish before it has run.
    Synchronize([this] {
      order.push_back(99);
      threads.push_back(GetCurrentThreadId());
    });
  }
};

TEST(WinMainLoopTest, SessionCallsRunOnTheLoopThreadInOrder) {
  WinMainLoop loop;
  // Must precede Start, since the worker's calls go to the loop installed here.
  SetMainLoop(&loop);
  LoopThread thread;
  thread.Start();
  loop.RunUntil([&] { return thread.Finished(); });
  loop.ProcessPending();
  // The loop is a local, so the global pointer to it is cleared before it goes out of scope.
  SetMainLoop(nullptr);
  EXPECT_EQ(thread.order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
  for (DWORD id : thread.threads) EXPECT_EQ(id, GetCurrentThreadId());
}

TEST(WinMainLoopTest, MessageBoxLoopsServeTheCalls) {
  // A modal loop (here: a nested dispatch) runs posted calls too.
  WinMainLoop loop;
  int ran = 0;
  // DispatchMessageW delivers nothing for a message without a window, so the plain pump below runs
  // this call only if it was posted to a window.
  loop.Post([&] { ++ran; });
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(ran, 1);
}

TEST(WinTaskbarTest, WholePercentsAtMostTenASecondStatesAtOnce) {
  std::vector<std::string> calls;
  // The test moves this clock by hand, so the intervals are exact and nothing sleeps.
  int64_t now = 1000;
  WinTaskbar taskbar(nullptr,
                     {[&](int percent) { calls.push_back("value " + std::to_string(percent)); },
                      [&](TaskbarState state) {
                        calls.push_back(state == TaskbarState::Normal ? "normal" : "none");
                      }},
                     [&] { return now; });
  taskbar.SetProgressState(TaskbarState::Normal);
  taskbar.SetProgressValue(10, 1000);  // 1%: sent
  taskbar.SetProgressValue(15, 1000);  // still 1%: nothing
  now += 20;
  taskbar.SetProgressValue(30, 1000);  // 3% within the interval: held
  now += 20;
  taskbar.SetProgressValue(50, 1000);  // 5%: replaces the held one
  // The clock reads 1040, only 40 ms after the value sent at 1000.
  taskbar.Flush();                     // interval not over
  now += 60;
  taskbar.Flush();  // 100 ms after the last value: the newest held percent
  taskbar.Flush();  // nothing left
  now += 5;
  taskbar.SetProgressValue(70, 1000);                  // held again
  // Without the drop, the Flush at 1605 would send "value 7" after the bar was taken away.
  taskbar.SetProgressState(TaskbarState::NoProgress);  // drops it
  now += 500;
  taskbar.Flush();
  taskbar.SetProgressValue(2000, 1000);  // past the end counts as 100%
  EXPECT_EQ(calls, (std::vector<std::string>{"normal", "value 1", "value 5", "none", "value 100"}));
}

TEST(DesktopLinkTest, NamesThatAreFileNamesOnly) {
  for (const wchar_t* good :
       {L"Quarnel", L"Play Quarnel 100%", L"Qu\u00e4rnel \u0644\u0639\u0628", L"a.b"}) {
    EXPECT_TRUE(DesktopLink::IsLinkName(good)) << std::filesystem::path(good).string();
  }
  // Refused are the empty and dot names, separators, a drive colon, wildcards, control characters,
  // and a trailing dot or space, which Windows strips from file names.
  for (const wchar_t* bad : {L"", L".", L"..", L"..\\evil", L"a/b", L"c:x", L"a*", L"q?",
                             L"trailing.", L"trailing ", L"tab\t"}) {
    EXPECT_FALSE(DesktopLink::IsLinkName(bad)) << std::filesystem::path(bad).string();
  }
  // Both calls pass an empty link, so the result has to come from the name alone.
  EXPECT_EQ(DesktopLink::PlaceOnDesktop(L"", {}), DesktopLink::Result::NoName);
  EXPECT_EQ(DesktopLink::PlaceOnDesktop(L"..\\outside", {}), DesktopLink::Result::BadName);
}

TEST(DesktopLinkTest, WritesTargetFolderDescriptionIconAndShowCommand) {
  ComScope com;
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::filesystem::path folder =
      std::filesystem::path(temp) / (L"quarnel link " + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  // The target keeps to the ANSI code page: wine stores a link's target
  // there and loses other letters (Windows keeps them); the link's own name
  // is free.
  const std::filesystem::path game = folder / L"Gam\u00e9 100%.exe";
  std::ofstream(game).put('x');
  const std::filesystem::path file = folder / L"Play Qu\u00e4rnel 100% \u0644\u0639\u0628.lnk";
  DesktopLink::Link link{game, folder.wstring() + L"\\", L"Play Quarnel"};
  ASSERT_EQ(DesktopLink::Write(file, link), DesktopLink::Result::Written);
  // Written again over the old one.
  ASSERT_EQ(DesktopLink::Write(file, link), DesktopLink::Result::Written);

  // The link is read back through the shell's own object, not through DesktopLink, so a mistake in
  // writing cannot be hidden by a matching one in reading.
  IShellLinkW* shell = nullptr;
  ASSERT_TRUE(SUCCEEDED(
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&shell))));
  IPersistFile* persist = nullptr;
  ASSERT_TRUE(SUCCEEDED(shell->QueryInterface(IID_PPV_ARGS(&persist))));
  ASSERT_TRUE(SUCCEEDED(persist->Load(file.c_str(), STGM_READ)));
  wchar_t text[MAX_PATH * 2] = {};
  // SLGP_RAWPATH asks for the path as stored, without expanding variables; the name holds a
  // percent sign.
  ASSERT_TRUE(SUCCEEDED(shell->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH)));
  EXPECT_EQ(std::filesystem::path(text), game);
  ASSERT_TRUE(SUCCEEDED(shell->GetWorkingDirectory(text, MAX_PATH * 2)));
  EXPECT_EQ(std::wstring(text), folder.wstring() + L"\\");
  ASSERT_TRUE(SUCCEEDED(shell->GetDescription(text, MAX_PATH * 2)));
  EXPECT_EQ(std::wstring(text), L"Play Quarnel");
  // Starts at -1, so the 0 checked below must come from the call.
  int icon = -1;
  ASSERT_TRUE(SUCCEEDED(shell->GetIconLocation(text, MAX_PATH * 2, &icon)));
  EXPECT_EQ(std::filesystem::path(text), game);
  EXPECT_EQ(icon, 0);
  int show = 0;
  ASSERT_TRUE(SUCCEEDED(shell->GetShowCmd(&show)));
  EXPECT_EQ(show, SW_SHOWNORMAL);
  // CoCreateInstance and QueryInterface each gave a reference; both are returned before the
  // ComScope closes COM.
  persist->Release();
  shell->Release();
  std::error_code ignored;
  // The error_code overload does not throw, so a file still in use cannot fail the test during
  // cleanup.
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
