#include "session/SelfUpdate.h"

#include "formats/Hex.h"
#include "platform/AppExit.h"
#include "platform/Digest.h"
#include "platform/MessageBox.h"
#include "platform/SelfProcess.h"
#include "session/Checker.h"
#include "session/DownloaderThread.h"
#include "session/Downloads.h"
#include "session/LanguageTexts.h"
#include "session/LauncherTrial.h"
#include "session/Paths.h"
#include "session/SessionError.h"
#include "session/Transfer.h"
#include "session/Utf8.h"

namespace SelfUpdate {
namespace {
// A path's UTF-8 bytes on every system (a narrow string() is not that everywhere).
std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
}  // namespace

std::string DigestText(const Digest& digest) { return Hex::Lower(digest); }

bool IsUpToDate(const std::filesystem::path& executable, std::string_view hashText) {
  Digest digest{};
  if (!FileMd5(executable, digest)) digest = Digest{};
  std::string lowered(hashText);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (DigestText(digest) == lowered) return true;
  // Characters after the 32 digits do not make the same file another one;
  // counting them would have the launcher replace itself at every start.
  Digest listed{};
  return ManifestReader::DecodeHash(hashText, listed) && listed == digest;
}

bool NamesUpdateScript(const std::filesystem::path& root,
                       const std::filesystem::path& launcherFolder, const Text& path) {
  std::error_code error;
  const std::filesystem::path base = root.empty() ? std::filesystem::current_path(error) : root;
  const std::filesystem::path target = std::filesystem::weakly_canonical(
      std::filesystem::absolute(Paths::Local(base, path), error), error);
  const std::filesystem::path folder =
      std::filesystem::weakly_canonical(std::filesystem::absolute(launcherFolder, error), error);
  if (target.parent_path() != folder) return false;
  std::string name = target.filename().string();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (UpdateScript::Form form : {UpdateScript::Form::Posix, UpdateScript::Form::Batch}) {
    if (name == UpdateScript::ScriptName(form)) return true;
  }
  return false;
}

bool MakeWorkList(const SelfEntry& self, WorkList& list) {
  File entry;
  entry.critical = false;
  entry.once = true;
  entry.path = self.path;
  entry.size = self.size;
  entry.rawSize = self.rawSize;
  entry.sha256 = self.sha256;
  if (!ManifestReader::DecodeHash(self.hashText, entry.hash)) return false;
  list.clear();
  list.push_back(std::move(entry));
  list.push_back(WorkListOps::Sentinel());
  return true;
}

}  // namespace SelfUpdate

TDownloaderThread::SelfUpdateResult TDownloaderThread::SelfUpdateStep(const SelfEntry& self) {
  if (SelfUpdate::IsUpToDate(env_.launcherFolder / env_.launcherName, self.hashText)) {
    return SelfUpdateResult::UpToDate;
  }
  const SelfUpdateResult result = UpdateSelf(self);
  if (result == SelfUpdateResult::Failed) {
    // Nothing of a new launcher is kept: it is fetched whole or not at all.
    decoder_.Abort();
    if (!Terminated()) Failed();
  }
  return result;
}

