// The interface languages: string-table blocks of texts with the font they are
// drawn in, and the Start and Full check pictures of each language.
#include <QFontDatabase>
#include <QGuiApplication>

#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "platform/SkinImages.h"
#include "platform/TextIds.h"
#include "session/LanguageTexts.h"
#include "session/Status.h"
#include "skin/qt/SkinHiRes.h"
#include "window/MainForm.h"

namespace {

[[noreturn]] void FontFailure(const char16_t* step) {
  ShowMessage(u"Failure", step, MsgIcon::Error);
  std::_Exit(1);
}

// Adds the font held in RCDATA resource `name` to the program's own fonts.
void LoadFontResource(const Text& name) {
  const ResourceEntry* entry = OwnResources()->Find(ResType::RcData, std::u16string_view(name));
  if (entry == nullptr) FontFailure(u"FindResource");
  if (entry->data.empty()) FontFailure(u"LoadResource");
  const QByteArray bytes(entry->data.data(), static_cast<qsizetype>(entry->data.size()));
  if (QFontDatabase::addApplicationFontFromData(bytes) < 0) FontFailure(u"AddFontMemResourceEx");
}

Text BeforeBar(const Text& entry) {
  const auto bar = entry.find(u'|');
  return bar == Text::npos ? Text() : entry.substr(0, bar);
}

Text AfterBar(const Text& entry) {
  const auto bar = entry.find(u'|');
  return bar == Text::npos ? entry : entry.substr(bar + 1);
}

}  // namespace

void TMainForm::LoadFonts() {
  for (uint32_t base = 0;; base += 100) {
    const Text entry = LoadStr(base);
    if (entry.empty()) break;
    LoadFontResource(BeforeBar(entry));
  }
}

void TMainForm::ApplyLanguage(const Text& argument) {
  const std::vector<Text> texts = LanguageTexts::LoadBlock(static_cast<uint32_t>(FLangBase));
  const Text fontEntry = texts.empty() ? Text() : texts[0];
  FLangStrings.Assign(texts);

  const int32_t tag = lblStatus->Tag();
  if (tag != 0) {
    // The retry line carries numbers; the session keeps the ones it showed.
    const std::vector<int64_t> numbers = tag == StatusCode::kRetrying && Downloader() != nullptr
                                             ? Downloader()->StatusNumbers()
                                             : std::vector<int64_t>();
    lblStatus->SetCaption(StatusTextFor(&FLangStrings, tag, argument, numbers));
  }
  // The second language reads right to left; its texts say so themselves.
  const bool rtl = QString::fromStdU16String(FLangStrings.Get(1)).isRightToLeft();
  const QString face = QString::fromStdU16String(AfterBar(fontEntry));
  for (TLabel* label : {lblStatus.data(), downloadStatus.data(), speedStatus.data()}) {
    QFont f = label->font();
    f.setFamily(face);
    label->setFont(f);
    label->SetRightToLeft(rtl);
    label->Flush();
  }

  // Written into the state pictures directly: the frame lists stay as they are.
  auto pictures = [&](TImgBtn* button, int32_t disabled, int32_t normal, int32_t hover) {
    QImage image;
    SkinHiRes::GetImage(FPack, disabled, image);
    button->DisPict() = image;
    if (!button->Enabled()) button->SetPicture(image);
    SkinHiRes::GetImage(FPack, normal, image);
    button->UpPict() = image;
    button->DownPict() = image;
    if (button->Enabled()) button->SetPicture(image);
    SkinHiRes::GetImage(FPack, hover, image);
    button->OverPict() = image;
  };
  pictures(FullCheckBtn, SkinImages::FullCheckDisabled(FLangBase),
           SkinImages::FullCheckNormal(FLangBase), SkinImages::FullCheckHover(FLangBase));
  pictures(StartBtn, SkinImages::StartDisabled(FLangBase), SkinImages::StartNormal(FLangBase),
           SkinImages::StartHover(FLangBase));

  // What a screen reader says for the buttons whose words are in their pictures.
  auto name = [&](QWidget* w, TextIds::Entry entry) {
    Text t = LoadStr(static_cast<uint32_t>(FLangBase) + entry.id);
    if (t.empty()) t = entry.fallback;
    w->setAccessibleName(QString::fromStdU16String(t));
  };
  name(StartBtn, TextIds::kStartButton);
  name(FullCheckBtn, TextIds::kFullCheckButton);
  name(CloseBtn, TextIds::kCloseButton);
  name(MinBtn, TextIds::kMinimiseButton);
  name(WebsiteBtn, TextIds::kWebsiteButton);
}

void TMainForm::LanguageButtonClick(TImgBtn* button) {
  const int base = button->property("Tag").toInt();
  if (base == FLangBase) return;
  // Recover the path the status caption was rendered with.
  Text argument;
  const int32_t tag = lblStatus->Tag();
  if (tag < 0) {
    const Text templ = FLangStrings.Get(-tag);
    const Text caption = lblStatus->Caption();
    const auto mark = templ.find(u"%s");
    const size_t from = mark != Text::npos ? mark : templ.size();
    if (from <= caption.size()) argument = caption.substr(from);
    // A template with text after "%s" leaves that text behind the path.
    if (mark != Text::npos) {
      const Text tail = templ.substr(mark + 2);
      if (!tail.empty() && argument.size() >= tail.size() &&
          argument.compare(argument.size() - tail.size(), tail.size(), tail) == 0) {
        argument.resize(argument.size() - tail.size());
      }
    }
  }
  FLangBase = base;
  ApplyLanguage(argument);
}

void TMainForm::engBtnClick() { LanguageButtonClick(engBtn); }
void TMainForm::secondlangBtnClick() { LanguageButtonClick(secondlangBtn); }
