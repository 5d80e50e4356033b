// Which decoding engine a session uses, on a build that has libbz2.
#include <gtest/gtest.h>

#include <string>

#include "session/Decoder.h"

namespace {

// Only the exact lower-case "libbz2" picks that engine: null, empty and upper-case settings all
// give the parallel one. An engine set on a decoder directly is read back unchanged.
TEST(SessionDecoderEngine, ChosenBySettingWhereTheBuildHasIt) {
  const struct {
    const char* setting;
    StreamDecoder::Engine engine;
  } cases[] = {{nullptr, StreamDecoder::Engine::kParallel},
               {"", StreamDecoder::Engine::kParallel},
               {"LIBBZ2", StreamDecoder::Engine::kParallel},
               {"libbz2", StreamDecoder::Engine::kLibbz2}};
  for (const auto& c : cases) {
    std::string note;
    // Streaming a null char* is undefined, so "-" stands in for it in the message.
    EXPECT_EQ(StreamDecoder::EngineFor(c.setting, note), c.engine) << (c.setting ? c.setting : "-");
    EXPECT_EQ(note, "");
  }
  StreamDecoder decoder;
  decoder.SetEngine(StreamDecoder::Engine::kLibbz2);
  EXPECT_EQ(decoder.GetEngine(), StreamDecoder::Engine::kLibbz2);
}

}  // namespace
