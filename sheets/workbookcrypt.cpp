#include "sheets/workbookcrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace korvessa {
namespace {

// The password Excel encrypts a workbook with when it is only protected
// against changes (write protection, a protected structure). It is the file
// format's published default, so such workbooks open without asking.
constexpr std::u16string_view kDefaultPassword = u"VelvetSweatshop";

// Record types.
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kUsrExcl = 0x0194;
constexpr std::uint16_t kFileLock = 0x0195;
constexpr std::uint16_t kInterfaceHdr = 0x00E1;
constexpr std::uint16_t kRrdInfo = 0x0196;
constexpr std::uint16_t kRrdHead = 0x0138;
constexpr std::uint16_t kBiff8 = 0x0600;

// The stream is encrypted in blocks of this many bytes, each with a key of
// its own.
constexpr std::size_t kBlockSize = 1024;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kVerifierSize = 16;
constexpr std::uint32_t kAlgorithmRc4 = 0x6801;
constexpr std::uint32_t kAlgorithmSha1 = 0x8004;

std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t U32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

std::string Le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

std::string PasswordBytes() {
  std::string bytes;
  for (char16_t c : kDefaultPassword) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// MD5, SHA-1 and RC4 from libcrypto. RC4 lives in OpenSSL's legacy
// provider; it is loaded into a library context of our own, so that the
// rest of the process (the HTTP library) keeps OpenSSL's defaults.
class Crypto {
 public:
  static const Crypto* Get() {
    static const Crypto crypto;
    return crypto.rc4_ != nullptr && crypto.md5_ != nullptr && crypto.sha1_ != nullptr ? &crypto
                                                                                       : nullptr;
  }

  bool Digest(bool sha1, std::string_view data, std::string& out) const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, sha1 ? sha1_ : md5_, nullptr) !=
        1) {
      return false;
    }
    out.assign(reinterpret_cast<const char*>(digest.data()), size);
    return true;
  }

  const EVP_CIPHER* rc4() const { return rc4_; }

 private:
  Crypto() {
    context_ = OSSL_LIB_CTX_new();
    if (context_ == nullptr) return;
    if (OSSL_PROVIDER_load(context_, "default") == nullptr ||
        OSSL_PROVIDER_load(context_, "legacy") == nullptr) {
      return;
    }
    rc4_ = EVP_CIPHER_fetch(context_, "RC4", nullptr);
    md5_ = EVP_MD_fetch(context_, "MD5", nullptr);
    sha1_ = EVP_MD_fetch(context_, "SHA1", nullptr);
  }
  // Kept for the whole run: the fetched algorithms are shared by every
  // reading thread.
  OSSL_LIB_CTX* context_ = nullptr;
  EVP_CIPHER* rc4_ = nullptr;
  EVP_MD* md5_ = nullptr;
  EVP_MD* sha1_ = nullptr;
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// An RC4 keystream that starts afresh, with a key of its own, at every block.
class BlockCipher {
 public:
  BlockCipher(const Crypto& crypto, bool cryptoApi, std::string keyBase, std::size_t keyBytes)
      : crypto_(crypto),
        cryptoApi_(cryptoApi),
        keyBase_(std::move(keyBase)),
        keyBytes_(keyBytes),
        context_(EVP_CIPHER_CTX_new()) {}

