// The program-wide stop request cannot be taken back, so this test has its
// own executable.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "notices/notices.h"
#include "system/controls.h"
#include "system/threads.h"
#include "tests/support/nullsurface.h"
#include "testserver.h"
#include "web/httpfetch.h"

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedRequest;
using testing::Script;
using testing::ScriptedServer;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(NoticeStop, StopRequestEndsBothPageFetchesWithinAboutASecond) {
  // Never answers: without the stop request each fetch would wait 30 s.
  ScriptedServer silent([](const ReceivedRequest&) -> Script { return {{"", 30s}}; });
  const Text base = "http://127.0.0.1:" + std::to_string(silent.Port());
  SetNoticeAddresses({base, "1", base});
  InstallControlSurface(std::make_shared<testing::NullSurface>());
  InitWebAccess();

  double seconds[2] = {0, 0};
  std::thread workers[2];
  for (int i = 0; i < 2; ++i) {
    workers[i] = std::thread([&seconds, i] {
      const auto start = std::chrono::steady_clock::now();
      i == 0 ? ShowUsageCounts() : CheckUpdateNotice();
      seconds[i] = SecondsSince(start);
    });
  }
  std::this_thread::sleep_for(500ms);
  RequestStop();
  for (std::thread& t : workers) t.join();
  for (double s : seconds) {
    EXPECT_GE(s, 0.4);
    EXPECT_LT(s, 2.5);
  }
  EXPECT_EQ(silent.Requests().size(), 2u);

  // Once stopping, a new fetch gives up at once.
  const auto start = std::chrono::steady_clock::now();
  ShowUsageCounts();
  EXPECT_LT(SecondsSince(start), 2.5);
  InstallControlSurface(nullptr);
}

}  // namespace
}  // namespace korvessa
