#pragma once
// A path as files.xml writes it: UTF-8, relative to the installation (or
// release) folder, folders separated by backslashes ("/" separates too). The
// one home of the rule that keeps such a path inside its folder, and of its
// conversions to a local path and to a request name. The launcher, publish,
// packsmith and the update server all go through here.
#include <filesystem>
#include <string>
#include <string_view>

class ManifestPath {
 public:
  // The text of a path attribute (or a requested name), as written.
  static ManifestPath FromManifest(std::string_view text);
  // A '/'-separated relative path, as a folder scan finds it.
  static ManifestPath FromSlashed(std::string_view relative);

  // Why a path may not be used, or empty when it is safe. Refused, and named
  // in this order when several apply: an empty path, a NUL, bytes that are
  // not UTF-8, another control character (below U+0020, or U+007F), ':' (a
  // drive letter or stream name), a leading separator (absolute), an empty,
  // ".." or "." segment.
  static std::string_view UnsafeReason(std::string_view text);

  std::string_view UnsafeReason() const { return UnsafeReason(text_); }
  bool IsSafe() const { return UnsafeReason().empty(); }

  // The manifest's form, backslash-separated.
  const std::string& Backslashed() const { return text_; }
  // The '/'-separated form: a request name, and the path below a local folder.
  std::string Slashed() const;
  // The file below `root` (the path itself when root is empty).
  std::filesystem::path Below(const std::filesystem::path& root) const;

 private:
  explicit ManifestPath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};
