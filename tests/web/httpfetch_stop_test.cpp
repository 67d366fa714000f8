// The program-wide stop request cannot be taken back, so this test has its
// own executable.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "system/threads.h"
#include "testserver.h"
#include "web/httpfetch.h"

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedRequest;
using testing::Script;
using testing::ScriptedServer;

TEST(StopRequest, EndsRunningFetchesWithinAboutASecond) {
  ScriptedServer silent([](const ReceivedRequest&) -> Script { return {{"", 30s}}; });
  InitWebAccess();
  Text bodies[2] = {"unset", "unset"};
  double seconds[2] = {0, 0};
  std::thread workers[2];
  for (int i = 0; i < 2; ++i) {
    workers[i] = std::thread([&, i] {
      const auto start = std::chrono::steady_clock::now();
      bodies[i] = HttpFetch(silent.Url());  // 30 s time-out
      seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  std::this_thread::sleep_for(500ms);
  RequestStop();
  for (std::thread& t : workers) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bodies[i], "");
    EXPECT_LT(seconds[i], 2.5);
  }
  // Once stopping, a new fetch gives up at once.
  HttpFetchOutputs out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpFetch(silent.Url(), {}, &out), "");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.5);
}

}  // namespace
}  // namespace korvessa
