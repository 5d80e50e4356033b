#pragma once
// What one update session came to: the window shows it through the status
// line the session left; the terminal mode turns it into its exit code.
enum class SessionOutcome {
  UpToDate,    // nothing had to be downloaded
  Installed,   // what was missing or wrong was downloaded and installed
  Failed,      // a transfer, a file or the disk failed; a box said which
  Refused,     // the update list was not signed as the launcher requires, or older
  Restarting,  // the new launcher was started to replace this one
  Cancelled,   // the player closed the window before the session ended
  Aborted,     // the session ended through its error handler (a box said why)
};

// The terminal mode's exit code: 0 when the game is ready to play (or the
// new launcher takes over, or the player stopped it), 1 otherwise.
constexpr int ExitCodeOf(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::UpToDate:
    case SessionOutcome::Installed:
    case SessionOutcome::Restarting:
    case SessionOutcome::Cancelled:
      return 0;
    case SessionOutcome::Failed:
    case SessionOutcome::Refused:
    case SessionOutcome::Aborted:
      break;
  }
  return 1;
}

// The outcome's name, for logs and test messages.
constexpr const char* NameOf(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::UpToDate:
      return "up to date";
    case SessionOutcome::Installed:
      return "installed";
    case SessionOutcome::Failed:
      return "failed";
    case SessionOutcome::Refused:
      return "refused";
    case SessionOutcome::Restarting:
      return "restarting";
    case SessionOutcome::Cancelled:
      return "cancelled";
    case SessionOutcome::Aborted:
      return "aborted";
  }
  return "?";
}
