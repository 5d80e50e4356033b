#pragma once
// The move-to-front stage of the encoder: each byte of the last column becomes
// its place in a list of the byte values plus one, and runs of the front value
// are written in bijective base 2 (RUNA = 0, RUNB = 1). The vector forms
// compare and shift 16 or 32 places at once, which pays on data whose values
// sit deep in the list (compressed assets); all forms write the same symbols.
#include <cstddef>
#include <cstdint>

namespace bzip {

enum class MoveToFrontKind { kPlain, kVector16, kVector32 };

// Whether this processor runs `kind`.
bool HasMoveToFront(MoveToFrontKind kind);
// The fastest kind this processor runs.
MoveToFrontKind BestMoveToFront();

// Codes last[0..n) (byte values, each below 256) into `sym` (room for n
// symbols), adds each symbol to `freq` (258 counts), and returns how many
// symbols it wrote. `kind` must be one HasMoveToFront accepts.
size_t CodeMoveToFront(MoveToFrontKind kind, const uint8_t* last, size_t n, uint16_t* sym,
                       uint32_t* freq);

}  // namespace bzip
