/*
 * Builds an image pack from a folder of PNG files and checks existing packs. PackFolder first
 * collects the files by image id, so bad names and duplicates are found before any picture is
 * read, then loads them in id order and writes the pack. The ids it returns are in the form
 * MissingSkinImages expects, which compares them with the default skin. CheckImagePack works on
 * its own, on the bytes of a finished pack.
 */
#include "packsmith/SkinPack.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string_view>

#include "platform/PngPackFormat.h"
#include "platform/SkinImages.h"

namespace packsmith {

namespace fs = std::filesystem;

namespace {

// "-1", "0", "54": no sign but '-', no leading zeros, fits 32 bits; "54@2x"
// is the double-size picture of image 54, stored under 54 + kHiResOffset.
std::optional<int32_t> ParseId(std::string stem) {
  constexpr std::string_view kHiRes = "@2x";
  // The stem must be longer than the suffix, so a bare "@2x" falls through to the number parser
  // and fails there.
  if (stem.size() > kHiRes.size() &&
      stem.compare(stem.size() - kHiRes.size(), kHiRes.size(), kHiRes) == 0) {
    const auto base = ParseId(stem.substr(0, stem.size() - kHiRes.size()));
    // Tests against the limit minus the offset, because adding first could overflow a signed
    // integer, which is undefined.
    if (!base || *base > INT32_MAX - SkinImages::kHiResOffset) return std::nullopt;
    return *base + SkinImages::kHiResOffset;
  }
  int32_t id = 0;
  const char* end = stem.data() + stem.size();
  const auto [ptr, ec] = std::from_chars(stem.data(), end, id);
  // from_chars stops at the first character that does not fit, so ptr must have reached the end:
  // "54a" fails. Printing the number back and comparing rejects other spellings of the same id,
  // such as "007" and "-0".
  if (ec != std::errc() || ptr != end || std::to_string(id) != stem) return std::nullopt;
  return id;
}

// Ignores case, so "54.PNG" is taken as well. The lambda takes an unsigned char because tolower is
// undefined for negative values.
bool IsPngName(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png";
}

}  // namespace

Result<FolderPack> PackFolder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Fail(dir.string() + " is not a folder");
  // The map is ordered by id, so the pack does not depend on the order in which the system lists
  // the folder.
  std::map<int32_t, fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || !IsPngName(entry.path())) continue;
    const std::string name = entry.path().filename().string();
    const auto id = ParseId(entry.path().stem().string());
    if (!id) {
      return Fail(name +
                  ": a picture's file name is its image id, like -1.png or 54.png (54@2x.png: "
                  "double size)");
    }
    // emplace leaves the first file in place and returns it, so the message can name both. On a
    // file system that tells case apart, 54.png and 54.PNG meet here.
    if (const auto [it, added] = files.emplace(*id, entry.path()); !added) {
      return Fail(name + " and " + it->second.filename().string() + " are both image " +
                  std::to_string(*id));
    }
  }
  // A folder that cannot be opened gives an iterator already at its end, so the loop is skipped.
  // This test must precede the empty one, or the failure would be reported as a folder without
  // pictures.
  if (ec) return Fail("cannot read the folder " + dir.string() + ": " + ec.message());
  if (files.empty()) return Fail("no <id>.png files in " + dir.string());
  std::vector<PngPackFormat::PackImage> images;
  FolderPack pack;
  for (const auto& [id, path] : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // Catches a file that could not be opened, which sets the fail bit without the end-of-file
    // bit. An empty file gets past this and is refused as not a PNG.
    if (!in.eof() && in.fail()) return Fail("cannot read " + path.string());
    if (!PngPackFormat::LooksLikePng(png)) {
      return Fail(path.filename().string() + " is not a PNG file");
    }
    images.push_back({id, std::move(png)});
    pack.ids.push_back(id);
  }
  pack.bytes = PngPackFormat::Write(images);
  return pack;
}

std::vector<int32_t> MissingSkinImages(const std::vector<int32_t>& ids) {
  using namespace SkinImages;
  std::vector<int32_t> wanted = {kBackground, kEnglishFlag, kSecondLanguageFlag};
  for (int32_t base : {0, 100}) {
    // Both ends are included, so every id from FullCheckDisabled to StartHover is wanted, once for
    // base 0 and once for base 100.
    for (int32_t id = FullCheckDisabled(base); id <= StartHover(base); ++id) wanted.push_back(id);
  }
  for (const ButtonPair& b :
       {kClose, kMinimise, kWebsite, kFacebook, kDiscord, kForum, kControlPanel}) {
    wanted.push_back(b.normal);
    wanted.push_back(b.hover);
  }
  for (const BarImages& b : {kFileProgress, kTotalProgress}) {
    wanted.insert(wanted.end(), {b.background, b.bar, b.peak, b.decoration});
  }
  std::vector<int32_t> missing;
  for (int32_t id : wanted) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) missing.push_back(id);
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

Result<void> CheckImagePack(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const PngPackFormat::ParsedPack pack =
      PngPackFormat::Parse(std::span<const uint8_t>(data, bytes.size()));
  // The whole pack is parsed, but only the status matters here; the parsed images are discarded.
  if (pack.status != PngPackFormat::PackStatus::Ok) {
    return Fail(std::string("not an intact image pack (") + PngPackFormat::Describe(pack.status) +
                "); the launcher would end at start. Build packs with packsmith pack");
  }
  return {};
}

}  // namespace packsmith
