/*
 * Makes, loads and uses ECDSA P-256 keys through OpenSSL, with SHA-256 as the digest. Keys are
 * read and written as PEM, while callers hold a public key as its 65-byte uncompressed point and a
 * signature as r then s, 32 bytes each. PointOf turns an OpenSSL key into those 65 bytes and
 * refuses other curves; PublicPkey goes the other way for checking. Sign and Verify convert
 * between the fixed 64 bytes and the DER form that OpenSSL works with.
 */
#include "platform/Signing.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FileIo.h"

namespace Signing {

namespace {

EVP_PKEY* Key(void* p) { return static_cast<EVP_PKEY*>(p); }

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct SigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using SigPtr = std::unique_ptr<ECDSA_SIG, SigFree>;

// The DER header of a SubjectPublicKeyInfo for an uncompressed P-256 point:
// the point's 65 bytes follow it.
constexpr uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                   0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                   0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// Reports the oldest entry of the thread's error queue and drops the rest, so they can't turn up
// in the text of a later failure. With an empty queue the result is `what` alone.
std::string OpenSslError(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + " (" + text + ")";
}

// The key's group must be P-256 and its point uncompressed.
bool PointOf(EVP_PKEY* pkey, PublicKey& out) {
  char group[64] = {};
  size_t groupLength = 0;
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &groupLength) != 1 ||
      std::string_view(group, groupLength) != "prime256v1") {
    return false;
  }
  // The point as stored may be compressed; ask for the uncompressed form.
  EVP_PKEY_set_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                 OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
  size_t length = 0;
  // A compressed point would be 33 bytes starting with 0x02 or 0x03, so both the length and the
  // first byte are checked.
  return EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(),
                                         out.size(), &length) == 1 &&
         length == out.size() && out[0] == 0x04;
}

PkeyPtr PublicPkey(const PublicKey& key) {
  // 26 header bytes and 65 point bytes make 91 bytes of DER, which lets the general decoder build
  // the key and check the point.
  std::vector<uint8_t> der(kSpkiPrefix, kSpkiPrefix + sizeof kSpkiPrefix);
  der.insert(der.end(), key.begin(), key.end());
  const unsigned char* p = der.data();
  PkeyPtr pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  // Failure is told by the null result alone; its queue entries would otherwise end up in an
  // unrelated message.
  ERR_clear_error();
  // d2i_PUBKEY moves p past what it read, so a p short of the end means bytes were left over.
  if (pkey && p != der.data() + der.size()) pkey.reset();
  return pkey;
}

std::string PemOf(EVP_PKEY* pkey, bool privateKey) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  const int written =
      privateKey ? PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr)
                 : PEM_write_bio_PUBKEY(bio.get(), pkey);
  if (written != 1) return {};
  char* data = nullptr;
  // The data still belongs to the BIO, so it is copied into the string before bio is freed on
  // return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Creates path with exactly these bytes; refuses a path that exists.
std::string WriteNewFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  // O_EXCL makes the existence check and the creation one step, and it refuses a symbolic link as
  // well.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return path.string() + ": " + std::strerror(errno);
  ::fchmod(fd, mode);  // the umask may have taken bits the file must have
  const bool ok = FileIo::WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  // Kept before close and unlink can replace the errno of a failed write or fsync.
  const int error = errno;
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    return path.string() + ": " + std::strerror(ok ? errno : error);
  }
  return {};
}

}  // namespace

PrivateKey::PrivateKey() = default;
// A moved-from or default key holds null, which EVP_PKEY_free accepts.
PrivateKey::~PrivateKey() { EVP_PKEY_free(Key(pkey_)); }
PrivateKey::PrivateKey(PrivateKey&& other) noexcept : pkey_(other.pkey_), public_(other.public_) {
  // Two objects with the same pointer would free it twice.
  other.pkey_ = nullptr;
}
PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  // Moving a key onto itself would otherwise free the very key it goes on holding.
  if (this != &other) {
    EVP_PKEY_free(Key(pkey_));
    pkey_ = other.pkey_;
    public_ = other.public_;
    other.pkey_ = nullptr;
  }
  return *this;
}

std::filesystem::path PublicKeyFileFor(const std::filesystem::path& keyFile) {
  std::filesystem::path pub = keyFile;
  // Appends to the whole name instead of replacing the extension: "a.pem" gives "a.pem.pub".
  pub += ".pub";
  return pub;
}

