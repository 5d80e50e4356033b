#pragma once
// The operator's rules file: which files are critical, which are fetched
// once, which are left out of the release.
#include <string>
#include <string_view>
#include <vector>

#include "formats/Result.h"

namespace Publish {

enum class RuleKind { Critical, Once, Exclude };

struct Rule {
  RuleKind kind;
  std::string pattern;  // normalised: '/' separators, no leading '/'
  bool anchored;        // held a '/': matched against the whole path
};

struct Rules {
  std::vector<Rule> list;
  bool Matches(RuleKind kind, std::string_view path) const;
};

// One rule a line: "critical GLOB", "once GLOB", "exclude GLOB"; '#' starts a
// comment line. GLOB keeps inner spaces; '*' and '?' stay inside one folder,
// '**' crosses folders. An error names the line.
Result<Rules> ParseRules(std::string_view text);
Result<Rules> LoadRules(const std::string& file);

// Glob match over UTF-8 bytes with '/' separators.
bool GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace Publish
