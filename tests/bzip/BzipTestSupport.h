#pragma once
// Helpers shared by the decoder tests and the fuzz target: libbz2 as the
// reference decoder, our decoder fed in chunks, and the verdict of each.
#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bzip/Parallel.h"

namespace BzipTest {

// n bytes that do not compress, the same for the same seed.
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// What a decoder made of a body of back-to-back streams.
struct Verdict {
  enum class Kind { kOk, kBadStart, kRefused } kind = Kind::kOk;
  std::string out;
  int code = 0;
  bool operator==(const Verdict& o) const {
    return kind == o.kind && (kind != Kind::kOk || out == o.out);
  }
};

inline const char* KindName(Verdict::Kind k) {
  return k == Verdict::Kind::kOk ? "ok" : k == Verdict::Kind::kBadStart ? "bad start" : "refused";
}

// Output limit of the fuzz target (a few bytes can decode to gigabytes).
constexpr size_t kFuzzOutputCap = size_t{64} << 20;
constexpr int kTooLarge = 100;

// libbz2 over every stream of body; a stream cut short is refused.
inline Verdict Reference(const std::string& body, size_t cap = SIZE_MAX) {
  Verdict v;
  size_t at = 0;
  std::vector<char> buf(1 << 16);
  if (body.empty()) return v;
  while (at < body.size()) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return {Verdict::Kind::kRefused, {}, -3};
    s.next_in = const_cast<char*>(body.data() + at);
    s.avail_in = static_cast<unsigned>(body.size() - at);
    int r = BZ_OK;
    while (true) {
      s.next_out = buf.data();
      s.avail_out = static_cast<unsigned>(buf.size());
      r = BZ2_bzDecompress(&s);
      v.out.append(buf.data(), buf.size() - s.avail_out);
      if (v.out.size() > cap) {
        BZ2_bzDecompressEnd(&s);
        return {Verdict::Kind::kRefused, {}, kTooLarge};
      }
      if (r != BZ_OK) break;
      if (s.avail_in == 0 && s.avail_out != 0) break;
    }
    at = body.size() - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    if (r == BZ_STREAM_END) continue;
    v.out.clear();
    v.code = r;
    v.kind = r == BZ_DATA_ERROR_MAGIC ? Verdict::Kind::kBadStart : Verdict::Kind::kRefused;
    return v;
  }
  return v;
}

class CollectSink final : public bzip::OutputSink {
 public:
  explicit CollectSink(size_t cap = SIZE_MAX) : cap_(cap) {}
  bool Output(const uint8_t* data, size_t size) override {
    if (out.size() + size > cap_) {
      overflowed = true;
      return false;
    }
    out.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  void BlockDone(const bzip::Checkpoint& cp) override { checkpoints.push_back(cp); }
  bool StreamDone() override {
    ++streams;
    return true;
  }
  std::string out;
  std::vector<bzip::Checkpoint> checkpoints;
  int streams = 0;
  bool overflowed = false;

 private:
  size_t cap_;
};

// Our decoder over body, cut at the given offsets (ascending).
inline Verdict Ours(bzip::ParallelDecoder& dec, const std::string& body,
                    const std::vector<size_t>& cuts, CollectSink* sinkOut = nullptr) {
  CollectSink local;
  CollectSink& sink = sinkOut != nullptr ? *sinkOut : local;
  dec.Start(&sink, bzip::ParallelDecoder::kAnyStreams);
  Verdict v;
  size_t at = 0;
  auto fail = [&](int code) {
    dec.Abort();
    v.out.clear();
    v.code = code;
    v.kind = code == bzip::ParallelDecoder::kMagicError ? Verdict::Kind::kBadStart
                                                        : Verdict::Kind::kRefused;
    return v;
  };
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t end : ends) {
    if (end <= at || end > body.size()) continue;
    const auto r = dec.Feed(reinterpret_cast<const uint8_t*>(body.data()) + at, end - at);
    if (r.code != 0) return fail(r.code);
    at = end;
  }
  const auto r = dec.Settle();
  if (r.code != 0) return fail(r.code);
  if (!dec.Idle()) return fail(1);  // a stream cut short
  v.out = std::move(sink.out);
  return v;
}

}  // namespace BzipTest
