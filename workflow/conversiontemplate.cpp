#include "workflow/conversiontemplate.h"

#include "assets/conversiontemplate.h"
#include "merge/template_texts.h"
#include "system/files.h"
#include "system/shell.h"
#include "workflow/actions.h"
#include "workflow/workingfolder.h"

namespace korvessa {

Text ConversionTemplatePath() {
  return ConcatText(WorkingFolderPath(), template_texts::kTemplateFileName);
}

// Only the name is looked at: a file of that name, whatever it holds, is
// opened as it is and never replaced. Without the working folder the write
// fails and creates nothing; the open request then names a missing file.
void OpenConversionTemplate() {
  Text path = ConversionTemplatePath();
  if (!PathExists(path)) WriteWholeFile(path, {ConversionTemplateBytes()});
  ShellOpen(path);
}

}  // namespace korvessa
