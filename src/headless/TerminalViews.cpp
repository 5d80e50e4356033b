#include "headless/TerminalViews.h"

#include "platform/Console.h"
#include "session/Status.h"

TerminalDisplay::TerminalDisplay(std::FILE* out, bool interactive)
    : out_(out), interactive_(interactive) {
  download.SetVisible(false);
  speed.SetVisible(false);
}

size_t TerminalDisplay::Width() const {
  const std::optional<size_t> columns = Console::Columns(out_);
  if (columns && *columns > 10) return *columns - 1;
  return 79;
}

std::string TerminalDisplay::Line(const Text& status, const Text& download, const Text& speed,
                                  int64_t position, int64_t max, size_t width) {
  // The status carries file names from the manifest: no control character of
  // theirs reaches the terminal.
  auto plain = [](const Text& t) { return TextCodec::Utf8(TextCodec::WithoutControls(t, false)); };
  std::string line = plain(status);
  if (!download.empty()) line += (line.empty() ? "" : "  ") + plain(download);
  if (!speed.empty()) line += "  " + plain(speed);
  constexpr int kBarCells = 20;
  int filled = 0;
  if (max > 0 && position > 0) {
    filled = position >= max ? kBarCells
                             : static_cast<int>(static_cast<double>(position) * kBarCells /
                                                static_cast<double>(max));
  }
  line += "  [" + std::string(static_cast<size_t>(filled), '#') +
          std::string(static_cast<size_t>(kBarCells - filled), '.') + "]";
  // Cut at a character boundary so a narrow terminal never wraps the line.
  size_t columns = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++columns > width) return line.substr(0, i);
  }
  return line;
}

void TerminalDisplay::ClearLine() {
  if (interactive_ && !drawn_.empty()) {
    std::fputs("\r\x1b[K", out_);
    drawn_.clear();
  }
}

void TerminalDisplay::Refresh(bool final) {
  std::lock_guard lock(outputMutex_);
  const auto now = std::chrono::steady_clock::now();
  // Called for every publication: the common case (nothing to draw yet)
  // returns before any text is copied. A terminal is redrawn at most ten
  // times a second; other output gets a line per status and progress at
  // most once a second.
  if (!final) {
    const auto sinceDraw = now - lastDraw_;
    if (interactive_ && sinceDraw < std::chrono::milliseconds(100)) return;
    if (!interactive_ && sinceDraw < std::chrono::seconds(1) && status.CaptionIs(lastStatus_)) {
      return;
    }
  }
  Text downloadText = download.Visible() ? download.Caption() : Text();
  if (status.Tag() == StatusCode::kDownloading && !downloadText.empty()) {
    timeLeft_.Sample(std::chrono::duration<double>(now.time_since_epoch()).count(),
                     totalBar.Position(), totalBar.Max());
    if (const auto left = timeLeft_.Seconds()) {
      downloadText += u", " + TimeLeftText(strings, *left);
    }
  } else {
    timeLeft_.Reset();
  }
  const Text speedText = speed.Visible() ? speed.Caption() : Text();
  if (interactive_) {
    const std::string line = Line(status.Caption(), downloadText, speedText, totalBar.Position(),
                                  totalBar.Max(), Width());
    if (line != drawn_) {
      std::fputs("\r\x1b[K", out_);
      std::fputs(line.c_str(), out_);
      drawn_ = line;
    }
    if (final) {
      std::fputs("\n", out_);
      drawn_.clear();
    }
    std::fflush(out_);
    lastDraw_ = now;
    return;
  }
  // Not a terminal: a line when the status changes, progress at most once a second.
  const bool statusChanged = status.Caption() != lastStatus_;
  const bool progressChanged =
      downloadText != lastDownload_ && (now - lastDraw_ >= std::chrono::seconds(1) || final);
  if (!statusChanged && !progressChanged) return;
  if (status.Caption().empty() && downloadText.empty()) {
    lastStatus_ = status.Caption();
    return;
  }
  const std::string line =
      Line(status.Caption(), downloadText, speedText, totalBar.Position(), totalBar.Max(), 200);
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
  lastStatus_ = status.Caption();
  lastDownload_ = downloadText;
  lastDraw_ = now;
}

void TerminalDisplay::LinePresenter::Show(const Text& text, const Text& caption, MsgIcon icon) {
  std::lock_guard lock(display_.outputMutex_);
  display_.ClearLine();
  std::fflush(display_.out_);
  StderrPresenter().Show(text, caption, icon);
}
