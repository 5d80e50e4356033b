/*
 * Carries display changes from a session to its controls and builds the texts they show. Setters
 * store a value and raise its flag; ApplyStatus passes on the flagged values and lowers the flags,
 * so untouched controls are left alone. StatusTextFor looks up a template by code, falling back to
 * a built-in text, and fills in a path or numbers.
 */
#include "session/Status.h"

#include <string>
#include <utility>

// Like the other setters, it raises the flag even when the value is unchanged, and a second call
// before the next ApplyStatus replaces the first value. Returning the record lets calls be
// chained.
StatusRecord& StatusRecord::SetFilePosition(int64_t v) {
  filePosition = v;
  filePositionChanged = true;
  return *this;
}
StatusRecord& StatusRecord::SetFileMax(int64_t v) {
  fileMax = v;
  fileMaxChanged = true;
  return *this;
}
StatusRecord& StatusRecord::SetTotalPosition(int64_t v) {
  totalPosition = v;
  totalPositionChanged = true;
  return *this;
}
StatusRecord& StatusRecord::SetTotalMax(int64_t v) {
  totalMax = v;
  totalMaxChanged = true;
  return *this;
}
StatusRecord& StatusRecord::SetStatusText(Text v) {
  statusText = std::move(v);
  statusTextChanged = true;
  return *this;
}
StatusRecord& StatusRecord::SetDownloadText(Text v) {
  downloadText = std::move(v);
  downloadTextChanged = true;
  return *this;
}
StatusRecord& StatusRecord::SetSpeedText(Text v) {
  speedText = std::move(v);
  speedTextChanged = true;
  return *this;
}

// A flag is cleared even when its control is absent, so nothing stays pending for a control that
// is not there.
void ApplyStatus(StatusRecord& s, const StatusTargets& t) {
  if (s.filePositionChanged) {
    if (t.fileProgress != nullptr) t.fileProgress->SetPosition(s.filePosition);
    s.filePositionChanged = false;
  }
  if (s.fileMaxChanged) {
    if (t.fileProgress != nullptr) t.fileProgress->SetMax(s.fileMax);
    s.fileMaxChanged = false;
  }
  if (s.totalPositionChanged) {
    if (t.totalProgress != nullptr) {
      t.totalProgress->SetPosition(s.totalPosition);
      // Loaded once, so the null test and the call below use the same pointer.
      TaskbarView* bar = t.taskbar != nullptr ? t.taskbar->load() : nullptr;
      if (bar != nullptr)
        bar->SetProgressValue(t.totalProgress->Position(), t.totalProgress->Max());
    }
    s.totalPositionChanged = false;
  }
  // A new maximum alone does not reach the taskbar; it arrives there with the next change of the
  // total position.
  if (s.totalMaxChanged) {
    if (t.totalProgress != nullptr) t.totalProgress->SetMax(s.totalMax);
    s.totalMaxChanged = false;
  }
  if (s.statusTextChanged) {
    if (t.lblStatus != nullptr) t.lblStatus->SetCaption(s.statusText);
    s.statusTextChanged = false;
  }
  if (s.downloadTextChanged) {
    if (t.downloadStatus != nullptr) t.downloadStatus->SetCaption(s.downloadText);
    s.downloadTextChanged = false;
  }
  if (s.speedTextChanged) {
    if (t.speedStatus != nullptr) t.speedStatus->SetCaption(s.speedText);
    s.speedTextChanged = false;
  }
}

Text RenderStatusText(const Text& templ, const Text& arg) {
  const size_t at = templ.find(u"%s");
  if (at == Text::npos) return templ + arg;
  Text out = templ;
  out.replace(at, 2, arg);
  return out;
}

// Inserted digits are not scanned again. With the single number 5, "%1 of %3" becomes "5 of %3",
// and "%12" becomes "52" because a mark has just one digit.
Text RenderNumbers(const Text& templ, const std::vector<int64_t>& numbers) {
  Text out;
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == u'%' && i + 1 < templ.size() && templ[i + 1] >= u'1' && templ[i + 1] <= u'9') {
      const size_t n = static_cast<size_t>(templ[i + 1] - u'1');
      if (n < numbers.size()) {
        out += TextCodec::Ascii(std::to_string(numbers[n]));
        // Steps over the digit; the loop's own increment steps over the percent sign.
        ++i;
        continue;
      }
    }
    out += templ[i];
  }
  return out;
}

Text StatusTextFor(const LanguageStrings* strings, int32_t code, const Text& path,
                   const std::vector<int64_t>& numbers) {
  // The sign only selects the way of rendering: code -26 uses string 26 with the path, code 11
  // uses string 11 with the numbers.
  const Text templ = StringId::Get(strings, code < 0 ? -code : code);
  if (code < 0) return RenderStatusText(templ, path);
  return numbers.empty() ? templ : RenderNumbers(templ, numbers);
}

namespace StringId {

Text BuiltIn(int id) {
  switch (id) {
    case kRetrying:
      return u"Connection lost, retrying in %1 s (%2 of %3)";
    case kSecondsLeft:
      return u"%1 s left";
    case kMinutesLeft:
      return u"%1 min left";
    case kHoursLeft:
      return u"%1 h %2 min left";
    case kNoSpace:
      return u"Not enough free disk space: %s more needed";
    case kUsingServer:
      return u"Downloading from %s";
    default:
      return Text();
  }
}

// An empty entry is treated like a missing one. Ids without a built-in text then come back empty,
// so callers must accept an empty result.
Text Get(const LanguageStrings* strings, int id) {
  Text text = strings != nullptr ? strings->Get(id) : Text();
  return text.empty() ? BuiltIn(id) : text;
}

}  // namespace StringId
