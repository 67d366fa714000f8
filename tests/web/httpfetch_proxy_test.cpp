#include <gtest/gtest.h>

#include "testserver.h"
#include "web/fetchtesting.h"
#include "web/httpfetch.h"

namespace korvessa {
namespace {

using testing::Proxy;
using testing::ReceivedRequest;
using testing::Response;
using testing::Script;
using testing::ScriptedServer;
using testing::TlsFileServer;

ScriptedServer& Origin() {
  static ScriptedServer server([](const ReceivedRequest&) -> Script {
    return {{Response(200, "OK", "", "via proxy")}};
  });
  return server;
}

TEST(FetchThroughProxy, PlainAddressGoesThroughTheProxy) {
  Proxy proxy;
  ASSERT_TRUE(proxy.Ready());
  HttpFetchOptions options;
  options.proxy = proxy.Address();
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(Origin().Url("/p?x=1"), options, &out), "via proxy");
  EXPECT_EQ(out.statusText, "200 OK");
  ASSERT_FALSE(Origin().Requests().empty());
  ReceivedRequest request = Origin().Requests().back();
  EXPECT_EQ(request.requestLine, "GET /p?x=1 HTTP/1.1");
  EXPECT_TRUE(request.HasHeader("Via"));  // added by the proxy
  EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");

  // Without a path the query stays behind through the proxy too.
  HttpFetch("http://127.0.0.1:" + std::to_string(Origin().Port()) + "?x=1", options);
  request = Origin().Requests().back();
  EXPECT_EQ(request.requestLine, "GET / HTTP/1.1");
  EXPECT_TRUE(request.HasHeader("Via"));
}

TEST(FetchThroughProxy, ProxyCredentials) {
  Proxy proxy("user", "secret");
  ASSERT_TRUE(proxy.Ready());
  HttpFetchOptions options;
  options.proxy = proxy.Address();
  HttpFetchOutputs out;
  HttpFetch(Origin().Url("/"), options, &out);
  EXPECT_EQ(out.statusText.substr(0, 4), "407 ");

  options.proxyUser = "user";
  options.proxyPassword = "secret";
  out = {};
  EXPECT_EQ(HttpFetch(Origin().Url("/"), options, &out), "via proxy");
  EXPECT_EQ(out.statusText, "200 OK");
  // The proxy takes its credentials; the server never sees them.
  EXPECT_FALSE(Origin().Requests().back().HasHeader("Proxy-Authorization"));
}

TEST(FetchThroughProxy, SecureAddressIsTunnelled) {
  TlsFileServer tls;
  ASSERT_TRUE(tls.Ready());
  tls.Write("page.html", "secret page");
  TrustCertificateFileForTesting(tls.CertificateFile());
  Proxy proxy;
  Proxy guarded("user", "secret");
  ASSERT_TRUE(proxy.Ready());
  ASSERT_TRUE(guarded.Ready());

  HttpFetchOptions options;
  options.proxy = proxy.Address();
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(tls.Url("/page.html"), options, &out), "secret page");
  EXPECT_EQ(out.statusText, "200 ok");

  // A proxy that refuses the tunnel answers for the server.
  options.proxy = guarded.Address();
  out = {};
  EXPECT_EQ(HttpFetch(tls.Url("/page.html"), options, &out), "");
  EXPECT_EQ(out.statusText.substr(0, 4), "407 ");
  EXPECT_EQ(out.responseBytes, "");

  options.proxyUser = "user";
  options.proxyPassword = "secret";
  out = {};
  EXPECT_EQ(HttpFetch(tls.Url("/page.html"), options, &out), "secret page");
  TrustCertificateFileForTesting("");
}

}  // namespace
}  // namespace korvessa
