/*
 * Picks the bzip2 engine: the environment setting becomes an engine value, which Make turns into
 * an object, and both steps fall back to the parallel engine when libbz2 is not available.
 */
#include "session/Decompressor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "session/Bz2Stream.h"
#include "session/Libbz2Engine.h"
#include "session/ParallelEngine.h"

std::unique_ptr<Decompressor> Decompressor::Make(DecoderEngine engine) {
  if (engine == DecoderEngine::kLibbz2 && Bz2Stream::Available()) {
    return std::make_unique<Libbz2Engine>();
  }
  return std::make_unique<ParallelEngine>();
}

DecoderEngine Decompressor::EngineFor(const char* setting, std::string& note) {
  // The match is exact and case-sensitive; any other value selects the parallel engine and leaves
  // note untouched.
  if (setting == nullptr || std::strcmp(setting, "libbz2") != 0) return DecoderEngine::kParallel;
  if (Bz2Stream::Available()) return DecoderEngine::kLibbz2;
  note =
      "QUARNEL_DECODER=libbz2: this launcher is built without libbz2; it decodes with its own "
      "decoder";
  return DecoderEngine::kParallel;
}

DecoderEngine Decompressor::EngineFromEnvironment() {
  std::string note;
  const DecoderEngine engine = EngineFor(std::getenv("QUARNEL_DECODER"), note);
  // Said once, however many decoders a session makes.
  static std::once_flag said;
  // The flag is spent only when there is a note, so a quiet first call does not silence a later
  // one.
  if (!note.empty()) std::call_once(said, [&note] { std::fprintf(stderr, "%s\n", note.c_str()); });
  return engine;
}

std::vector<DecoderEngine> Decompressor::Engines() {
  if (Bz2Stream::Available()) return {DecoderEngine::kParallel, DecoderEngine::kLibbz2};
  return {DecoderEngine::kParallel};
}
