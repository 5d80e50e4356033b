#pragma once
// Reading manifests with the message boxes recorded, shared by the manifest
// tests of both systems.
#include <gtest/gtest.h>

#include "platform/MessageBox.h"

struct SessionManifestRead : ::testing::Test {
  RecordingPresenter boxes;
  ScopedPresenter scope{&boxes};
};

inline constexpr const char* kHash = "00112233445566778899aabbccddeeff";
