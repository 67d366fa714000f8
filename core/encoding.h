// Conversion between GBK texts and UTF-16, the form the HTTP and expression
// engines work in. The code page is 936 exactly as the desktop system has it
// (ICU's "windows-936-2000"): 0x80 is the euro sign, and characters without a
// GBK form become "?".
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace korvessa {

// UTF-16LE bytes of the text with a two-byte terminator, or without it when
// dropTerminator is true. The empty text gives the empty block either way.
ByteBlock TextToWide(TextView text, bool dropTerminator = false);

// GBK text of the UTF-16LE units in the block (an odd last byte is ignored),
// up to the first zero unit.
Text WideToText(std::string_view block);

// The same conversions on native UTF-16 strings. GbkToUtf16 stops at the first
// zero byte; Utf16ToGbk keeps zero units (callers cut where they need to).
// Utf16ToGbk maps a character without a GBK form to a similar one where the
// code page has a fallback for it (as the desktop conversion does), unless
// bestFit is false: then every such character becomes "?".
std::u16string GbkToUtf16(TextView text);
Text Utf16ToGbk(std::u16string_view units, bool bestFit = true);

// UTF-8 form of a GBK text (for addresses handed to the network library).
std::string GbkToUtf8(TextView text);

// Text files saved as Unicode: a spreadsheet's "Unicode text" (UTF-16LE
// after the byte order mark FF FE) and UTF-8 after the mark EF BB BF.

// Where such a file is damaged; it is read up to there.
enum class UnicodeTextDamage {
  kNone,
  kOddByteCount,       // UTF-16 ending in half a unit
  kUnpairedSurrogate,  // UTF-16 with half of a surrogate pair
  kInvalidUtf8,        // bytes that are no UTF-8
};

struct UnicodeTextFile {
  bool unicode = false;  // the bytes started with one of the two marks
  UnicodeTextDamage damage = UnicodeTextDamage::kNone;
  std::size_t damageOffset = 0;  // of the damage, in bytes from the file's start
};

// Bytes that start with a UTF-16LE or UTF-8 byte order mark become the GBK
// text of what follows the mark, with "?" for characters GBK lacks; the text
// ends where the bytes are damaged. Bytes without a mark stay as they are:
// their encoding is not guessed.
UnicodeTextFile UnicodeTextToGbk(ByteBlock& bytes);

}  // namespace korvessa
