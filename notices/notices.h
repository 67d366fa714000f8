// The two pages fetched once when the main window exists.
#pragma once

#include <functional>

#include "core/text.h"

namespace korvessa {

// Writes today's and the total usage counts into the window caption.
void ShowUsageCounts();
// Opens the maker's address and closes the window when the notice page says so.
void CheckUpdateNotice();

// Where the two pages live: scheme, host and optional port of each service,
// and the counter account. The build settings KORVESSA_COUNTER_BASE_URL,
// KORVESSA_COUNTER_ACCOUNT and KORVESSA_NOTICE_BASE_URL give the defaults;
// an empty base makes the fetch fail at once, without any request.
struct NoticeAddresses {
  Text counterBase;
  Text counterAccount;
  Text noticeBase;
};
NoticeAddresses BuiltInNoticeAddresses();
void SetNoticeAddresses(NoticeAddresses addresses);

Text CounterPageAddress();
Text NoticePageAddress();

}  // namespace korvessa
