#include "workflow/workbooktext.h"
