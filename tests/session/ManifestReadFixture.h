#pragma once
// Reading manifests with the message boxes recorded, shared by the manifest
// tests of both systems.
#include <gtest/gtest.h>

#include <string>

#include "platform/MessageBox.h"
#include "session/Manifest.h"

inline constexpr const char* kHash = "00112233445566778899aabbccddeeff";

struct SessionManifestRead : ::testing::Test {
  RecordingPresenter boxes;
  ScopedPresenter scope{&boxes};

  // Checks the verdict a self entry with `path` (as written in the XML) carries.
  static void ExpectSelfVerdict(const std::string& path, const std::string& unsafe) {
    const Manifest m = ManifestReader::Read("<r><t timestamp=\"1\"/><self path=\"" + path +
                                            "\" hash=\"" + kHash + "\" size=\"1\"/></r>")
                           .value();
    ASSERT_TRUE(m.self) << path;
    EXPECT_EQ(m.self->unsafe, unsafe) << path;
  }
};
