/*
 * Tells whether a path takes one of the launcher's own names, and which. Reason cuts the path at
 * either separator and returns the first non-empty answer from SegmentReason, so a reserved folder
 * name counts as much as a file name.
 */
#include "formats/ReservedNames.h"

namespace ReservedNames {

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A name that is nothing but the suffix matches too.
bool EndsWith(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         SameIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

std::string_view SegmentReason(std::string_view name) {
  if (EndsWith(name, kPartSuffix)) return "the launcher's name for a file being downloaded";
  if (EndsWith(name, kResumeSuffix)) return "the launcher's name for a resume record";
  if (EndsWith(name, kPreviousSuffix)) return "the launcher's name for its previous version";
  // Both tests are needed, since a name with the longer suffix ends in .bz2 and not in the stem.
  if (EndsWith(name, kIndexSuffix) || EndsWith(name, kIndexStem))
    return "the launcher's name for a delta index";
  if (SameIgnoringCase(name, kLockFile)) return "the launcher's lock file";
  if (SameIgnoringCase(name, kRaiseSocket)) return "the launcher's raise socket";
  return {};
}
}  // namespace

std::string_view Reason(std::string_view path) {
  size_t start = 0;
  // Runs one step past the end so that the last segment is checked as well.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    if (const std::string_view why = SegmentReason(path.substr(start, i - start)); !why.empty())
      return why;
    start = i + 1;
  }
  return {};
}

}  // namespace ReservedNames
