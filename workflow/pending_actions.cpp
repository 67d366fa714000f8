// Actions whose implementation has not landed yet. Each one is removed from
// here when its real implementation arrives.
#include "workflow/actions.h"

namespace korvessa {

}  // namespace korvessa
