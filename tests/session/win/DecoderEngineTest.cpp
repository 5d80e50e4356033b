// This build has no libbz2: asking for it leaves our own decoder in use and
// says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "session/Decoder.h"

namespace {

TEST(SessionDecoderEngineWindows, Libbz2IsRefusedWithANote) {
  EXPECT_EQ(StreamDecoder::Engines(),
            std::vector<StreamDecoder::Engine>{StreamDecoder::Engine::kParallel});
  std::string note;
  EXPECT_EQ(StreamDecoder::EngineFor("libbz2", note), StreamDecoder::Engine::kParallel);
  EXPECT_NE(note.find("QUARNEL_DECODER=libbz2"), std::string::npos) << note;
  EXPECT_NE(note.find("own decoder"), std::string::npos) << note;
  note.clear();
  EXPECT_EQ(StreamDecoder::EngineFor(nullptr, note), StreamDecoder::Engine::kParallel);
  EXPECT_EQ(note, "");

  // From the environment: the note goes to stderr.
  ASSERT_EQ(_putenv("QUARNEL_DECODER=libbz2"), 0);
  ::testing::internal::CaptureStderr();
  StreamDecoder decoder;
  const std::string said = ::testing::internal::GetCapturedStderr();
  _putenv("QUARNEL_DECODER=");
  EXPECT_EQ(decoder.GetEngine(), StreamDecoder::Engine::kParallel);
  EXPECT_NE(said.find("QUARNEL_DECODER=libbz2"), std::string::npos) << said;
  decoder.SetEngine(StreamDecoder::Engine::kLibbz2);
  EXPECT_EQ(decoder.GetEngine(), StreamDecoder::Engine::kParallel);
}

}  // namespace
