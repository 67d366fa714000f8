// Writing BIFF8 records: the record frame and the XLUnicodeString forms that
// record bodies hold. Record types are in biffrecords.h; byte building in
// bytewriter.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sheets/bytewriter.h"

namespace korvessa {

// One record: type, body length, body. Throws std::length_error when the
// body does not fit the 16-bit length field.
std::string BiffRecord(std::uint16_t type, std::string_view body);
void AppendBiffRecord(ByteWriter& out, std::uint16_t type, std::string_view body);

// How the characters of an XLUnicodeString are stored: 8-bit when every
// unit fits (kFit), or as told.
enum class BiffChars { kFit, kCompressed, kWide };

// True when some unit of `text` needs the 16-bit form.
bool NeedsWideChars(std::u16string_view text);

// The flags byte (fHighByte plus `extraFlags`) and the characters.
void AppendBiffChars(ByteWriter& out, std::u16string_view text, BiffChars form = BiffChars::kFit,
                     unsigned extraFlags = 0);
// XLUnicodeString: a 16-bit count, then flags and characters.
void AppendBiffString16(ByteWriter& out, std::u16string_view text,
                        BiffChars form = BiffChars::kFit);
// ShortXLUnicodeString: an 8-bit count, then flags and characters.
void AppendBiffString8(ByteWriter& out, std::u16string_view text, BiffChars form = BiffChars::kFit);
std::string BiffString16(std::u16string_view text, BiffChars form = BiffChars::kFit);
std::string BiffString8(std::u16string_view text, BiffChars form = BiffChars::kFit);

}  // namespace korvessa
