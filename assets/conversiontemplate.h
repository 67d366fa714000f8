// The conversion template: a complete Excel 97-2003 macro workbook, written
// at build time by tools/xlsgen from the sources in assets/template.
#pragma once

#include <string_view>

namespace korvessa {

// The workbook's bytes, valid for the whole run.
std::string_view ConversionTemplateBytes();

}  // namespace korvessa
