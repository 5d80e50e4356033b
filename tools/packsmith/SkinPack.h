#pragma once
// Image packs for re-skinning a launcher: built from a folder of PNG files
// named by image id, and checked before they go in as resource RCDATA 1.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Result.h"

namespace packsmith {

inline constexpr uint32_t kImagePackId = 1;

struct FolderPack {
  std::vector<uint8_t> bytes;  // the stored pack
  std::vector<int32_t> ids;    // in pack order (ascending)
};

// Every "<id>.png" of the folder ("-1.png", "54.png"), in ascending id order;
// "<id>@2x.png" is stored under id + SkinImages::kHiResOffset.
// Refuses a folder without PNG files, a .png whose name is not a plain
// integer id, two files for one id and a file that is not a PNG.
Result<FolderPack> PackFolder(const std::filesystem::path& dir);

// The ids of the default skin that `ids` lacks; the window raises "No such
// image!" for any it asks for.
std::vector<int32_t> MissingSkinImages(const std::vector<int32_t>& ids);

// Succeeds when `bytes` is an intact image pack, else says what is wrong with
// it ("not an intact image pack (...)...").
Result<void> CheckImagePack(std::string_view bytes);

}  // namespace packsmith
