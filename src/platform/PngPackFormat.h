#pragma once
// The image pack: PNG datastreams one after another, followed by an index of
// 12-byte records (id, reserved, offset; little-endian), the whole content
// XOR-scrambled with its own SHA-1 digest, which trails it unscrambled.
// Reading and writing need no toolkit, so the operator tools can build packs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace PngPackFormat {

inline constexpr size_t kDigestSize = 20;
inline constexpr size_t kEntrySize = 12;
// The smallest pack that can hold one record behind its digest.
inline constexpr size_t kMinPackSize = kDigestSize + kEntrySize;

using Digest = std::array<uint8_t, kDigestSize>;

struct TEntry {
  int32_t Id = 0;
  uint32_t Reserved = 0;
  uint32_t Offset = 0;
};

enum class PackStatus {
  Ok,
  TooShort,        // fewer than 32 bytes
  DigestMismatch,  // the content does not hash to the trailing digest
  BrokenIndex,     // the backward walk ran off the content without meeting offset 0
};

struct ParsedPack {
  PackStatus status = PackStatus::Ok;
  // Unscrambled content (images and index), N = stored size - 20.
  std::vector<uint8_t> content;
  // Records as the backward walk met them: the one nearest the end first.
  std::vector<TEntry> index;
  // Where the index starts in the content: image data lies in [0, imageEnd).
  size_t imageEnd = 0;
};

// A short description of a status for diagnostics ("digest mismatch", ...).
const char* Describe(PackStatus status);

Digest Sha1(std::span<const uint8_t> bytes);

// XORs every byte i with digest[i % 20]; the same call unscrambles.
void Scramble(std::span<uint8_t> bytes, const Digest& digest);

// Unscrambles, verifies and indexes a stored pack. Never reads outside
// `stored`; on any status but Ok the content and index are empty.
ParsedPack Parse(std::span<const uint8_t> stored);

// The bytes of the image a record points at, up to the start of the index
// (the PNG decoder stops at IEND). Empty when the offset lies outside the
// image data.
std::span<const uint8_t> ImageBytes(const ParsedPack& pack, const TEntry& entry);

struct PackImage {
  int32_t id = 0;
  std::vector<uint8_t> png;  // one complete PNG datastream
};

// Builds a stored pack: images in the given order, the index in the same
// order (so the first image carries offset 0 and ends the reader's walk),
// Reserved written as 0, the content scrambled with its digest appended.
std::vector<uint8_t> Write(const std::vector<PackImage>& images);

// True when bytes start with the 8-byte PNG signature.
bool LooksLikePng(std::span<const uint8_t> bytes);

}  // namespace PngPackFormat
