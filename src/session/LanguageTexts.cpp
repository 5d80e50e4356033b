/*
 * Builds the list of texts for one language block, reading each from the string table at base plus
 * index and falling back to a built-in text where a later one comes back empty. Base 100 selects
 * the Arabic wording; texts without one here come from StringId, which is not told the base.
 */
#include "session/LanguageTexts.h"

#include "platform/Resources.h"

namespace LanguageTexts {

namespace {
constexpr int kOriginal = 10;
}  // namespace

Text BuiltIn(uint32_t base, int index) {
  const bool second = base == 100;
  switch (index) {
    case kNotSigned:
      return second ? u"قائمة التحديثات غير موقعة من ناشر هذه اللعبة"
                    : u"The update list is not signed by this game's publisher";
    case StringId::kNoSpace:
      return second ? u"لا توجد مساحة كافية على القرص: يلزم %s إضافية" : StringId::BuiltIn(index);
    case kOlderRelease:
      return second ? u"هذا التحديث أقدم من اللعبة المثبتة"
                    : u"This update is older than the installed game";
    case kNoTimestamp:
      return second ? u"قائمة التحديثات لا تحمل طابعًا زمنيًا صالحًا للإصدار"
                    : u"The update list has no valid release timestamp";
    case StringId::kUsingServer:
      return second ? u"التنزيل من %s" : StringId::BuiltIn(index);
    case kNewLauncherRejected:
      return second ? u"لم يُثبَّت تحديث المشغّل لأنه لا يعمل على هذا الجهاز (%s). سيُحدّث المشغّل "
                      u"الحالي ملفات اللعبة، وستُعاد محاولة التحديث عند التشغيل التالي."
                    : u"The launcher update was not installed because it does not run on this "
                      u"computer (%s). The current launcher updates the game files; the update "
                      u"is tried again at the next start.";
    default:
      return StringId::BuiltIn(index);
  }
}

std::vector<Text> LoadBlock(uint32_t base) {
  std::vector<Text> texts;
  for (int index = 0; index <= kLast; ++index) {
    Text text = LoadStr(base + static_cast<uint32_t>(index));
    // Up to index 10 an empty text stays empty, and it is still added, so a text's position in the
    // vector is its index. With base 100, an empty string 117 becomes the Arabic text for index
    // 17.
    if (text.empty() && index > kOriginal) text = BuiltIn(base, index);
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace LanguageTexts
