/*
 * Runs HttpFetch against ScriptedServer instances, which turn each received request into a Script
 * of byte pieces, each paired with a delay. The first test overlaps two fetches on two threads and
 * checks that bodies and cookies stay with their own call. The second test sets an abortRequested
 * callback that another thread switches on. It checks that a fetch still waiting for a reply ends
 * quickly with an empty body, and that a fetch cut off mid-body keeps the bytes already received.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testserver.h"
#include "web/httpfetch.h"

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedRequest;
using testing::Response;
using testing::Script;
using testing::ScriptedServer;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each answer sends its reply in three pieces with pauses between them, so both fetches are in
// flight at the same time. For "first!" the pieces are the header, then "fir", then "st!", which
// is six bytes in all, matching Content-Length: 6. Three rounds repeat the overlap.
TEST(ConcurrentFetch, TwoCallsAtOnceKeepTheirOwnResults) {
  auto answer = [](std::string name) {
    return [name](const ReceivedRequest&) -> Script {
      return {{"HTTP/1.1 200 OK\r\nSet-Cookie: who=" + name +
                   "\r\nContent-Length: 6\r\nConnection: close\r\n\r\n",
               200ms},
              {name.substr(0, 3), 200ms},
              {name.substr(3), 0ms}};
    };
  };
  ScriptedServer first(answer("first!"));
  ScriptedServer second(answer("second"));
  // Set up once here, before either thread calls HttpFetch.
  InitWebAccess();
  for (int round = 0; round < 3; ++round) {
    Text bodyA, bodyB;
    Text cookiesA, cookiesB;
    HttpFetchOutputs outA, outB;
    // Each thread has its own options, cookie text and outputs. After the call, sendCookies holds
    // the server's Set-Cookie value, so a mix-up between threads shows up as the wrong cookie.
    std::thread a([&] {
      HttpFetchOptions options;
      options.sendCookies = &cookiesA;
      bodyA = HttpFetch(first.Url(), options, &outA);
    });
    std::thread b([&] {
      HttpFetchOptions options;
      options.sendCookies = &cookiesB;
      bodyB = HttpFetch(second.Url(), options, &outB);
    });
    a.join();
    b.join();
    EXPECT_EQ(bodyA, "first!");
    EXPECT_EQ(bodyB, "second");
    EXPECT_EQ(cookiesA, "who=first!");
    EXPECT_EQ(cookiesB, "who=second");
  }
}

TEST(ConcurrentFetch, AbortRequestEndsAWaitingCallPromptly) {
  // This server sends nothing for 30 seconds, so only the abort can end the call within the time
  // limit.
  ScriptedServer silent([](const ReceivedRequest&) -> Script { return {{"", 30s}}; });
  ScriptedServer trickle([](const ReceivedRequest&) -> Script {
    // The header comes after 100ms, then 100 single "x" bytes at 300ms each, so the whole body
    // would take about 30 seconds.
    Script script = {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 100ms}};
    for (int i = 0; i < 100; ++i) script.push_back({"x", 300ms});
    return script;
  });
  std::atomic<bool> abort{false};
  HttpFetchOptions options;
  options.abortRequested = [&abort] { return abort.load(); };
  // The abort flag is set after 500ms. The time limit below passes only if abortRequested is
  // checked while the call waits for the reply.
  std::thread stopper([&abort] {
    std::this_thread::sleep_for(500ms);
    abort = true;
  });
  auto start = std::chrono::steady_clock::now();
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(silent.Url(), options, &out), "");
  // The status text an aborted call reports when no response had arrived.
  EXPECT_EQ(out.statusText, "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!");
  EXPECT_LT(SecondsSince(start), 2.5);
  stopper.join();

  // Mid-body: what arrived is kept.
  abort = false;
  std::thread laterStopper([&abort] {
    std::this_thread::sleep_for(800ms);
    abort = true;
  });
  start = std::chrono::steady_clock::now();
  // Cleared so that the status text from the aborted call above cannot satisfy the check below.
  out = {};
  const Text body = HttpFetch(trickle.Url(), options, &out);
  EXPECT_LT(SecondsSince(start), 3.0);
  // Aborting at 800ms leaves the header and a few body bytes received. The body is neither empty
  // nor all 100 bytes, and the status from the header is kept.
  EXPECT_FALSE(body.empty());
  EXPECT_LT(body.size(), 100u);
  EXPECT_EQ(out.statusText, "200 OK");
  laterStopper.join();
}

}  // namespace
}  // namespace korvessa