  // Starts the keystream of a block.
  bool Start(std::uint32_t block) {
    // RC4: MD5 of the truncated hash and the block number, all 128 bits a
    // key. CryptoAPI: SHA-1 of the hash and the block number, as many bits
    // as the key has; a 40-bit key is padded with zeros to 128 bits.
    std::string hash;
    if (!crypto_.Digest(cryptoApi_, keyBase_ + Le32(block), hash)) return false;
    std::string key = hash.substr(0, keyBytes_);
    if (cryptoApi_ && keyBytes_ == 5) key.resize(16, '\0');
    if (!context_ ||
        EVP_CipherInit_ex2(context_.get(), crypto_.rc4(), nullptr, nullptr, 1, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(context_.get(), static_cast<int>(key.size())) != 1 ||
        EVP_CipherInit_ex2(context_.get(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr, 1,
                           nullptr) != 1) {
      return false;
    }
    block_ = block;
    used_ = 0;
    return true;
  }

  // XORs the next bytes of the keystream into `bytes`.
  bool Apply(char* bytes, std::size_t count) {
    int written = 0;
    auto* data = reinterpret_cast<unsigned char*>(bytes);
    if (EVP_CipherUpdate(context_.get(), data, &written, data, static_cast<int>(count)) != 1 ||
        static_cast<std::size_t>(written) != count) {
      return false;
    }
    used_ += count;
    return true;
  }

  // XORs the keystream at these positions of the stream into its bytes.
  bool ApplyAt(std::string& stream, std::size_t from, std::size_t to) {
    while (from < to) {
      const auto block = static_cast<std::uint32_t>(from / kBlockSize);
      const std::size_t offset = from % kBlockSize;
      if (block != block_ || offset < used_) {
        if (!Start(block)) return false;
      }
      // Keystream of the bytes skipped in this block (record headers, plain
      // records) is drawn and thrown away.
      std::array<char, kBlockSize> skipped{};
      if (offset > used_ && !Apply(skipped.data(), offset - used_)) return false;
      const std::size_t count = std::min(to - from, kBlockSize - offset);
      if (!Apply(stream.data() + from, count)) return false;
      from += count;
    }
    return true;
  }

 private:
  const Crypto& crypto_;
  bool cryptoApi_;
  std::string keyBase_;  // the hash the block keys are made from
  std::size_t keyBytes_;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context_;
  std::uint32_t block_ = 0xFFFFFFFF;
  std::size_t used_ = 0;  // keystream bytes drawn in this block
};

// The key material of a FILEPASS record for the default password, if the
// password is that one.
struct Encryption {
  bool cryptoApi = false;
  std::string keyBase;
  std::size_t keyBytes = 16;
};

// RC4 (version 1.1): salt, encrypted verifier and the encrypted MD5 of it.
bool CheckRc4(const Crypto& crypto, std::string_view body, Encryption& out) {
  if (body.size() < 6 + kSaltSize + 2 * kVerifierSize) return false;
  const std::string_view salt = body.substr(6, kSaltSize);
  std::string passwordHash;
  if (!crypto.Digest(false, PasswordBytes(), passwordHash)) return false;
  // Sixteen copies of the first 40 bits of the hash and the salt.
  std::string buffer;
  for (int i = 0; i < 16; ++i) buffer.append(passwordHash, 0, 5).append(salt);
  std::string hash;
  if (!crypto.Digest(false, buffer, hash)) return false;
  out = {false, hash.substr(0, 5), 16};

  BlockCipher cipher(crypto, false, out.keyBase, out.keyBytes);
  std::string verifier(body.substr(6 + kSaltSize, 2 * kVerifierSize));
  if (!cipher.Start(0) || !cipher.Apply(verifier.data(), verifier.size())) return false;
  std::string digest;
  return crypto.Digest(false, verifier.substr(0, kVerifierSize), digest) &&
         digest == verifier.substr(kVerifierSize);
}

// RC4 CryptoAPI (versions 2.2, 3.2, 4.2): an encryption header naming RC4
// and SHA-1 and the key size, then the verifier with its encrypted SHA-1.
bool CheckCryptoApi(const Crypto& crypto, std::string_view body, Encryption& out) {
  if (body.size() < 14) return false;
  const std::uint32_t headerSize = U32(body, 10);
  if (headerSize < 32 || headerSize > body.size() - 14) return false;
  const std::string_view header = body.substr(14, headerSize);
  const std::uint32_t algorithm = U32(header, 8);
  const std::uint32_t hashAlgorithm = U32(header, 12);
  std::uint32_t keyBits = U32(header, 16);
  if (keyBits == 0) keyBits = 40;
  if ((algorithm != kAlgorithmRc4 && algorithm != 0) ||
      (hashAlgorithm != kAlgorithmSha1 && hashAlgorithm != 0) || keyBits < 40 || keyBits > 128 ||
      keyBits % 8 != 0) {
    return false;
  }
  const std::string_view verifierPart = body.substr(14 + headerSize);
  if (verifierPart.size() < 4 || U32(verifierPart, 0) != kSaltSize ||
      verifierPart.size() < 4 + kSaltSize + kVerifierSize + 4) {
    return false;
  }
  const std::string_view salt = verifierPart.substr(4, kSaltSize);
  const std::uint32_t hashSize = U32(verifierPart, 4 + kSaltSize + kVerifierSize);
  if (hashSize != 20 || verifierPart.size() < 4 + kSaltSize + kVerifierSize + 4 + hashSize) {
    return false;
  }
  std::string hash;
  if (!crypto.Digest(true, std::string(salt) + PasswordBytes(), hash)) return false;
  out = {true, hash, keyBits / 8};

  BlockCipher cipher(crypto, true, out.keyBase, out.keyBytes);
  std::string verifier(verifierPart.substr(4 + kSaltSize, kVerifierSize));
  verifier.append(verifierPart.substr(4 + kSaltSize + kVerifierSize + 4, hashSize));
  if (!cipher.Start(0) || !cipher.Apply(verifier.data(), verifier.size())) return false;
  std::string digest;
  return crypto.Digest(true, verifier.substr(0, kVerifierSize), digest) &&
         digest == verifier.substr(kVerifierSize);
}

bool IsPlainRecord(std::uint16_t type) {
  switch (type) {
    case kBof:
    case kFilePass:
    case kUsrExcl:
    case kFileLock:
    case kInterfaceHdr:
    case kRrdInfo:
    case kRrdHead:
      return true;
    default:
      return false;
  }
}

}  // namespace

BiffDecryption DecryptBiffStream(std::string& stream) {
  // Older workbooks encrypt otherwise; their reader says what they are.
  if (stream.size() < 8 || U16(stream, 0) != kBof || U16(stream, 4) != kBiff8) {
    return BiffDecryption::kNotEncrypted;
  }
  // The FILEPASS record among the globals, which end with their EOF record.
  std::size_t at = 0;
  std::string_view filePass;
  while (stream.size() - at >= 4) {
    const std::uint16_t type = U16(stream, at);
    const std::uint16_t size = U16(stream, at + 2);
    if (stream.size() - at - 4 < size || type == kEof) return BiffDecryption::kNotEncrypted;
    at += 4 + std::size_t{size};
    if (type == kFilePass) {
      filePass = std::string_view(stream).substr(at - size, size);
      break;
    }
  }
  if (filePass.data() == nullptr) return BiffDecryption::kNotEncrypted;

  // Encryption type 1 is RC4; 0, the older XOR obfuscation, is not read.
  const Crypto* crypto = Crypto::Get();
  if (crypto == nullptr || filePass.size() < 6 || U16(filePass, 0) != 1) {
    return BiffDecryption::kPassword;
  }
  const std::uint16_t major = U16(filePass, 2);
  const std::uint16_t minor = U16(filePass, 4);
  Encryption encryption;
  const bool known = major == 1 && minor == 1 ? CheckRc4(*crypto, filePass, encryption)
                     : major >= 2 && major <= 4 && minor == 2
                         ? CheckCryptoApi(*crypto, filePass, encryption)
                         : false;
  if (!known) return BiffDecryption::kPassword;

  // Every record after the FILEPASS record, headers aside, is encrypted with
  // the keystream of its position in the stream, except a few records and
  // the sheet position at the start of BOUNDSHEET.
  std::string decrypted = stream;
  BlockCipher cipher(*crypto, encryption.cryptoApi, encryption.keyBase, encryption.keyBytes);
  while (decrypted.size() - at >= 4) {
    const std::uint16_t type = U16(decrypted, at);
    const std::uint16_t size = U16(decrypted, at + 2);
    std::size_t from = at + 4;
    const std::size_t to = std::min(from + size, decrypted.size());
    at = to;
    if (IsPlainRecord(type)) continue;
    if (type == kBoundSheet) from = std::min(from + 4, to);
    if (!cipher.ApplyAt(decrypted, from, to)) return BiffDecryption::kPassword;
  }
  stream = std::move(decrypted);
  return BiffDecryption::kDecrypted;
}

}  // namespace korvessa
