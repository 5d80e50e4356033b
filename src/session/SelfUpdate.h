#pragma once
// The launcher's own update: the check of the running executable against the
// manifest's "self" entry, and the pieces UpdateSelf is made of.
#include <filesystem>
#include <string>
#include <string_view>

#include "session/Manifest.h"
#include "session/SessionSettings.h"
#include "session/SessionView.h"
#include "session/UpdateScript.h"
#include "session/WorkList.h"

class DownloadStage;
class ServerList;

namespace SelfUpdate {

// The 16 bytes as 32 lower-case hexadecimal digits.
std::string DigestText(const Digest& digest);

// True when the executable's MD5 equals the manifest's hash, compared as
// lower-case texts; a hash whose first 32 digits match with more characters
// behind counts as equal too. An unreadable executable counts as the zero
// digest (after FileMd5's box).
bool IsUpToDate(const std::filesystem::path& executable, std::string_view hashText);

// True when the self entry's path, resolved against root, names the
// self-update script in the launcher folder (either form, any ASCII case): the
// script deletes itself, so the new launcher would be deleted with it.
bool NamesUpdateScript(const std::filesystem::path& root,
                       const std::filesystem::path& launcherFolder, const Text& path);

// The two-entry work list: the launcher's entry (once, not critical) and the
// sentinel. False when the hash cannot be decoded.
bool MakeWorkList(const SelfEntry& self, WorkList& list);

}  // namespace SelfUpdate

// The self-update stage: when the running launcher differs from the manifest's
// "self" entry, the new one is fetched through the download stage, checked by
// its digests and handed to the update script, which replaces the launcher
// and starts it once this one has ended.
class SelfUpdateStage {
 public:
  enum class Outcome {
    kUpToDate,  // the running launcher is the listed one: the session goes on
    kEnding,    // the script took over; the program ends without the closing steps
    kFailed,    // a box said why (the failure line shown unless the player closed)
  };

  SelfUpdateStage(SessionView& view, DownloadStage& download, const ServerList& servers,
                  const SessionEnvironment& environment, const Transfer::Limits& limits);
  Outcome Run(const SelfEntry& self);

 private:
  Outcome Update(const SelfEntry& self);
  // Writes and starts the script that puts the new launcher (written, renamed
  // from its ".new" name when renamed) in place and starts it.
  Outcome HandOver(bool renamed, const std::filesystem::path& written);

  SessionView& view_;
  DownloadStage& download_;
  const ServerList& servers_;
  const SessionEnvironment& env_;
  const Transfer::Limits& limits_;
};
