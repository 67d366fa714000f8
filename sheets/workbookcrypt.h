// Workbooks encrypted with the file format's default password. Excel
// encrypts an .xls with a built-in password when the workbook is only
// write-protected or its structure is protected, and spreadsheet
// applications open such files without asking; any other password keeps the
// workbook closed.
#pragma once

#include <string>

namespace korvessa {

enum class BiffDecryption {
  kNotEncrypted,  // no FILEPASS record among the workbook globals
  kDecrypted,     // RC4 or RC4 CryptoAPI with the default password, now removed
  kPassword,      // another password, or an encryption not read here
};

// Removes the encryption that a FILEPASS record among the globals of a BIFF8
// Workbook stream announces, in place. The record headers, the BOF records
// and the sheet positions in BOUNDSHEET records stay as they were; every
// other record body after the FILEPASS record is decrypted. kPassword leaves
// the stream unchanged.
BiffDecryption DecryptBiffStream(std::string& stream);

}  // namespace korvessa
