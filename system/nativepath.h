// Conversion between the program's GBK paths and the file system's own names.
//
// Paths inside the program are GBK texts in which both "/" and "\" separate
// folders. The file system (Linux) names files with arbitrary bytes, normally
// UTF-8. A name that GBK cannot hold exactly (a character outside GBK, bytes
// that are not UTF-8, a literal backslash) is not dropped: each such byte is
// written as the escape 0xFF followed by two upper-case hex digits. No GBK
// character uses the byte 0xFF (code page 936 gives it alone to the
// private-use U+F8F5, which is escaped like a character outside GBK), so the
// escape only ever stands for such a byte, and converting back gives the
// original name byte for byte.
//
// Paths are read by the file-name rule of core/charstep.h (0x80 is a character
// of its own) and converted with core/encoding.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace korvessa {

// The escape byte; never part of a GBK character.
inline constexpr char kNativeByteEscape = '\xFF';

// The native form of a GBK path, separators as "/". Nothing when the text is
// not valid GBK (a dangling lead byte, a broken escape) or holds a zero byte.
std::optional<std::string> NativePath(TextView gbkPath);
// The GBK form of a native path or name; every input has one, and NativePath
// of the result gives the input back.
Text GbkPathFromNative(std::string_view nativePath);

}  // namespace korvessa
