/*
 * Tests the shell layer: OpenUrl and ShellOpen hand their commands to a desktop opener that the
 * fixture replaces to record them, while StartDetached really starts processes. OpenUrl accepts
 * only http and https addresses, percent-encoding characters that are not ASCII, spaces and all.
 * ShellOpen turns one GBK path into one native argument.
 */
#include "system/shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvessa {
namespace {

using Command = std::vector<std::string>;

class ShellSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every command is recorded instead of run; TearDown puts the real opener back for the tests
    // that follow.
    SetDesktopOpenerForTesting([this](const Command& command) { started.push_back(command); });
  }
  void TearDown() override { SetDesktopOpenerForTesting(nullptr); }
  std::vector<Command> started;
};

// GBK text goes out as the percent-encoded UTF-8 bytes of the same character. Other schemes, an
// address with no host, a leading space, a line break and invalid GBK are all refused.
TEST_F(ShellSeam, OpenUrlHandsOnlyWebAddressesOn) {
  struct Case {
    Text address;
    std::string opened;  // empty: must not be opened
  } cases[] = {
      {"http://example.com/a?b=1", "http://example.com/a?b=1"},
      {"HTTPS://example.com/", "HTTPS://example.com/"},
      {"https://example.com/\xB1\xA8 x", "https://example.com/%E6%8A%A5 x"},
      {"", ""},
      {"https://", ""},
      {"file:///etc/passwd", ""},
      {"/usr/bin/xterm", ""},
      {"C:\\Windows\\notepad.exe", ""},
      {"ftp://example.com/", ""},
      {"javascript:alert(1)", ""},
      {"--help", ""},
      {" http://example.com/", ""},
      {"http:/example.com", ""},
      {"http://example.com/\nrm -rf /", ""},
      {"http://example.com/\x81", ""},
  };
  for (const Case& c : cases) {
    started.clear();
    OpenUrl(c.address);
    if (c.opened.empty()) {
      EXPECT_TRUE(started.empty()) << c.address;
    } else {
      std::string expected = c.opened;
      // Spaces travel percent-encoded as well.
      for (size_t at; (at = expected.find(' ')) != std::string::npos;)
        expected.replace(at, 1, "%20");
      EXPECT_EQ(started, (std::vector<Command>{{"xdg-open", expected}})) << c.address;
    }
  }
}

// Backslashes become slashes and shell characters are passed through as one argument. A leading
// "-" gets a "./" prefix, so the opener cannot take the path as an option. An empty path and one
// with an invalid escape are dropped.
TEST_F(ShellSeam, ShellOpenPassesOneNativePath) {
  ShellOpen("/srv/app/\xB1\xA8\xB8\xE6\\a b;$(x).xls");
  ShellOpen("-n.txt");
  ShellOpen("");
  ShellOpen("/srv/\xFFzz");
  EXPECT_EQ(started, (std::vector<Command>{{"xdg-open", "/srv/app/报告/a b;$(x).xls"},
                                           {"xdg-open", "./-n.txt"}}));
}

// Polls every 10 ms until the limit runs out.
bool GoneWithin(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // A zombie still answers kill(pid, 0); a reaped child does not.
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(StartDetached, ChildRunsInItsOwnSessionAndIsReaped) {
  int quick = StartDetached({"true"});
  ASSERT_GT(quick, 0);
  EXPECT_TRUE(GoneWithin(quick, std::chrono::seconds(20)));

  int slow = StartDetached({"sleep", "60"});
  ASSERT_GT(slow, 0);
  // The child's session id is its own pid, so it leads a new session apart from the test's.
  EXPECT_EQ(getsid(slow), slow);
  EXPECT_NE(getsid(slow), getsid(0));
  kill(slow, SIGKILL);
  // A killed child is gone only once it has been reaped, so passing this check shows that
  // StartDetached reaps its children.
  EXPECT_TRUE(GoneWithin(slow, std::chrono::seconds(20)));
}

TEST(StartDetached, MissingProgramIsNotStarted) {
  // Both a program that cannot be found and an empty command give -1.
  EXPECT_EQ(StartDetached({"korvessa-no-such-program"}), -1);
  EXPECT_EQ(StartDetached({}), -1);
}

}  // namespace
}  // namespace korvessa