TDownloaderThread::SelfUpdateResult TDownloaderThread::UpdateSelf(const SelfEntry& self) {
  SetStatus(StatusCode::kDownloading, self.path);
  PublishStatus();

  // The new launcher is written and started from here: its name must stay in
  // the installation folder, and its digest must be known to check it.
  std::string unsafe = self.unsafe;
  if (unsafe.empty() && SelfUpdate::NamesUpdateScript(env_.root, env_.launcherFolder, self.path)) {
    unsafe = "the name of the self-update script, which deletes itself after the update";
  }
  if (unsafe.empty() && !SelfUpdate::MakeWorkList(self, list_)) unsafe = "malformed hash";
  if (!unsafe.empty()) {
    Box(TextCodec::FromUtf8Lossy("\"" + self.pathUtf8 + "\": " + unsafe),
        TextCodec::Ascii("Error in XML file!"));
    return SelfUpdateResult::Failed;
  }
  bytesTotal_ = self.size;

  const std::optional<std::filesystem::path> renamed = LauncherOutputFor(list_.front());
  const std::filesystem::path written =
      renamed ? *renamed : Paths::Local(env_.root, list_.front().path);
  BeginDownloadPhase(renamed);
  decoder_.SetExecutablePath(list_.front().path);
  // The launcher's own entry is asked for with "/" sent as "%2F".
  const std::string url = Downloads::EntryUrl(TextCodec::Utf8(settings_.baseUrl), self.pathUtf8,
                                              Downloads::Slashes::kEncoded);
  const Judged out = RunSharedDownload(url);
  if (Terminated()) return SelfUpdateResult::Failed;
  const bool mismatched = decoder_.Mismatches() > 0;
  // A stream cut short is a failed download too: nothing arrived to install.
  if (out.verdict != Retry::Verdict::Done || (!decoder_.AtSentinel() && !mismatched)) {
    if (settings_.lblStatus != nullptr) settings_.lblStatus->SetTag(StatusCode::kFailed);
    Text text = self.path;
    if (out.facts.outcome != Http::Outcome::Stopped) {
      text += u"\n" + TextCodec::FromUtf8Lossy(Transfer::FailureText(url, out.facts, limits_));
    }
    Box(text, TextCodec::Ascii("Unable to download..."));
    return SelfUpdateResult::Failed;
  }
  // The decoder installs only a matching stream (kHashMismatchText otherwise);
  // the file on disk is checked once more before anything runs it.
  Digest digest{};
  if (mismatched || !FileMd5(written, digest)) return SelfUpdateResult::Failed;
  // A signed release names the new launcher by SHA-256 as well: nothing runs
  // it before that matches too.
  Sha256Digest sha256{};
  if (digest != list_.front().hash ||
      (list_.front().sha256 &&
       (!Digests::FileSha256(written, sha256) || sha256 != *list_.front().sha256))) {
    Box(TextCodec::Ascii(kHashMismatchText), list_.front().path);
    return SelfUpdateResult::Failed;
  }

  // The new launcher proves that it runs on this machine before it replaces
  // this one. One that does not is dropped, and this launcher goes on with the
  // game's files as if it were up to date; the next start tries again.
  std::error_code error;
  const std::filesystem::path workingDirectory = env_.root.empty()
                                                     ? std::filesystem::current_path(error)
                                                     : std::filesystem::absolute(env_.root, error);
  if (const Result<void> tried =
          LauncherTrial::Run(std::filesystem::absolute(written, error), workingDirectory);
      !tried) {
    std::filesystem::remove(written, error);
    Text text = LanguageText(LanguageTexts::kNewLauncherRejected);
    if (const size_t at = text.find(u"%s"); at != Text::npos) {
      text.replace(at, 2, TextCodec::FromUtf8Lossy(tried.message()));
    }
    Box(text, TextCodec::Ascii("Error"));
    list_.clear();
    return SelfUpdateResult::UpToDate;
  }
  return HandOver(renamed.has_value(), written);
}

TDownloaderThread::SelfUpdateResult TDownloaderThread::HandOver(
    bool renamed, const std::filesystem::path& written) {
  UpdateScript::Plan plan;
  plan.pid = SelfProcess::ProcessId();
  plan.launcherName = std::string(ToUtf8(env_.launcherName));
  plan.path = std::string(ToUtf8(list_.front().path));
  std::error_code error;
  plan.renameNew = renamed && std::filesystem::is_regular_file(written, error);
  plan.launcherFolder = SelfUpdate::Utf8Of(std::filesystem::absolute(env_.launcherFolder, error));
  plan.workingDirectory = env_.root.empty()
                              ? SelfProcess::WorkingDirectory()
                              : SelfUpdate::Utf8Of(std::filesystem::absolute(env_.root, error));
  plan.arguments = SelfProcess::Arguments();
  const Result<void> started =
      env_.startUpdateScript ? env_.startUpdateScript(plan) : UpdateScript::WriteAndStart(plan);
  if (!started) {
    Box(TextCodec::FromUtf8Lossy(started.message()), TextCodec::Ascii("Error"));
    return SelfUpdateResult::Failed;
  }

  // The script takes over; the program ends in order, without the closing steps.
  AppExit::Request();
  list_.clear();
  return SelfUpdateResult::Ending;
}
