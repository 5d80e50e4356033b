// publish's rules file over arbitrary text, and its glob matcher over an
// arbitrary pattern and path (first line, rest): no crash, a refusal names
// its line, and an accepted pattern is stored in its normal form.
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "publish/Rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = Fuzz::AsText(data, size);
  const Result<Publish::Rules> result = Publish::ParseRules(text);
  if (!result) {
    Fuzz::Check(result.message().find("line") != std::string::npos,
                "rules error without its line: " + result.message());
  } else {
    for (const Publish::Rule& rule : result->list) {
      Fuzz::Check(rule.pattern.find('\\') == std::string::npos, "rule pattern keeps a backslash");
      Fuzz::Check(rule.pattern.empty() || rule.pattern.front() != '/',
                  "rule pattern keeps a leading '/'");
      (void)result->Matches(rule.kind, "folder/file.bin");
    }
  }
  const size_t newline = text.find('\n');
  if (newline != std::string_view::npos) {
    const std::string_view pattern = text.substr(0, newline);
    const std::string_view path = text.substr(newline + 1);
    const bool matched = Publish::GlobMatch(pattern, path);
    // A pattern without wildcards matches exactly itself.
    if (pattern.find_first_of("*?") == std::string_view::npos) {
      Fuzz::Check(matched == (pattern == path), "plain pattern does not match exactly itself");
    }
  }
  return 0;
}
