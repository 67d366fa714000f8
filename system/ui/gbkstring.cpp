/*
 * Converts between GBK bytes and QString through the UTF-16 routines of core/encoding.h, reading a
 * QString's UTF-16 units in place.
 */
#include "system/ui/gbkstring.h"

#include <string>

#include "core/encoding.h"

namespace korvessa {

QString GbkToQString(TextView text) {
  const std::u16string units = GbkToUtf16(text);
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

Text QStringToGbk(const QString& text) {
  const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<size_t>(text.size()));
  return Utf16ToGbk(units, /*bestFit=*/false);
}

}  // namespace korvessa
