#include "tests/sheets/xls/xlsencrypt.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <stdexcept>

#include "tests/support/xlsbuilder.h"

namespace xlstest {

namespace {

std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1) {
    throw std::runtime_error("digest");
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string Md5(std::string_view data) { return Digest(EVP_md5(), data); }
std::string Sha1(std::string_view data) { return Digest(EVP_sha1(), data); }

// `length` bytes of the RC4 keystream of `key` (RC4 is in OpenSSL's legacy
// provider, loaded into a context of the test's own).
std::string Rc4Keystream(const std::string& key, std::size_t length) {
  static OSSL_LIB_CTX* context = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (OSSL_PROVIDER_load(c, "legacy") == nullptr || OSSL_PROVIDER_load(c, "default") == nullptr) {
      throw std::runtime_error("no legacy provider");
    }
    return c;
  }();
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(context, "RC4", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string stream(length, '\0');
  int written = 0;
  const bool ok =
      rc4 != nullptr && ctx != nullptr &&
      EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
      EVP_EncryptInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                          nullptr) == 1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(stream.data()), &written,
                        reinterpret_cast<const unsigned char*>(stream.data()),
                        static_cast<int>(length)) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(rc4);
  if (!ok) throw std::runtime_error("rc4");
  return stream;
}

std::string Utf16(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += Le16(c);
  return out;
}

// The key of one 1024-byte block.
std::string BlockKey(const XlsEncryption& e, std::uint32_t block) {
  if (e.method == Rc4Method::kRc4) {
    // MD5 of the password; sixteen times its first five bytes and the salt,
    // hashed again; its first five bytes and the block number, hashed.
    const std::string h0 = Md5(Utf16(e.password));
    std::string buffer;
    for (int i = 0; i < 16; ++i) buffer += h0.substr(0, 5) + e.salt;
    return Md5(Md5(buffer).substr(0, 5) + Le32(block));
  }
  // SHA-1 of salt and password, then of that and the block number; a 40-bit
  // key is padded with zeros to 128 bits.
  std::string key = Sha1(Sha1(e.salt + Utf16(e.password)) + Le32(block)).substr(0, e.keyBits / 8);
  if (e.keyBits == 40) key.resize(16, '\0');
  return key;
}

std::string Xor(std::string data, const std::string& stream) {
  for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= stream[i];
  return data;
}

}  // namespace

std::string FilePass(const XlsEncryption& e) {
  const std::string key = BlockKey(e, 0);
  if (e.method == Rc4Method::kRc4) {
    const std::string both = e.verifier + Md5(e.verifier);
    return Record(0x002F,
                  Le16(1) + Le16(1) + Le16(1) + e.salt + Xor(both, Rc4Keystream(key, both.size())));
  }
  const std::string both = e.verifier + Sha1(e.verifier);
  const std::string encrypted = Xor(both, Rc4Keystream(key, both.size()));
  // Flags fCryptoAPI; RC4; SHA-1; key size; PROV_RSA_FULL; the provider.
  const std::string header = Le32(0x04) + Le32(0) + Le32(0x6801) + Le32(0x8004) + Le32(e.keyBits) +
                             Le32(1) + Le32(0) + Le32(0) +
                             Utf16(u"Microsoft Base Cryptographic Provider v1.0") + Le16(0);
  const std::string verifier =
      Le32(16) + e.salt + encrypted.substr(0, 16) + Le32(20) + encrypted.substr(16);
  return Record(0x002F, Le16(1) + Le16(4) + Le16(2) + Le32(0x04) +
                            Le32(static_cast<std::uint32_t>(header.size())) + header + verifier);
}

void EncryptAfterFilePass(std::string& stream, const XlsEncryption& e) {
  // The keystream of the whole stream, block by block.
  std::string keystream;
  for (std::uint32_t block = 0; keystream.size() < stream.size(); ++block) {
    keystream += Rc4Keystream(BlockKey(e, block), 1024);
  }
  bool after = false;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const unsigned type =
        static_cast<unsigned char>(stream[at]) | static_cast<unsigned char>(stream[at + 1]) << 8;
    const unsigned size = static_cast<unsigned char>(stream[at + 2]) |
                          static_cast<unsigned char>(stream[at + 3]) << 8;
    std::size_t from = at + 4;
    const std::size_t to = from + size;
    at = to;
    const bool plain = type == 0x0809 || type == 0x002F || type == 0x0194 || type == 0x0195 ||
                       type == 0x00E1 || type == 0x0196 || type == 0x0138;
    if (type == 0x002F) after = true;
    if (!after || plain) continue;
    if (type == 0x0085) from += 4;  // the sheet's position
    for (std::size_t i = from; i < to && i < stream.size(); ++i) stream[i] ^= keystream[i];
  }
}

}  // namespace xlstest
