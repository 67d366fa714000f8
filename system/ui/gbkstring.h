// The one conversion between the program's GBK texts and Qt's Unicode strings.
//
// Every text that goes into a widget passes through GbkToQString, every text
// read back from one through QStringToGbk. Both are the conversion of
// core/encoding.h (code page 936 as Windows defines it: 0x80 is the euro
// sign), so a GBK text survives the round trip through a widget unchanged.
// Bytes that are not GBK (a dangling lead byte, an invalid pair) show as
// U+FFFD; characters GBK cannot hold come back as "?", without best fit. A
// text ends at its first zero byte. File names do not go through here: they
// keep their exact native bytes (see system/nativepath.h).
#pragma once

#include <QString>

#include "core/text.h"

namespace korvessa {

QString GbkToQString(TextView text);
Text QStringToGbk(const QString& text);

}  // namespace korvessa
