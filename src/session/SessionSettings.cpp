/*
 * Gathers the launcher's stored settings, the caller's switches and the controls it offers into
 * the one record a session starts from. The base address is tested first, so a bad one fails
 * before anything is filled in.
 */
#include "session/SessionSettings.h"

#include "session/Mirrors.h"
#include "session/Settings.h"

// The empty test must come first: back() on an empty text is undefined.
bool UsableBaseUrl(const Text& baseUrl) { return !baseUrl.empty() && baseUrl.back() == u'/'; }

Result<DownloadSettings> MakeDownloadSettings(const Settings& settings, bool backup,
                                              bool forceFullCheck, int64_t maxSpeed,
                                              const SessionViews& views) {
  if (!UsableBaseUrl(settings.baseUrl)) return Fail(kBadAddressText);
  // The two skip-verification flags are not set here, so they keep their default of false.
  DownloadSettings s;
  s.baseUrl = settings.baseUrl;
  s.gamePath = settings.gamePath;
  s.backup = backup;
  s.forceFullCheck = forceFullCheck;
  s.maxSpeed = maxSpeed;
  s.lblStatus = views.status;
  s.downloadStatus = views.download;
  s.speedStatus = views.speed;
  s.file_progress = views.file;
  s.total_progress = views.total;
  s.StartBtn = views.start;
  s.FullCheckBtn = views.fullCheck;
  s.languageStrings = views.strings;
  s.trustedKeys = ReleaseSignature::OwnTrustedKeys();
  s.mirrors = Mirrors::Own();
  return s;
}
