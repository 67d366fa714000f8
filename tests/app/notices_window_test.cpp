// The usage counts and the update notice as the real program shows and obeys
// them: the probe runs the program's own start and end with the notice pages
// on a loopback server started here, and reports what its window does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notices/notices.h"
#include "testserver.h"

extern char** environ;

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedRequest;
using testing::Response;
using testing::Script;
using testing::ScriptedServer;

// GBK bytes of the page labels and of the caption's fixed parts.
const std::string kToday = "\xBD\xF1\xCC\xEC\xB7\xC3\xCE\xCA\xA3\xBA";  // 今天访问：
const std::string kTotal = "\xC0\xDB\xBC\xC6\xB7\xC3\xCE\xCA\xA3\xBA";  // 累计访问：
const std::string kCaptionStart =
    "Korvessa              "
    "\xBD\xF1\xC8\xD5\xCA\xB9\xD3\xC3\xB4\xCE\xCA\xFD\xA3\xBA";  // 今日使用次数：
const std::string kCaptionMiddle =
    "   \xC0\xDB\xBC\xC6\xCA\xB9\xD3\xC3\xC8\xCB\xCA\xFD\xA3\xBA";  // 累计使用人数：

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The window shows an empty caption as one blank: with none at all the
// platform would show the program's file name instead.
const std::string kEmptyCaptionShown = Hex(" ");

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProbeRun {
  bool ended = false;  // exited by itself before the deadline
  int exitCode = -1;
  std::vector<std::string> lines;  // what the probe reported, in order
  std::string errors;
  std::chrono::milliseconds sinceSignal{-1};  // from SIGUSR1 to the end

  // Values of the lines starting with `key` and a blank.
  std::vector<std::string> Values(const std::string& key) const {
    std::vector<std::string> values;
    for (const std::string& line : lines) {
      if (line.rfind(key + " ", 0) == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
  }
  // Position of the first line equal to `line`, or -1.
  int IndexOf(const std::string& line) const {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  }
};

struct ProbeOptions {
  std::vector<std::string> args;  // mode, then the two bases if any
  // Called about every 5 ms while the probe runs; once it returns true the
  // probe is sent SIGUSR1.
  std::function<bool()> signalWhen;
  std::chrono::seconds deadline{30};
  // Runs the probe under this command (e.g. strace and its options).
  std::vector<std::string> wrapper;
};

ProbeOptions WithArgs(std::vector<std::string> args) {
  ProbeOptions options;
  options.args = std::move(args);
  return options;
}

ProbeRun RunProbe(const ProbeOptions& options) {
  ProbeRun run;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string stem = ::testing::TempDir() + "noticeprobe-" + std::to_string(getpid());
  const std::string outFile = stem + ".out";
  const std::string errFile = stem + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> command = options.wrapper;
  command.push_back(KORVESSA_NOTICEPROBE);
  command.insert(command.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;

  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  std::chrono::steady_clock::time_point signalled{};
  bool signalSent = false;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.lines.clear();
      run.errors = ReadFile(errFile);
      return run;
    }
    if (!signalSent && options.signalWhen && options.signalWhen()) {
      signalled = std::chrono::steady_clock::now();
      signalSent = kill(pid, SIGUSR1) == 0;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (signalSent) {
    run.sinceSignal = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
  }
  run.ended = WIFEXITED(status);
  run.exitCode = run.ended ? WEXITSTATUS(status) : -1;
  std::istringstream out(ReadFile(outFile));
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  run.errors = ReadFile(errFile);
  std::remove(outFile.c_str());
  std::remove(errFile.c_str());
  return run;
}

void ExpectCleanEnd(const ProbeRun& run) {
  ASSERT_TRUE(run.ended) << "the program did not end by itself\n" << run.errors;
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find("runtime error"), std::string::npos) << run.errors;
}

// The window stayed open until the probe itself closed it after every
// background thread had returned.
void ExpectClosedByTheProbe(const ProbeRun& run) {
  const int ended = run.IndexOf("threads-ended");
  ASSERT_GE(ended, 0) << "the window closed before the background threads ended";
  EXPECT_GT(run.IndexOf("closed"), ended);
}

// Answers the counter page and the notice page, each with its own text.
std::unique_ptr<ScriptedServer> ServePages(std::string counterPage, std::string noticePage) {
  return std::make_unique<ScriptedServer>([=](const ReceivedRequest& request) {
    const bool counter = request.requestLine.rfind("GET /count1/", 0) == 0;
    return Script{
        {Response(200, "OK", "Content-Type: text/html\r\n", counter ? counterPage : noticePage)}};
  });
}

std::string Base(int port) { return "http://127.0.0.1:" + std::to_string(port); }

TEST(NoticesWindow, CaptionShowsTheCountsOfTheCounterPage) {
  auto server = ServePages("<p>" + kToday + "12&nbsp; " + kTotal + "345&nbsp;</p>", "gx=0&");
  struct Case {
    const char* what;
    std::string base;
    std::string caption;
  };
  const Case cases[] = {
      {"served counts", Base(server->Port()), kCaptionStart + "12" + kCaptionMiddle + "345"},
      {"nothing listening", Base(testing::UnusedPort()), kCaptionStart + kCaptionMiddle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProbeRun run = RunProbe(WithArgs({"until-threads-end", c.base, c.base}));
    ExpectCleanEnd(run);
    // Empty until the one write; the product name appears only with the counts.
    EXPECT_EQ(run.Values("start-title"), std::vector<std::string>{kEmptyCaptionShown});
    EXPECT_EQ(run.Values("title"), std::vector<std::string>{Hex(c.caption)});
    EXPECT_EQ(run.Values("close-title"), std::vector<std::string>{Hex(c.caption)});
    EXPECT_TRUE(run.Values("opened").empty());
    ExpectClosedByTheProbe(run);
  }

  std::vector<std::string> requestLines;
  for (const ReceivedRequest& r : server->Requests()) requestLines.push_back(r.requestLine);
  std::sort(requestLines.begin(), requestLines.end());
  EXPECT_EQ(requestLines,
            (std::vector<std::string>{"GET /count1/count.asp?id=42&sx=1&ys=43 HTTP/1.1",
                                      "GET /ruanjian/kz.html HTTP/1.1"}));
}

TEST(NoticesWindow, NoticeFlagEndsTheProgramOpeningOnlyWebAddresses) {
  struct Case {
    std::string page;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"<p>gx=1&tz=http://127.0.0.1:9/new?v=2&x</p>", {"http://127.0.0.1:9/new?v=2"}},
      {"tz=https://example.com/down&gx=1&", {"https://example.com/down"}},
      {"gx=1&tz=/usr/bin/xterm&", {}},
      {"gx=1&tz=file:///etc/passwd&", {}},
      {"gx=1&", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    auto server = ServePages(kToday + "1&" + kTotal + "2&", c.page);
    // Nothing but the notice closes the window here.
    ProbeOptions options = WithArgs({"stay", Base(server->Port()), Base(server->Port())});
    options.deadline = 20s;
    const ProbeRun run = RunProbe(options);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Values("opened"), c.opened);
    EXPECT_GE(run.IndexOf("closed"), 0);
    EXPECT_LT(run.IndexOf("threads-ended"), 0);
  }
}

TEST(NoticesWindow, ClosingWhileTheServerNeverAnswersEndsAtOnce) {
  // Reads each request and then stays silent far longer than the test runs.
  ScriptedServer silent([](const ReceivedRequest&) { return Script{{"", 120s}}; });
  const std::string base = Base(silent.Port());
  ProbeOptions options = WithArgs({"esc-on-signal", base, base});
  // Both fetches are waiting on the server when Esc is pressed.
  options.signalWhen = [&silent] { return silent.Requests().size() == 2; };
  const ProbeRun run = RunProbe(options);
  ExpectCleanEnd(run);
  ASSERT_GE(run.sinceSignal.count(), 0) << "the server never saw both requests";
  // Both fetches would otherwise wait out their 30 s time-out.
  EXPECT_LT(run.sinceSignal, 3s);
  // The counts never arrived, so the caption was never written.
  EXPECT_EQ(run.Values("close-title"), std::vector<std::string>{kEmptyCaptionShown});
  EXPECT_TRUE(run.Values("title").empty());
  EXPECT_GE(run.IndexOf("closed"), 0);
  EXPECT_TRUE(run.Values("opened").empty());
}

bool StraceUsable() { return std::system("strace -f -o /dev/null true >/dev/null 2>&1") == 0; }

TEST(NoticesWindow, DefaultAddressesMakeNoRequest) {
  const NoticeAddresses builtIn = BuiltInNoticeAddresses();
  if (!builtIn.counterBase.empty() || !builtIn.noticeBase.empty()) {
    GTEST_SKIP() << "built with notice addresses";
  }
  const ProbeRun run = RunProbe(WithArgs({"until-threads-end"}));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Values("counter-address"), std::vector<std::string>{""});
  EXPECT_EQ(run.Values("notice-address"), std::vector<std::string>{""});
  EXPECT_EQ(run.Values("title"), std::vector<std::string>{Hex(kCaptionStart + kCaptionMiddle)});
  EXPECT_TRUE(run.Values("opened").empty());
  ExpectClosedByTheProbe(run);

  if (!StraceUsable()) return;
  // The same start once more, with every connect call of the process listed.
  // The leak check of sanitizer builds cannot run under a tracer.
  const std::string trace =
      ::testing::TempDir() + "noticeprobe-connects-" + std::to_string(getpid());
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  ProbeOptions traced = WithArgs({"until-threads-end"});
  traced.wrapper = {
      "strace",
      "-f",
      "-qq",
      "-e",
      "trace=connect",
      "-o",
      trace,
      "-E",
      "ASAN_OPTIONS=" + std::string(sanitizerOptions ? sanitizerOptions : "") + ":detect_leaks=0"};
  ExpectCleanEnd(RunProbe(traced));
  const std::string connects = ReadFile(trace);
  std::remove(trace.c_str());
  // Qt may talk to local services over Unix sockets; no network connection.
  EXPECT_EQ(connects.find("AF_INET"), std::string::npos) << connects;
}

}  // namespace
}  // namespace korvessa
