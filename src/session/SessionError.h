#pragma once
// The error that ends a session through its exception handler: thrown from
// deep inside a run (a transfer's callback, the decoder) where no result can
// travel back, caught once by the session, which shows its text in a box.
// Functions the session calls return Result; the session turns a failure
// that must end the run into this.
#include <stdexcept>
#include <string>

class SessionError : public std::runtime_error {
 public:
  explicit SessionError(const std::string& message) : std::runtime_error(message) {}
};

// The box text when the bzip2 decoder cannot be started again after an answer
// that was no bzip2 stream. Players and operators know this failure by this
// number, so the text is kept as it is.
inline constexpr const char* kDecoderRestartFailedText = "302";

// The box text when a downloaded file's digest differs from the listed one
// (the file's path is its caption).
inline constexpr const char* kHashMismatchText = "Hashes mismatch!";
