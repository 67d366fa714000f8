#include "notices/notices.h"

#include <mutex>

#include "notices/notices_texts.h"
#include "system/controls.h"
#include "system/shell.h"
#include "system/threads.h"
#include "web/httpfetch.h"
#include "web/markers.h"

namespace korvessa {
namespace {

std::mutex addressesMutex;

NoticeAddresses& CurrentAddresses() {
  static NoticeAddresses addresses = BuiltInNoticeAddresses();
  return addresses;
}

NoticeAddresses Addresses() {
  std::lock_guard lock(addressesMutex);
  return CurrentAddresses();
}

// Only the page text is used; every out-value of the fetch is ignored. The
// request carries nothing but the address: no body, cookies, extra headers,
// credentials or proxy, and the default time-out. The program's stop request
// ends a fetch under way, so that closing the window never waits for a slow
// server.
Text FetchPage(const Text& url) {
  HttpFetchOptions options;
  options.abortRequested = [] { return StopRequested(); };
  return HttpFetch(url, options);
}

}  // namespace

NoticeAddresses BuiltInNoticeAddresses() {
  return {KORVESSA_COUNTER_BASE_URL, KORVESSA_COUNTER_ACCOUNT, KORVESSA_NOTICE_BASE_URL};
}

void SetNoticeAddresses(NoticeAddresses addresses) {
  std::lock_guard lock(addressesMutex);
  CurrentAddresses() = std::move(addresses);
}

Text CounterPageAddress() {
  NoticeAddresses a = Addresses();
  if (a.counterBase.empty()) return {};
  return ConcatText(a.counterBase, notices_texts::kCounterPath, a.counterAccount,
                    notices_texts::kCounterQueryEnd);
}

Text NoticePageAddress() {
  NoticeAddresses a = Addresses();
  if (a.noticeBase.empty()) return {};
  return ConcatText(a.noticeBase, notices_texts::kNoticePath);
}

void ShowUsageCounts() {
  using namespace notices_texts;
  Text page = FetchPage(CounterPageAddress());
  // Counts are copied byte for byte: no trimming, no check of their form.
  Text today = TextBetween(page, kTodayLabel, kAmpersand);
  Text total = TextBetween(page, kTotalLabel, kAmpersand);
  SetControlText(kMainWindow, ConcatText(kCaptionStart, today, kCaptionMiddle, total));
}

void CheckUpdateNotice() {
  using namespace notices_texts;
  Text page = FetchPage(NoticePageAddress());
  Text flag = TextBetween(page, kFlagLabel, kAmpersand);
  Text address = TextBetween(page, kAddressLabel, kAmpersand);
  if (!TextEqual(flag, kFlagOn)) return;
  // The address comes from a plain-HTTP page: OpenUrl hands on only web
  // addresses. The window closes whether or not anything was opened.
  OpenUrl(address);
  CloseMainWindow();
}

}  // namespace korvessa
