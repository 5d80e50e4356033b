// publish GAME_DIR RELEASE_DIR [--rules FILE] [--self LAUNCHER] [--sign KEYFILE] [-1..-9]
// publish --keygen KEYFILE
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Signing.h"
#include "publish/Publisher.h"
#include "publish/Release.h"

// Reads the command line, then either makes a key pair and ends, or fills Publish::Options, calls
// Publish::Run and prints its report. The exit status is 0 on success, 1 when key making or
// publishing fails, and 2 for unsuitable arguments or an unusable encoder choice. Command lines
// that CLI11 rejects end with the status it picks. Results go to stdout, while problems go to
// stderr.
int main(int argc, char** argv) {
  // "-1".."-9" pick the bzip2 level like bzip2 itself; CLI11 cannot take
  // digits as flag names, so they are taken out first.
  int level = 9;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // Index 0 is kept because CLI11 takes the first argument as the program name. Only an exact
    // dash and digit is removed, so "-0" and "-12" still reach the parser. When several levels are
    // given the last one wins: "-1 -6" leaves 6.
    if (i > 0 && a.size() == 2 && a[0] == '-' && a[1] >= '1' && a[1] <= '9') {
      level = a[1] - '0';
      continue;
    }
    args.push_back(argv[i]);
  }

  CLI::App app{
      "Turns a game folder into a release folder for the update server: one bzip2 stream per file "
      "as\n"
      "RELEASE_DIR/<path>.bz2 and files.xml, written last. Unchanged files are not compressed "
      "again;\n"
      "files gone from the game folder are removed after the new files.xml is in place.\n"
      "Rules file: one rule a line, \"critical GLOB\", \"once GLOB\" or \"exclude GLOB\"; '#' "
      "starts a comment.\n"
      "A GLOB without '/' matches a file or folder name anywhere, one with '/' the path from the "
      "top;\n"
      "'*' and '?' stay inside one folder, '**' crosses folders. A rule on a folder covers its "
      "files.\n"
      "-1 .. -9 set the bzip2 level (default -9). QUARNEL_ENCODER=libbz2 compresses with libbz2\n"
      "instead of publish's own encoder.\n"
      "Signed releases: --keygen KEYFILE makes a key pair (KEYFILE private, KEYFILE.pub for\n"
      "packsmith trust); --sign KEYFILE adds sha256 to every entry and signs files.xml.",
      "publish"};
  Publish::Options options;
  std::string game, release, rules, self, sign, keygen;
  // The two folders are not marked as required for CLI11, because --keygen works without them.
  // Their presence is checked by hand further down.
  app.add_option("GAME_DIR", game, "the game folder");
  app.add_option("RELEASE_DIR", release, "the release folder (created when missing)");
  app.add_option("--sign", sign, "private key (PEM) that signs the release");
  app.add_option(
      "--keygen", keygen,
      "write a new ECDSA P-256 key pair to KEYFILE (mode 0600) and KEYFILE.pub, then end");
  app.add_option("--rules", rules, "rules file (critical / once / exclude)");
  app.add_option("--self", self, "the launcher executable, published as the self entry");
  app.add_option("--jobs", options.jobs, "compressing threads (default: one per core)");
  // These variables start from the values in Options, so an option that is not given writes back
  // the default it already had.
  uint64_t deltaFrom = options.deltaFrom;
  uint32_t chunkAverage = options.chunkAverage;
  std::string chunkCache;
  uint64_t chunkCacheBytes = options.chunkCacheBytes;
  app.add_option("--delta-from", deltaFrom,
                 "files of at least this many bytes get a chunk index for delta updates "
                 "(default 64 MiB; 0: none)");
  app.add_option("--chunk-size", chunkAverage,
                 "average chunk length of those files, a power of two (default 1 MiB)");
  app.add_option("--chunk-cache", chunkCache,
                 "folder that keeps compressed chunks for the next publish (default "
                 "~/.cache/quarnel-publish/chunks; never inside RELEASE_DIR)");
  app.add_option("--chunk-cache-size", chunkCacheBytes,
                 "the most bytes the chunk cache keeps (default 4 GiB; 0: no cache)");
  bool quiet = false, verbose = false;
  app.add_flag("--quiet", quiet, "no progress line");
  app.add_flag("--verbose", verbose, "list the files compressed this time");
  try {
    // The filtered list is parsed, not argv, or the level digits would be rejected as unknown
    // flags.
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::ParseError& e) {
    // A request for help arrives as an exception as well; CLI11 prints the text and returns 0 for
    // it, and a non-zero status for real errors.
    return app.exit(e);
  }
  // This branch must come before the check for the folders, which would otherwise turn down a
  // valid --keygen call.
  if (!keygen.empty()) {
    // Testing the first folder is enough to notice either one, because positional arguments are
    // filled in order.
    if (!game.empty() || !sign.empty()) {
      std::fprintf(stderr, "publish: --keygen takes only the key file\n");
      return 2;
    }
    if (const Result<void> made = Signing::GenerateKeyFiles(keygen); !made) {
      std::fprintf(stderr, "publish: %s\n", made.message().c_str());
      return 1;
    }
    const std::string pub = Signing::PublicKeyFileFor(keygen).string();
    std::printf("private key: %s (keep it off the update server)\npublic key: %s\n", keygen.c_str(),
                pub.c_str());
    return 0;
  }
  if (game.empty() || release.empty()) {
    std::fprintf(stderr, "publish: GAME_DIR and RELEASE_DIR are required\n%s", app.help().c_str());
    return 2;
  }
  options.gameDir = game;
  options.releaseDir = release;
  // An option left out, or given as an empty string, leaves the field in Options untouched.
  if (!rules.empty()) options.rulesFile = rules;
  if (!self.empty()) options.self = self;
  if (!sign.empty()) options.signKey = sign;
  options.level = level;
  options.deltaFrom = deltaFrom;
  options.chunkAverage = chunkAverage;
  options.chunkCache = chunkCache;
  options.chunkCacheBytes = chunkCacheBytes;
  // getenv returns null when the variable is not set, so EngineFor receives null in the ordinary
  // case. An unusable choice ends the program here, before Publish::Run has been called.
  const Result<Publish::Engine> engine = Publish::EngineFor(std::getenv("QUARNEL_ENCODER"));
  if (!engine) {
    std::fprintf(stderr, "publish: %s\n", engine.message().c_str());
    return 2;
  }
  options.engine = *engine;
  // Progress needs a terminal on stderr, so output redirected to a log stays free of it even
  // without --quiet.
  options.progress = !quiet && ::isatty(STDERR_FILENO);

  Publish::Report report = Publish::Run(options);
  // Warnings are printed before the outcome is looked at, so a failed run shows them too.
  for (const std::string& w : report.warnings)
    std::fprintf(stderr, "publish: warning: %s\n", w.c_str());
  if (!report.ok) {
    for (const std::string& e : report.errors) std::fprintf(stderr, "publish: %s\n", e.c_str());
    std::fprintf(stderr, "publish: nothing was published; the release folder is as it was\n");
    return 1;
  }
  // The byte totals are cast because the type behind a 64-bit count differs between platforms,
  // while %llu needs unsigned long long. The timestamp appears in the same hex form that files.xml
  // uses.
  std::printf(
      "published %zu files (%zu compressed, %zu unchanged, %zu removed): %llu bytes -> %llu bytes "
      "in %.2f s, "
      "timestamp %s\n",
      report.files, report.compressed.size(), report.reused, report.removed,
      static_cast<unsigned long long>(report.bytesIn),
      static_cast<unsigned long long>(report.bytesOut), report.seconds,
      Publish::TimestampHex(report.timestamp).c_str());
  if (!report.signedBy.empty()) std::printf("signed with key %s\n", report.signedBy.c_str());
  // The list covers only the files compressed in this run; reused ones appear just in the count
  // above.
  if (verbose)
    for (const std::string& path : report.compressed) std::printf("compressed %s\n", path.c_str());
  return 0;
}
