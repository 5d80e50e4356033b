/*
 * Walks a folder depth first from its canonical root and either skips, refuses, enters or records
 * each name it meets. One Walker carries the result and the set of currently open folders through
 * the whole recursion. A refusal is noted and the walk goes on, so a single run reports every
 * offending name it reaches. ScanGameFolder sorts both lists at the end, because the order in
 * which a directory lists its entries is unspecified.
 */
#include "publish/Scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "formats/ManifestPath.h"
#include "formats/ReservedNames.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace Publish {
namespace {

// Shows a name that may not be UTF-8 or may hold control bytes, escaped.
std::string Printable(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    // Validity is judged for the whole name: one bad sequence causes every byte from 0x80 up to be
    // escaped, even those in well-formed characters. A newline comes out as \x0A.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && !TextCodec::IsValidUtf8(name))) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Compares whole path components, so "/games/a2" is not within "/games/a", as a plain text prefix
// test would claim. A path counts as within itself.
bool Within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

struct Walker {
  fs::path root;  // canonical
  const Rules& rules;
  ScanResult result;
  // Holds the folders on the current recursion path, not all those visited, so a folder reached by
  // two separate links is walked twice and only a loop is refused.
  std::set<std::pair<dev_t, ino_t>> openDirs;

  void Refuse(const std::string& rel, const std::string& why) {
    result.refusals.push_back("\"" + Printable(rel) + "\": " + why);
  }

  void Walk(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
      Refuse(prefix.empty() ? "." : prefix, "cannot list folder: " + ec.message());
      return;
    }
    for (; it != end; it.increment(ec)) {
      const fs::path& entry = it->path();
      std::string name = entry.filename().native();
      std::string rel = prefix.empty() ? name : prefix + "/" + name;
      // Exclusion comes first, so an excluded name cannot cause a refusal and an excluded folder
      // is not entered.
      if (rules.Matches(RuleKind::Exclude, rel)) continue;
      if (std::string why = CheckName(name); !why.empty()) {
        Refuse(rel, why);
        continue;
      }
      struct stat lst {};
      // lstat reports on the link itself, where stat would follow it and hide that it is one.
      if (::lstat(entry.c_str(), &lst) != 0) {
        Refuse(rel, "cannot read its status");
        continue;
      }
      fs::path target = entry;
      if (S_ISLNK(lst.st_mode)) {
        fs::path resolved = fs::canonical(entry, ec);
        if (ec) {
          Refuse(rel, "link leads nowhere");
          continue;
        }
        if (!Within(resolved, root)) {
          Refuse(rel, "link points outside the game folder");
          continue;
        }
        // Only the place to read from changes. The entry is still published under the link's own
        // path, since rel stays as it was.
        target = resolved;
      }
      struct stat st {};
      if (::stat(target.c_str(), &st) != 0) {
        Refuse(rel, "cannot read its status");
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        auto key = std::make_pair(st.st_dev, st.st_ino);
        if (!openDirs.insert(key).second) {
          Refuse(rel, "link loops back into a folder that contains it");
          continue;
        }
        Walk(target, rel);
        openDirs.erase(key);
      } else if (S_ISREG(st.st_mode)) {
        // The limit counts bytes and includes the bound: 4094 passes and 4095 is refused.
        if (rel.size() > kMaxPathBytes) {
          Refuse(rel, "path is longer than " + std::to_string(kMaxPathBytes) + " bytes");
          continue;
        }
        SourceFile file;
        file.path = rel;
        file.source = target;
        file.size = static_cast<uint64_t>(st.st_size);
        file.mtimeNs = MtimeNs(st);
        file.critical = rules.Matches(RuleKind::Critical, rel);
        file.once = rules.Matches(RuleKind::Once, rel);
        result.files.push_back(std::move(file));
      } else {
        Refuse(rel, "is not a regular file or folder");
      }
    }
    // A failed increment also ends the loop, so a listing that broke off is told from a finished
    // one only here. Other uses of ec inside the loop do not matter, as each pass ends by setting
    // it again.
    if (ec) Refuse(prefix.empty() ? "." : prefix, "cannot list folder: " + ec.message());
  }
};

}  // namespace

std::string CheckName(std::string_view name) {
  // A name is one segment of a manifest path: the launcher's rule, plus no separator of its own.
  if (std::string_view why = ManifestPath::UnsafeReason(name); !why.empty()) {
    return "the launcher refuses it: " + std::string(why);
  }
  if (std::string_view why = ReservedNames::Reason(name); !why.empty()) {
    return "the launcher keeps this name for itself: " + std::string(why);
  }
  if (name.find('\\') != std::string_view::npos)
    return "name holds a backslash, the manifest's separator";
  // The batch list ends every name in ".bz2;", so such a name would split.
  if (name.find(".bz2;") != std::string_view::npos)
    return "name holds \".bz2;\", which a batch request cannot carry";
  return {};
}

int64_t MtimeNs(const struct stat& st) {
  // The cast widens the seconds before they are multiplied, for platforms with a 32-bit time_t. 2
  // s and 5 ns give 2000000005.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

ScanResult ScanGameFolder(const fs::path& root, const Rules& rules) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  Walker walker{canonical, rules, {}, {}};
  // The error is tested first because this form of is_directory can throw.
  if (ec || !fs::is_directory(canonical)) {
    walker.result.refusals.push_back("\"" + root.string() + "\": not a readable folder");
    return std::move(walker.result);
  }
  struct stat st {};
  // Walk registers only the folders it enters, so the root is added here; otherwise a link back to
  // it would be followed once before being caught.
  if (::stat(canonical.c_str(), &st) == 0) walker.openDirs.insert({st.st_dev, st.st_ino});
  walker.Walk(canonical, "");
  auto& files = walker.result.files;
  // The separator changes the byte order: "a/b" sorts before "a0", but "a\b" sorts after it
  // because a backslash is greater than '0'. Comparing the backslash form gives the manifest's
  // order.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
    return ManifestPath::FromSlashed(a.path).Backslashed() <
           ManifestPath::FromSlashed(b.path).Backslashed();
  });
  std::sort(walker.result.refusals.begin(), walker.result.refusals.end());
  // A member of a local variable is not moved implicitly on return, so without std::move both
  // lists would be copied.
  return std::move(walker.result);
}

}  // namespace Publish
