#include "bzip/EncodeMtf.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bzip {
namespace {

constexpr uint16_t kRunA = 0;
constexpr uint16_t kRunB = 1;

// The move-to-front list of the 256 byte values. Move finds a value and puts
// it in front: a whole vector of places is compared and shifted at once,
// which matters on data whose values sit deep in the list (compressed assets).
#if defined(__x86_64__)
class MoveToFront16 {
 public:
  MoveToFront16() {
    for (size_t k = 0; k < 256; ++k) list_[k] = static_cast<uint8_t>(k);
  }
  [[gnu::always_inline]] inline uint8_t Front() const { return list_[0]; }
  // Where `s` was (at least 1 when it is not in front).
  [[gnu::always_inline]] inline size_t Move(uint8_t s) {
    const __m128i key = _mm_set1_epi8(static_cast<char>(s));
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Each lane takes its left neighbour; lane 0 takes the previous block's
    // last byte (for the first block: s, the new front).
    __m128i carry = key;
    for (size_t base = 0;; base += 16) {
      auto* at = reinterpret_cast<__m128i*>(list_.data() + base);
      const __m128i block = _mm_load_si128(at);
      const __m128i shifted = _mm_or_si128(_mm_slli_si128(block, 1), _mm_srli_si128(carry, 15));
      const int hit = _mm_movemask_epi8(_mm_cmpeq_epi8(block, key));
      if (hit == 0) {
        _mm_store_si128(at, shifted);
        carry = block;
        continue;
      }
      // Lanes up to the match shift; the ones after it keep their values.
      const int lane = __builtin_ctz(static_cast<unsigned>(hit));
      const __m128i upTo = _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(lane + 1)));
      _mm_store_si128(at,
                      _mm_or_si128(_mm_and_si128(upTo, shifted), _mm_andnot_si128(upTo, block)));
      return base + static_cast<size_t>(lane);
    }
  }

 private:
  alignas(16) std::array<uint8_t, 256> list_;
};
#endif

#if defined(__x86_64__)
// The same with 32 places at a time, for processors that have AVX2.
class MoveToFront32 {
 public:
  MoveToFront32() {
    for (size_t k = 0; k < 256; ++k) list_[k] = static_cast<uint8_t>(k);
  }
  [[gnu::always_inline]] inline uint8_t Front() const { return list_[0]; }
  [[gnu::target("avx2")]] inline size_t Move(uint8_t s) {
    const __m256i key = _mm256_set1_epi8(static_cast<char>(s));
    const __m256i lanes =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    __m256i carry = key;  // its last byte comes in front
    for (size_t base = 0;; base += 32) {
      auto* at = reinterpret_cast<__m256i*>(list_.data() + base);
      const __m256i block = _mm256_load_si256(at);
      // One byte to the right across the halves: the left half takes the
      // previous block's last byte, the right half the left half's last.
      const __m256i before = _mm256_permute2x128_si256(carry, block, 0x21);
      const __m256i shifted = _mm256_alignr_epi8(block, before, 15);
      const auto hit = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, key)));
      if (hit == 0) {
        _mm256_store_si256(at, shifted);
        carry = block;
        continue;
      }
      const int lane = __builtin_ctz(hit);
      const __m256i upTo = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(lane + 1)), lanes);
      _mm256_store_si256(at, _mm256_blendv_epi8(block, shifted, upTo));
      return base + static_cast<size_t>(lane);
    }
  }

 private:
  alignas(32) std::array<uint8_t, 256> list_;
};
#endif

// Without vectors: find, then shift with memmove.
class MoveToFrontPlain {
 public:
  MoveToFrontPlain() {
    for (size_t k = 0; k < 256; ++k) list_[k] = static_cast<uint8_t>(k);
  }
  [[gnu::always_inline]] inline uint8_t Front() const { return list_[0]; }
  [[gnu::always_inline]] inline size_t Move(uint8_t s) {
    size_t j = 1;
    while (list_[j] != s) ++j;
    std::memmove(list_.data() + 1, list_.data(), j);
    list_[0] = s;
    return j;
  }

 private:
  std::array<uint8_t, 256> list_;
};

template <class List>
[[gnu::always_inline]] inline size_t CodeWith(const uint8_t* last, size_t n, uint16_t* sym,
                                              uint32_t* freq) {
  List list;
  size_t count = 0;
  uint32_t zeros = 0;
  auto flushZeros = [&] {
    while (zeros > 0) {
      const uint16_t digit = (zeros & 1) ? kRunA : kRunB;
      sym[count++] = digit;
      ++freq[digit];
      zeros = (zeros - 1) >> 1;
    }
  };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t s = last[i];
    if (list.Front() == s) {
      ++zeros;
      continue;
    }
    flushZeros();
    const size_t j = list.Move(s);
    sym[count++] = static_cast<uint16_t>(j + 1);
    ++freq[j + 1];
  }
  flushZeros();
  return count;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] size_t CodeMoveToFrontAvx2(const uint8_t* last, size_t n, uint16_t* sym,
                                                   uint32_t* freq) {
  return CodeWith<MoveToFront32>(last, n, sym, freq);
}
#endif

}  // namespace

bool HasMoveToFront(MoveToFrontKind kind) {
  switch (kind) {
    case MoveToFrontKind::kPlain:
      return true;
#if defined(__x86_64__)
    case MoveToFrontKind::kVector16:
      return true;
    case MoveToFrontKind::kVector32: {
      static const bool avx2 = __builtin_cpu_supports("avx2");
      return avx2;
    }
#else
    default:
      return false;
#endif
  }
  return false;
}

MoveToFrontKind BestMoveToFront() {
  if (HasMoveToFront(MoveToFrontKind::kVector32)) return MoveToFrontKind::kVector32;
  if (HasMoveToFront(MoveToFrontKind::kVector16)) return MoveToFrontKind::kVector16;
  return MoveToFrontKind::kPlain;
}

size_t CodeMoveToFront(MoveToFrontKind kind, const uint8_t* last, size_t n, uint16_t* sym,
                       uint32_t* freq) {
#if defined(__x86_64__)
  if (kind == MoveToFrontKind::kVector32) return CodeMoveToFrontAvx2(last, n, sym, freq);
  if (kind == MoveToFrontKind::kVector16) return CodeWith<MoveToFront16>(last, n, sym, freq);
#endif
  return CodeWith<MoveToFrontPlain>(last, n, sym, freq);
}

}  // namespace bzip
