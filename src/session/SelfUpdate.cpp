#include "session/SelfUpdate.h"

#include "formats/Hex.h"
#include "platform/AppExit.h"
#include "platform/Digest.h"
#include "platform/MessageBox.h"
#include "platform/SelfProcess.h"
#include "session/Checker.h"
#include "session/DownloadStage.h"
#include "session/Downloads.h"
#include "session/LanguageTexts.h"
#include "session/LauncherTrial.h"
#include "session/Paths.h"
#include "session/ServerList.h"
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

SelfUpdateStage::SelfUpdateStage(SessionView& view, DownloadStage& download,
                                 const ServerList& servers, const SessionEnvironment& environment,
                                 const Transfer::Limits& limits)
    : view_(view), download_(download), servers_(servers), env_(environment), limits_(limits) {}

SelfUpdateStage::Outcome SelfUpdateStage::Run(const SelfEntry& self) {
  if (SelfUpdate::IsUpToDate(env_.launcherFolder / env_.launcherName, self.hashText)) {
    return Outcome::kUpToDate;
  }
  const Outcome result = Update(self);
  if (result == Outcome::kFailed) {
    // Nothing of a new launcher is kept: it is fetched whole or not at all.
    download_.Abort();
    if (!view_.Stopping()) view_.Failed();
  }
  return result;
}

SelfUpdateStage::Outcome SelfUpdateStage::Update(const SelfEntry& self) {
  view_.SetStatus(StatusCode::kDownloading, self.path);
  view_.PublishStatus();

  // The new launcher is written and started from here: its name must stay in
  // the installation folder, and its digest must be known to check it.
  std::string unsafe = self.unsafe;
  if (unsafe.empty() && SelfUpdate::NamesUpdateScript(env_.root, env_.launcherFolder, self.path)) {
    unsafe = "the name of the self-update script, which deletes itself after the update";
  }
  if (unsafe.empty() && !SelfUpdate::MakeWorkList(self, download_.List()))
    unsafe = "malformed hash";
  if (!unsafe.empty()) {
    view_.Show(TextCodec::FromUtf8Lossy("\"" + self.pathUtf8 + "\": " + unsafe),
               TextCodec::Ascii("Error in XML file!"), MsgIcon::Error);
    return Outcome::kFailed;
  }
  download_.SetBytesTotal(self.size);

  const std::optional<std::filesystem::path> renamed =
      download_.LauncherOutputFor(download_.List().front());
  const std::filesystem::path written =
      renamed ? *renamed : Paths::Local(env_.root, download_.List().front().path);
  download_.BeginPhase(renamed);
  download_.Decoder().SetExecutablePath(download_.List().front().path);
  // The launcher's own entry is asked for with "/" sent as "%2F".
  const auto addressAt = [&self](const std::string& server) {
    return Downloads::EntryUrl(server, self.pathUtf8, Downloads::Slashes::kEncoded);
  };
  const DownloadStage::Judged out = download_.RunSharedDownload(addressAt);
  if (view_.Stopping()) return Outcome::kFailed;
  // The server asked last, which a failure's text names.
  const std::string url = addressAt(servers_.Current());
  const bool mismatched = download_.Decoder().Mismatches() > 0;
  // A stream cut short is a failed download too: nothing arrived to install.
  if (out.verdict != Retry::Verdict::Done || (!download_.Decoder().AtSentinel() && !mismatched)) {
    view_.MarkFailed();
    Text text = self.path;
    if (out.facts.outcome != Http::Outcome::Stopped) {
      text += u"\n" + TextCodec::FromUtf8Lossy(Transfer::FailureText(url, out.facts, limits_));
    }
    view_.Show(text, TextCodec::Ascii("Unable to download..."), MsgIcon::Error);
    return Outcome::kFailed;
  }
  // The decoder installs only a matching stream (kHashMismatchText otherwise);
  // the file on disk is checked once more before anything runs it.
  Digest digest{};
  if (mismatched || !FileMd5(written, digest)) return Outcome::kFailed;
  // A signed release names the new launcher by SHA-256 as well: nothing runs
  // it before that matches too.
  Sha256Digest sha256{};
  if (digest != download_.List().front().hash ||
      (download_.List().front().sha256 &&
       (!Digests::FileSha256(written, sha256) || sha256 != *download_.List().front().sha256))) {
    view_.Show(TextCodec::Ascii(kHashMismatchText), download_.List().front().path, MsgIcon::Error);
    return Outcome::kFailed;
  }

  // The new launcher proves that it runs on this machine before it replaces
  // this one. One that does not is dropped, and this launcher goes on with the
  // game's files as if it were up to date; the next start tries again.
  std::error_code error;
  const std::filesystem::path workingDirectory = env_.root.empty()
                                                     ? std::filesystem::current_path(error)
                                                     : std::filesystem::absolute(env_.root, error);
  const std::filesystem::path candidate = std::filesystem::absolute(written, error);
  if (const Result<void> tried = env_.tryNewLauncher
                                     ? env_.tryNewLauncher(candidate)
                                     : LauncherTrial::Run(candidate, workingDirectory);
      !tried) {
    std::filesystem::remove(written, error);
    Text text = view_.LanguageText(LanguageTexts::kNewLauncherRejected);
    if (const size_t at = text.find(u"%s"); at != Text::npos) {
      text.replace(at, 2, TextCodec::FromUtf8Lossy(tried.message()));
    }
    view_.Show(text, TextCodec::Ascii("Error"), MsgIcon::Error);
    download_.List().clear();
    return Outcome::kUpToDate;
  }
  return HandOver(renamed.has_value(), written);
}

SelfUpdateStage::Outcome SelfUpdateStage::HandOver(bool renamed,
                                                   const std::filesystem::path& written) {
  UpdateScript::Plan plan;
  plan.pid = SelfProcess::ProcessId();
  plan.launcherName = std::string(ToUtf8(env_.launcherName));
  plan.path = std::string(ToUtf8(download_.List().front().path));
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
    view_.Show(TextCodec::FromUtf8Lossy(started.message()), TextCodec::Ascii("Error"),
               MsgIcon::Error);
    return Outcome::kFailed;
  }

  // The script takes over; the program ends in order, without the closing steps.
  AppExit::Request();
  download_.List().clear();
  return Outcome::kEnding;
}
