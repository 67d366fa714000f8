/*
 * Checks the two notice fetches against a local scripted server. ShowUsageCounts turns the counter
 * page into the main window caption, and CheckUpdateNotice reads the gx and tz values of the
 * notice page to open a web address and close the window. SetUp installs a recording control
 * surface and captures desktop-open commands instead of running them, and each test then points
 * the notice addresses at its own server through Serve. TearDown detaches both hooks and restores
 * the built-in addresses, so later tests in the executable get the normal setup.
 */
#include "notices/notices.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "system/controls.h"
#include "system/shell.h"
#include "tests/support/nullsurface.h"
#include "testserver.h"
#include "web/httpfetch.h"

namespace korvessa {
namespace {

using testing::Response;
using testing::Script;
using testing::ScriptedServer;

// GBK bytes of the texts the pages and the caption hold.
const Text kToday = "\xBD\xF1\xCC\xEC\xB7\xC3\xCE\xCA\xA3\xBA";  // 今天访问：
const Text kTotal = "\xC0\xDB\xBC\xC6\xB7\xC3\xCE\xCA\xA3\xBA";  // 累计访问：
const Text kCaptionStart =
    "Korvessa              "
    "\xBD\xF1\xC8\xD5\xCA\xB9\xD3\xC3\xB4\xCE\xCA\xFD\xA3\xBA";  // 今日使用次数：
const Text kCaptionMiddle =
    "   \xC0\xDB\xBC\xC6\xCA\xB9\xD3\xC3\xC8\xCB\xCA\xFD\xA3\xBA";  // 累计使用人数：

// Records the caption and close requests; every other control call is unused.
class CaptionSurface : public testing::NullSurface {
 public:
  std::optional<Text> Caption() {
    std::lock_guard lock(mutex_);
    return caption_;
  }
  int Closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }

  // Only the control with an empty name is kept as the caption, and writes to named controls are
  // dropped. The lock pairs with the getters, so a reader never sees a half-written value.
  void SetControlText(TextView control, TextView text) override {
    std::lock_guard lock(mutex_);
    if (control.empty()) caption_ = Text(text);
  }
  void CloseMainWindow() override {
    std::lock_guard lock(mutex_);
    ++closes_;
  }

 private:
  std::mutex mutex_;
  std::optional<Text> caption_;
  int closes_ = 0;
};

class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitWebAccess();
    InstallControlSurface(surface_);
    SetDesktopOpenerForTesting(
        [this](const std::vector<std::string>& command) { opened_.push_back(command); });
  }
  void TearDown() override {
    InstallControlSurface(nullptr);
    SetDesktopOpenerForTesting(nullptr);
    SetNoticeAddresses(BuiltInNoticeAddresses());
  }

  // A server that answers every request with the page; addresses point at it.
  std::unique_ptr<ScriptedServer> Serve(Text page) {
    auto server = std::make_unique<ScriptedServer>([page](const testing::ReceivedRequest&) {
      return Script{{Response(200, "OK", "Content-Type: text/html\r\n", page)}};
    });
    Text base = "http://127.0.0.1:" + std::to_string(server->Port());
    // The middle entry "42" is the counter id, which reappears as id=42 in the expected counter
    // request line. The first and third entries both point at this one server.
    SetNoticeAddresses({base, "42", base});
    return server;
  }

  std::shared_ptr<CaptionSurface> surface_ = std::make_shared<CaptionSurface>();
  std::vector<std::vector<std::string>> opened_;
};

