#include "system/ui/gbkstring.h"

#include <unicode/ucnv.h>

#include <memory>

namespace korvessa {
namespace {

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// ICU converters are not thread-safe; each thread keeps its own.
UConverter* ThreadConverter() {
  thread_local Converter converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open("windows-936-2000", &status));
    if (U_FAILURE(status)) return Converter();
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(c.get(), "?", 1, &status);
    return c;
  }();
  return converter.get();
}

}  // namespace

QString GbkToQString(TextView text) {
  if (text.empty()) return QString();
  UConverter* converter = ThreadConverter();
  if (converter == nullptr) return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  ucnv_resetToUnicode(converter);
  // A GBK byte never yields more than one UTF-16 unit.
  QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()),
                                 static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return QString();
  out.truncate(length);
  return out;
}

Text QStringToGbk(const QString& text) {
  if (text.isEmpty()) return Text();
  UConverter* converter = ThreadConverter();
  if (converter == nullptr) return text.toLatin1().toStdString();
  ucnv_resetFromUnicode(converter);
  // At most two bytes per UTF-16 unit.
  Text out(static_cast<size_t>(text.size()) * 2, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                   reinterpret_cast<const UChar*>(text.constData()),
                                   static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return Text();
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace korvessa
