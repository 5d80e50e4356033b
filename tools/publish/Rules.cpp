/*
 * Turns rules text into normalised patterns and answers whether a path falls under a rule of a
 * given kind. LoadRules reads the file and passes its text to ParseRules, which stops at the first
 * bad line. Rules::Matches then tries a path's leading folders and the path itself against each
 * rule of that kind through GlobMatch. Each GlobMatch call builds its own table of results, so
 * calls share no state.
 */
#include "publish/Rules.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "formats/ManifestPath.h"

namespace Publish {
namespace {

// A continuation byte or an invalid lead byte counts as one, so '?' moves forward on malformed
// text too.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Glob matching that decides each (pattern position, path position) pair
// once: patterns with many stars take polynomial time instead of retrying the
// same splits over and over (a rules line like "a*a*a*a*...b" would otherwise
// hang publish).
class Matcher {
 public:
  Matcher(std::string_view pattern, std::string_view path)
      : p_(pattern), s_(path), known_((pattern.size() + 1) * (path.size() + 1), kUnknown) {}

  // Both arguments must be tails of the constructor's strings, because their lengths give the
  // table position. For "a*b" against "axb", the tails "b" and "b" land in cell 2 * 4 + 2 = 10.
  bool From(std::string_view p, std::string_view s) {
    uint8_t& known = known_[(p_.size() - p.size()) * (s_.size() + 1) + (s_.size() - s.size())];
    // The reference stays valid through the recursion because the table is not resized. Step calls
    // back only with a shorter pattern, so it cannot re-enter the cell being worked out.
    if (known == kUnknown) known = Step(p, s) ? kYes : kNo;
    return known == kYes;
  }

 private:
  static constexpr uint8_t kUnknown = 0, kYes = 1, kNo = 2;

  bool Step(std::string_view p, std::string_view s) {
    while (!p.empty()) {
      if (p.starts_with("**")) {
        p.remove_prefix(2);
        if (p.starts_with('/')) {
          // "**/" also matches no folder at all.
          std::string_view rest = p.substr(1);
          if (From(rest, s)) return true;
          for (size_t i = 0; i < s.size(); ++i)
            if (s[i] == '/' && From(rest, s.substr(i + 1))) return true;
          return false;
        }
        for (size_t i = 0; i <= s.size(); ++i)
          if (From(p, s.substr(i))) return true;
        return false;
      }
      if (p[0] == '*') {
        p.remove_prefix(1);
        for (size_t i = 0;; ++i) {
          if (From(p, s.substr(i))) return true;
          if (i == s.size() || s[i] == '/') return false;
        }
      }
      if (s.empty()) return false;
      if (p[0] == '?') {
        if (s[0] == '/') return false;
        p.remove_prefix(1);
        // A sequence cut off at the end of the path would claim more bytes than remain, so the
        // length is capped there.
        s.remove_prefix(std::min(Utf8Length(static_cast<unsigned char>(s[0])), s.size()));
        continue;
      }
      if (p[0] != s[0]) return false;
      p.remove_prefix(1);
      s.remove_prefix(1);
    }
    // The pattern has to use up the whole path: "ab" does not match "abc".
    return s.empty();
  }

  std::string_view p_, s_;
  std::vector<uint8_t> known_;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Dropping the carriage return here lets files with Windows line ends parse the same way.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view path) {
  return Matcher(pattern, path).From(pattern, path);
}

bool Rules::Matches(RuleKind kind, std::string_view path) const {
  for (const Rule& rule : list) {
    if (rule.kind != kind) continue;
    // A rule naming a folder covers everything below it, so try the path and
    // each of its leading folders.
    size_t end = 0;
    while (true) {
      size_t slash = path.find('/', end);
      std::string_view prefix = path.substr(0, slash);
      // For "data/maps/a.pak" an anchored rule is tried on "data", "data/maps" and the full path;
      // an unanchored one on "data", "maps" and "a.pak".
      std::string_view subject = prefix;
      if (!rule.anchored) {
        size_t last = prefix.rfind('/');
        if (last != std::string_view::npos) subject = prefix.substr(last + 1);
      }
      if (GlobMatch(rule.pattern, subject)) return true;
      if (slash == std::string_view::npos) break;
      end = slash + 1;
    }
  }
  return false;
}

Result<Rules> ParseRules(std::string_view text) {
  Rules result;
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    size_t space = line.find_first_of(" \t");
    std::string_view word = line.substr(0, space);
    std::string_view glob =
        space == std::string_view::npos ? std::string_view() : Trim(line.substr(space));
    Rule rule{};
    if (word == "critical") {
      rule.kind = RuleKind::Critical;
    } else if (word == "once") {
      rule.kind = RuleKind::Once;
    } else if (word == "exclude") {
      rule.kind = RuleKind::Exclude;
    } else {
      return Fail("line " + std::to_string(lineNo) + ": unknown rule \"" + std::string(word) +
                  "\" (expected critical, once or exclude)");
    }
    // Written in either form: "data\*.pak" is "data/*.pak".
    std::string pattern = ManifestPath::FromManifest(glob).Slashed();
    // This is decided before the outer slashes are stripped, so a pattern reading "/maps" or
    // "maps/" here is anchored although its stored form holds no slash.
    rule.anchored = pattern.find('/') != std::string::npos;
    while (pattern.starts_with('/')) pattern.erase(0, 1);
    while (pattern.ends_with('/')) pattern.pop_back();
    // A rule word with no glob after it ends up here, and so does a glob made of slashes alone.
    if (pattern.empty()) {
      return Fail("line " + std::to_string(lineNo) + ": \"" + std::string(word) +
                  "\" needs a pattern");
    }
    rule.pattern = std::move(pattern);
    result.list.push_back(std::move(rule));
  }
  return result;
}

Result<Rules> LoadRules(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read rules file " + file);
  std::ostringstream text;
  text << in.rdbuf();
  Result<Rules> result = ParseRules(text.str());
  if (!result) return Fail(file + ": " + result.message());
  return result;
}

}  // namespace Publish
