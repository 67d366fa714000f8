// .xls workbooks encrypted in the test, made from the published description
// of the file format's RC4 and RC4 CryptoAPI encryption: a FILEPASS record and
// the records after it encrypted with a keystream that starts afresh every
// 1024 bytes of the stream.
#pragma once

#include <string>
#include <string_view>

namespace xlstest {

enum class Rc4Method { kRc4, kCryptoApi };

struct XlsEncryption {
  Rc4Method method = Rc4Method::kRc4;
  std::u16string password;
  std::string salt = std::string(16, '\x5A');  // 16 bytes
  unsigned keyBits = 128;                      // CryptoAPI only: 40 to 128
  std::string verifier = "0123456789abcdef";   // 16 bytes, any
};

// The FILEPASS record of this encryption.
std::string FilePass(const XlsEncryption& encryption);

// Encrypts the bodies of the records after the first FILEPASS record of a
// Workbook stream in place, leaving the BOF, FILEPASS, USREXCL, FILELOCK,
// INTERFACEHDR, RRDINFO and RRDHEAD records and the sheet positions of the
// BOUNDSHEET records plain.
void EncryptAfterFilePass(std::string& stream, const XlsEncryption& encryption);

}  // namespace xlstest
