// Checking a release signature with a fixed key and signature made by the
// openssl command line, so both systems' checks (OpenSSL here, BCrypt on
// Windows) are held to the same answers.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/Digest.h"
#include "platform/Signing.h"

namespace {

// N counts bytes, so the text must hold 2 * N hex digits: 130 for a key and 128 for a signature. A
// text that does not fit is reported with its digits.
template <size_t N>
std::array<uint8_t, N> FromHex(const char* hex) {
  std::array<uint8_t, N> out{};
  EXPECT_TRUE(Digests::FromHex(hex, out)) << hex;
  return out;
}

// The first line is the mark 04 and the 32 bytes of X, the second the 32 bytes of Y: 1 + 32 + 32 =
// 65.
const Signing::PublicKey kKey = FromHex<65>(
    "04831ac353da23c5569b7112380c6c6dc7411ce36086652b15121d7be9b9f548ff"
    "9e892902dee8668209f8dccad2a2a75dcd5cf25f16bd206f8d0033dc081b7cec");
// Two raw 32-byte numbers, r then s, not the DER sequence that openssl writes.
const Signing::Signature kSignature = FromHex<64>(
    "e76ba6e73404ece957d5dbb4da703ec0954b6e8d878ebdee1bc8b35512c0a95c"
    "f5313e46d85f793282ed28b55b7909d88d1e91bb0e0f5453cba83463b3f164ed");
// The signature covers exactly these 14 bytes, with no line end; the "message longer" case adds
// one and must fail.
const std::string kMessage = "hello manifest";

TEST(SigningCheck, OnlyTheSignedMessageWithItsKeyAndSignaturePasses) {
  Signing::Signature flippedSignature = kSignature;
  // Byte 40 lies in the second half, so only s changes.
  flippedSignature[40] ^= 0x01;
  Signing::PublicKey otherKey = kKey;
  // The last byte of Y goes from ec to ed. For one X only Y and p - Y lie on the curve, so Verify
  // must answer false for a key that is no point.
  otherKey[64] ^= 0x01;
  struct Case {
    const char* what;
    Signing::PublicKey key;
    std::string message;
    Signing::Signature signature;
    bool passes;
  };
  // Each refused row differs from the first in one input, so a wrong pass names its cause. Zero is
  // outside the range ECDSA allows for r and s.
  const Case cases[] = {
      {"as signed", kKey, kMessage, kSignature, true},
      {"message changed", kKey, "hello manifesT", kSignature, false},
      {"message longer", kKey, kMessage + "\n", kSignature, false},
      {"signature changed", kKey, kMessage, flippedSignature, false},
      {"signature zero", kKey, kMessage, Signing::Signature{}, false},
      {"another key", otherKey, kMessage, kSignature, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Signing::Verify(c.key, c.message, c.signature), c.passes) << c.what;
  }
}

// packsmith reads the keys to trust from PEM on either system.
TEST(SigningCheck, PublicKeysAreReadFromPemOnlyForP256) {
  std::string error;
  const auto key = Signing::PublicKeyFromPem(
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEgxrDU9ojxVabcRI4DGxtx0Ec42CG\n"
      "ZSsVEh176bn1SP+eiSkC3uhmggn43MrSoqddzVzyXxa9IG+NADPcCBt87A==\n"
      "-----END PUBLIC KEY-----\n",
      error);
  ASSERT_TRUE(key) << error;
  EXPECT_EQ(*key, kKey);
  // The P-384 key is well formed and is refused for its curve alone.
  const std::pair<const char*, std::string> refused[] = {
      {"P-384",
       "-----BEGIN PUBLIC KEY-----\n"
       "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE/LYDQ9JXRD0eUEjhSLlVr0hmgoPvCuo6\n"
       "OxqPNbCrtSwJ+NQ5KNRIVfmSNcGNyOjnohhbHIsnofnMNM+uE1XsIif8g5QDC+hF\n"
       "M8ri4TrDAJ1aKY7KUkvgGXkBTBSqFRY0\n"
       "-----END PUBLIC KEY-----\n"},
      {"not base64", "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n"},
      {"no PEM", "just text"},
      {"empty", ""},
  };
  for (const auto& [what, pem] : refused) {
    // Without this, the message of an earlier row would satisfy the check below.
    error.clear();
    EXPECT_FALSE(Signing::PublicKeyFromPem(pem, error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

TEST(SigningCheck, KeysAreUncompressedPointsAndFingerprintsTheirSha256) {
  EXPECT_TRUE(Signing::IsValidPublicKey(kKey));
  Signing::PublicKey compressedMark = kKey;
  compressedMark[0] = 0x02;
  EXPECT_FALSE(Signing::IsValidPublicKey(compressedMark));
  // Verify must refuse the key by itself, without the caller asking IsValidPublicKey first.
  EXPECT_FALSE(Signing::Verify(compressedMark, kMessage, kSignature));
  EXPECT_EQ(Signing::Fingerprint(kKey),
            "0589ae7d5e6e86c7bae67ad491093c4a06f5ad40f2e29d2f79185522ca4772ad");
  EXPECT_EQ(Signing::ShortFingerprint(kKey), "0589ae7d5e6e86c7");
}

}  // namespace
