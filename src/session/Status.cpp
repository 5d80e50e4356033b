#include "session/Status.h"

#include <utility>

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
      TaskbarView* bar = t.taskbar != nullptr ? t.taskbar->load() : nullptr;
      if (bar != nullptr)
        bar->SetProgressValue(t.totalProgress->Position(), t.totalProgress->Max());
    }
    s.totalPositionChanged = false;
  }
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

Text BuiltInText(int32_t id) {
  switch (id) {
    case StringId::kNoSpace:
      return u"Not enough free disk space: %s more needed";
    default:
      return {};
  }
}

Text LanguageText(const LanguageStrings* strings, int32_t id) {
  Text text = strings != nullptr ? strings->Get(id) : Text();
  return text.empty() ? BuiltInText(id) : text;
}

Text RenderStatusText(const Text& templ, const Text& arg) {
  const size_t at = templ.find(u"%s");
  if (at == Text::npos) return templ + arg;
  Text out = templ;
  out.replace(at, 2, arg);
  return out;
}
