#pragma once
// What a session is started with: the settings and views the window or the
// terminal hands it (one builder for both), and where it works.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/Result.h"
#include "platform/Views.h"
#include "session/ReleaseSignature.h"
#include "session/Retry.h"
#include "session/Transfer.h"
#include "session/UpdateScript.h"

class HttpClient;
struct Settings;

// What the window hands a session; the session copies it.
struct DownloadSettings {
  Text baseUrl;
  Text gamePath;
  bool backup = false;
  bool forceFullCheck = false;
  LabelView* lblStatus = nullptr;
  LabelView* downloadStatus = nullptr;
  LabelView* speedStatus = nullptr;
  ProgressBarView* file_progress = nullptr;
  ProgressBarView* total_progress = nullptr;
  ButtonView* StartBtn = nullptr;
  ButtonView* FullCheckBtn = nullptr;
  LanguageStrings* languageStrings = nullptr;
  bool skipPeerVerification = false;
  bool skipHostVerification = false;
  // With keys, only a manifest signed by one of them is acted on.
  TrustedKeys trustedKeys;
  // Compressed bytes a second the transfers may receive; 0: no cap (--max-speed).
  int64_t maxSpeed = 0;
  // Further servers with the same release (UTF-8, each ending in "/"), tried
  // in order after baseUrl fails a file.
  std::vector<std::string> mirrors;
};

// The controls a session shows its progress on; any may be absent.
struct SessionViews {
  LabelView* status = nullptr;
  LabelView* download = nullptr;
  LabelView* speed = nullptr;
  ProgressBarView* file = nullptr;
  ProgressBarView* total = nullptr;
  ButtonView* start = nullptr;
  ButtonView* fullCheck = nullptr;
  LanguageStrings* strings = nullptr;
};

// The box shown for a base address the session cannot work with.
inline constexpr const char* kBadAddressText =
    "Address is not ending with \"/\"! (Did you use Packsmith?)";
// A session's settings from the launcher's own (the keys it trusts
// included). A base address that is empty or does not end in "/" fails
// with kBadAddressText: the caller shows it and the launcher ends (code 1).
Result<DownloadSettings> MakeDownloadSettings(const Settings& settings, bool backup,
                                              bool forceFullCheck, int64_t maxSpeed,
                                              const SessionViews& views);
// Whether a session can work with this base address.
bool UsableBaseUrl(const Text& baseUrl);

// Where a session works. Empty fields mean the running process's own: the
// working directory (the installation folder), the executable's folder and
// file name, the steady clock, one checker per logical processor.
struct SessionEnvironment {
  std::filesystem::path root;
  std::filesystem::path launcherFolder;
  Text launcherName;
  std::optional<SessionClock> clock;
  int checkerThreads = 0;
  // Writes and starts the self-update script; returns an error text or empty.
  // Empty: the real one (UpdateScript::WriteAndStart). Tests record instead.
  std::function<Result<void>(const UpdateScript::Plan&)> startUpdateScript;
  // Tries the downloaded launcher before it may replace this one (see
  // LauncherTrial); the error says why it failed. Empty: the real trial run.
  // Tests whose new launcher is no program pass it here.
  std::function<Result<void>(const std::filesystem::path&)> tryNewLauncher;
  // Time-outs and the waits between tries; empty: the defaults, or what the
  // environment sets (QUARNEL_CONNECT_TIMEOUT, QUARNEL_STALL_TIMEOUT,
  // QUARNEL_RETRY_DELAYS).
  std::optional<Transfer::Limits> limits;
  std::optional<Retry::Schedule> retrySchedule;
  // The transfers; nullptr: the system's (SystemHttp). Must outlive the session.
  HttpClient* http = nullptr;
};
