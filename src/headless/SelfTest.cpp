/*
 * Runs a series of checks in order: the executable's resources, the settings, the language texts,
 * the system's digests, then the front end's own check if one was given. Each returns an empty
 * Result on success or a message on failure, and the first failure ends the run with exit code 1.
 * The passing line reaches stdout only after the whole series has succeeded; failures go to
 * stderr.
 */
#include "headless/SelfTest.h"

#include <cstdio>
#include <string>

#include "formats/Hex.h"
#include "platform/Digest.h"
#include "platform/PngPackFormat.h"
#include "platform/Resources.h"
#include "platform/Text.h"
#include "session/LanguageTexts.h"
#include "session/LauncherTrial.h"
#include "session/SessionSettings.h"
#include "session/Settings.h"

namespace {

Result<void> ResourcesReadable() {
  const std::shared_ptr<const ResourceArchive> archive = OwnResources();
  switch (archive->state()) {
    case ResourceArchive::State::Ok:
      return {};
    case ResourceArchive::State::Absent:
      return Fail("the executable carries no resources");
    // Both states leave the switch for the shared message below, which adds the archive's own
    // error text.
    case ResourceArchive::State::Damaged:
    case ResourceArchive::State::Unreadable:
      break;
  }
  return Fail("the executable's resources cannot be read: " + archive->error());
}

// The same settings and data.dat the session would start from; LoadSettings
// has printed why when they cannot be used.
Result<void> SettingsUsable() {
  const std::optional<LauncherSettings> loaded = LoadSettings();
  if (!loaded) return Fail("the settings cannot be loaded");
  if (!UsableBaseUrl(loaded->settings.baseUrl))
    return Fail("the settings' server address does not end in \"/\"");
  return {};
}

// Both language blocks: their first ten texts and the font each names.
Result<void> LanguagesComplete() {
  const std::shared_ptr<const ResourceArchive> archive = OwnResources();
  // Each block keeps its font at the base id and its texts right after it: base 100 reads the font
  // from 100 and the texts from 101 to 110.
  for (uint32_t base : {0u, 100u}) {
    for (uint32_t index = 1; index <= 10; ++index) {
      if (LoadStr(base + index).empty())
        return Fail("the string table lacks text " + std::to_string(base + index));
    }
    const Text font = LoadStr(base);
    // The resource name is what stands before the first '|'; without one, find returns npos and
    // the whole text is the name.
    const Text resource = font.substr(0, font.find(u'|'));
    const ResourceEntry* entry =
        resource.empty() ? nullptr : archive->Find(ResType::RcData, resource);
    if (entry == nullptr || entry->data.empty())
      return Fail("the font of language block " + std::to_string(base) + " is missing");
  }
  return {};
}

// The system's digests (OpenSSL here, BCrypt on Windows) answer as they must.
Result<void> DigestsWork() {
  DigestContext md5(DigestKind::Md5);
  uint8_t out[16];
  // The chain stops at the first call that fails, so out is read only once Final has filled it.
  if (!md5.Init() || !md5.Update("abc", 3) || !md5.Final(out) ||
      Hex::Lower(std::span<const uint8_t>(out)) != "900150983cd24fb0d6963f7d28e17f72") {
    return Fail("the system's MD5 does not work");
  }
  Sha256Digest sha{};
  if (!Digests::Sha256Of("abc", sha) ||
      Hex::Lower(std::span<const uint8_t>(sha)) !=
          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") {
    return Fail("the system's SHA-256 does not work");
  }
  return {};
}

}  // namespace

Result<void> SelfTestImagePack() {
  const ResourceEntry* entry = OwnResources()->Find(ResType::RcData, 1);
  if (entry == nullptr) return Fail("the image pack is missing");
  const auto* bytes = reinterpret_cast<const uint8_t*>(entry->data.data());
  const PngPackFormat::ParsedPack pack = PngPackFormat::Parse({bytes, entry->data.size()});
  if (pack.status != PngPackFormat::PackStatus::Ok)
    return Fail(std::string("the image pack is damaged: ") + PngPackFormat::Describe(pack.status));
  return {};
}

int RunSelfTest(std::string_view version, const FrontEndCheck& frontEnd) {
  using Check = Result<void> (*)();
  // Resources first: every later check reads them.
  for (Check check : {&ResourcesReadable, &SettingsUsable, &LanguagesComplete, &DigestsWork}) {
    if (const Result<void> passed = check(); !passed) {
      std::fprintf(stderr, "self-test failed: %s\n", passed.message().c_str());
      return 1;
    }
  }
  // An empty std::function tests false here; calling it would throw.
  if (frontEnd) {
    if (const Result<void> passed = frontEnd(); !passed) {
      std::fprintf(stderr, "self-test failed: %s\n", passed.message().c_str());
      return 1;
    }
  }
  // A string_view need not end in a null character, so both lengths are passed as precisions.
  std::printf("%.*s%.*s\n", static_cast<int>(LauncherTrial::kPassedLine.size()),
              LauncherTrial::kPassedLine.data(), static_cast<int>(version.size()), version.data());
  // Stdout is usually block-buffered when it is a pipe, so the line is pushed out before
  // returning.
  std::fflush(stdout);
  return 0;
}
