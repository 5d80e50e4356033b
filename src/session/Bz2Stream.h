#pragma once
// libbz2 as a second decoding engine, one stream at a time. Only builds that
// have libbz2 compile its body (posix/Bz2Stream.cpp); the others (win/Bz2Stream.cpp)
// answer Available() with false and decode nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

// The answers of a decoding step, in libbz2's numbers; our own decoder's
// failures are reported in the same numbers.
namespace Bz2Result {
inline constexpr int kOk = 0;
inline constexpr int kStreamEnd = 4;
inline constexpr int kParamError = -2;
inline constexpr int kDataErrorMagic = -5;
// This build has no libbz2.
inline constexpr int kConfigError = -9;
}  // namespace Bz2Result

class Bz2Stream {
 public:
  // Whether this build has the engine at all.
  static bool Available();

  Bz2Stream();
  ~Bz2Stream();
  Bz2Stream(const Bz2Stream&) = delete;
  Bz2Stream& operator=(const Bz2Stream&) = delete;

  // Starts a stream; the input left from the previous one carries over.
  int Init();
  void End();
  bool Active() const { return active_; }
  void SetInput(const char* data, size_t size);
  size_t InputLeft() const;
  // One decompression step into out; produced receives the bytes written.
  int Step(char* out, size_t capacity, size_t& produced);
  // Compressed bytes consumed from the current stream.
  uint64_t TotalIn() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool active_ = false;
};
