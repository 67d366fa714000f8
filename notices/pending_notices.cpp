// Notices whose implementation has not landed yet.
#include "notices/notices.h"

namespace korvessa {

void ShowUsageCounts() {}
void CheckUpdateNotice() {}

}  // namespace korvessa
