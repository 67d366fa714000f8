// Bytes for the binary formats of the template workbook: built with the
// writers of sheets/, texts converted from the generator's UTF-8 inputs.
#pragma once

#include <string>
#include <string_view>

#include "sheets/bytewriter.h"
#include "sheets/cfbwriter.h"

namespace xlsgen {

using Bytes = std::string;
using korvessa::ByteWriter;
using korvessa::CfbNode;
using korvessa::CfbStorage;
using korvessa::CfbStream;

// UTF-16LE code units of a UTF-8 text (the generator's inputs are UTF-8).
std::u16string Utf8ToUtf16(std::string_view utf8);
Bytes Utf16Le(std::u16string_view text);
// GBK (code page 936) bytes of a UTF-8 text; throws when a character has none.
Bytes Utf8ToGbk(std::string_view utf8);

}  // namespace xlsgen
