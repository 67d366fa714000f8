// The conversion template in the working folder (button ②).
//
// The action itself, OpenConversionTemplate, is declared in workflow/actions.h.
#pragma once

#include "core/text.h"

namespace korvessa {

// The working folder followed by "/Xls批量转txt模板.xls"; computed at each call.
Text ConversionTemplatePath();

}  // namespace korvessa
