#pragma once
// CRC-32C (Castagnoli; reflected, start value and final inversion 0xFFFFFFFF)
// of raw bytes: the cheap checksum a delta index keeps per chunk, which a
// launcher computes while it reads a file for its MD5 anyway. x86 has an
// instruction for it (SSE4.2), used when the processor has one.
#include <cstddef>
#include <cstdint>

namespace bzip {

// Continues `crc` (0 to start) over the bytes: Crc32c(Crc32c(0, a), b) is the
// CRC of a followed by b.
uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size);
// The same by tables alone, whatever the processor has.
uint32_t Crc32cPortable(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace bzip