TEST_F(NoticesTest, CaptionShowsCountsCopiedByteForByte) {
  struct Case {
    const char* what;
    Text page;
    Text today;
    Text total;
  };
  // Each count is the bytes between its label and the next '&', copied unchanged. In "labels in
  // the other order" the total stops at "&x" giving 345, and today gives 12. When no '&' follows a
  // label, as for the today label in the fifth case, that count is empty.
  const Case cases[] = {
      {"plain counts", kToday + "12&nbsp; " + kTotal + "345&nbsp;", "12", "345"},
      {"labels in the other order", kTotal + "345&x " + kToday + "12&", "12", "345"},
      {"first of repeated labels", kToday + "1&" + kToday + "2&" + kTotal + "3&" + kTotal + "4&",
       "1", "3"},
      {"markup and blanks kept", kToday + "<b> 12 </b>&nbsp;" + kTotal + " 345&", "<b> 12 </b>",
       " 345"},
      {"label without a later ampersand", kTotal + "9& " + kToday + "12", "", "9"},
      {"page without labels", "<html>error</html>", "", ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh server and address set, and the server is destroyed at the end of its
    // iteration.
    auto server = Serve(c.page);
    ShowUsageCounts();
    EXPECT_EQ(surface_->Caption(), kCaptionStart + c.today + kCaptionMiddle + c.total) << c.what;
  }
}

TEST_F(NoticesTest, CounterRequestIsOneGetOfTheCounterPage) {
  auto server = Serve(kToday + "1&");
  ShowUsageCounts();
  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET /count1/count.asp?id=42&sx=1&ys=43 HTTP/1.1");
  EXPECT_FALSE(requests[0].HasHeader("Cookie"));
}

TEST_F(NoticesTest, UnreachableOrUnsetCounterStillWritesTheCaption) {
  // An unused port makes the fetch fail, yet the caption is still written with both counts empty.
  // An all-empty address set gives the same caption.
  SetNoticeAddresses({"http://127.0.0.1:" + std::to_string(testing::UnusedPort()), "1", ""});
  ShowUsageCounts();
  EXPECT_EQ(surface_->Caption(), kCaptionStart + kCaptionMiddle);

  SetNoticeAddresses({"", "", ""});
  EXPECT_EQ(CounterPageAddress(), "");
  ShowUsageCounts();
  EXPECT_EQ(surface_->Caption(), kCaptionStart + kCaptionMiddle);
}

TEST_F(NoticesTest, NoticeFlagOneOpensWebAddressAndCloses) {
  // The address starts after "tz=" and ends at the next '&', so "&rest" is cut off and "?v=2" is
  // kept.
  auto server = Serve("<p>gx=1&amp;tz=https://example.com/new?v=2&rest</p>");
  CheckUpdateNotice();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].back(), "https://example.com/new?v=2");
  EXPECT_EQ(surface_->Closes(), 1);
  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET /ruanjian/kz.html HTTP/1.1");
}

TEST_F(NoticesTest, NoticeWithoutFlagOneDoesNothing) {
  // Only "gx=1" followed directly by '&' triggers the notice. A blank on either side of the 1, a
  // longer number, a missing flag or a missing '&' all leave it ignored.
  const char* pages[] = {"gx=0&tz=http://a/&",  "tz=http://a/&",       "gx=1 &tz=http://a/&",
                         "gx= 1&tz=http://a/&", "gx=10&tz=http://a/&", "gx=1"};
  for (const char* page : pages) {
    auto server = Serve(page);
    CheckUpdateNotice();
    EXPECT_TRUE(opened_.empty()) << page;
    EXPECT_EQ(surface_->Closes(), 0) << page;
  }
}

TEST_F(NoticesTest, NoticeWithNonWebAddressClosesWithoutOpening) {
  // With gx=1 the window closes even though none of these addresses is opened, so the close count
  // rises by one per page.
  const char* pages[] = {"gx=1&tz=/usr/bin/xterm&", "gx=1&tz=file:///etc/passwd&",
                         "gx=1&tz=javascript:alert(1)&", "gx=1&tz=&", "gx=1&"};
  int closes = 0;
  for (const char* page : pages) {
    auto server = Serve(page);
    CheckUpdateNotice();
    EXPECT_TRUE(opened_.empty()) << page;
    EXPECT_EQ(surface_->Closes(), ++closes) << page;
  }
}

TEST_F(NoticesTest, FirstFlagCountsEvenInsideTheAddress) {
  auto server = Serve("tz=http://a/?gx=1&gx=0&");
  CheckUpdateNotice();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].back(), "http://a/?gx=1");
  EXPECT_EQ(surface_->Closes(), 1);
}

}  // namespace
}  // namespace korvessa