Result<void> GenerateKeyFiles(const std::filesystem::path& keyFile) {
  const std::filesystem::path pubFile = PublicKeyFileFor(keyFile);
  std::error_code ec;
  for (const auto& path : {keyFile, pubFile}) {
    // symlink_status looks at the link itself, so a dangling link counts as taken too. Both names
    // are checked before anything is written; WriteNewFile still refuses a file that appears in
    // the meantime.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
      return Fail(path.string() + " exists; a key file is never overwritten");
    }
  }
  PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!pkey) return Fail(OpenSslError("no P-256 key could be made"));
  const std::string privatePem = PemOf(pkey.get(), true);
  const std::string publicPem = PemOf(pkey.get(), false);
  if (privatePem.empty() || publicPem.empty())
    return Fail(OpenSslError("the key could not be written as PEM"));
  if (std::string error = WriteNewFile(keyFile, privatePem, 0600); !error.empty())
    return Fail(error);
  // If the public half can't be written, the private file just made is removed, so a failed call
  // leaves no half pair and can be repeated.
  if (std::string error = WriteNewFile(pubFile, publicPem, 0644); !error.empty()) {
    ::unlink(keyFile.c_str());
    return Fail(error);
  }
  return {};
}

Result<PrivateKey> PrivateKeyFromPem(std::string_view pem) {
  // The BIO reads pem in place without copying it, so the text must stay alive until parsing is
  // done.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!pkey) return Fail(OpenSslError("not a PEM private key"));
  PrivateKey key;
  // The public half is taken from the private key itself, so the two in one PrivateKey match.
  if (!PointOf(pkey.get(), key.public_)) return Fail("not an ECDSA P-256 key");
  // Ownership passes only after the curve check; until then pkey frees the key on a failed return.
  key.pkey_ = pkey.release();
  return key;
}

Result<PublicKey> PublicKeyFromPem(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr pkey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!pkey) return Fail(OpenSslError("not a PEM public key"));
  PublicKey key{};
  if (!PointOf(pkey.get(), key)) return Fail("not an ECDSA P-256 key");
  return key;
}

// The first byte needs its own test: hybrid points start with 0x06 or 0x07, are also 65 bytes
// long, and may decode. PublicPkey then fails for a point that isn't on the curve.
bool IsValidPublicKey(const PublicKey& key) { return key[0] == 0x04 && PublicPkey(key) != nullptr; }

Result<Signature> Sign(const PrivateKey& key, std::string_view message) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t length = 0;
  // A default or moved-from key is refused here. The EVP_DigestSign call with a null buffer signs
  // nothing and only asks for the largest size a signature can have.
  if (!ctx || key.pkey_ == nullptr ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, Key(key.pkey_),
                            nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return Fail(OpenSslError("signing could not start"));
  }
  std::vector<unsigned char> der(length);
  // DER lengths vary, so this call lowers length to the bytes really written, say 70 of 72. The
  // decoding below must use length, not der.size().
  if (EVP_DigestSign(ctx.get(), der.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return Fail(OpenSslError("signing failed"));
  }
  const unsigned char* p = der.data();
  SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
  Signature out{};
  // Padding on the left keeps s at offset 32: an r that fits in 31 bytes gets one leading zero. A
  // value over 32 bytes makes the call fail.
  if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32) {
    return Fail(OpenSslError("the signature has an unexpected form"));
  }
  return out;
}

bool Verify(const PublicKey& key, std::string_view message, const Signature& signature) {
  PkeyPtr pkey = PublicPkey(key);
  SigPtr sig(ECDSA_SIG_new());
  if (!pkey || !sig) return false;
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // On success sig owns r and s and frees them; on failure they are still ours. BN_free accepts
  // null, so one failed conversion needs no separate case.
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_ECDSA_SIG allocates the buffer itself, hence the OPENSSL_free below.
  const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLength <= 0) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Only 1 means a match: 0 is a wrong signature and a negative number an error, so a plain truth
  // test would accept errors.
  const bool ok =
      ctx &&
      EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, pkey.get(),
                              nullptr) == 1 &&
      EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(derLength),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  OPENSSL_free(der);
  ERR_clear_error();
  return ok;
}

}  // namespace Signing
