/*
 * Runs HttpFetch through a local proxy, and against scripted servers, to check which requests go
 * where. Plain http addresses go to the proxy as whole requests, and the origin then sees them
 * with the proxy's Via header. https addresses are tunnelled with CONNECT, and when the proxy
 * refuses the tunnel its refusal becomes the fetch's own status. Proxy credentials reach only the
 * proxy. A scripted server posing as the proxy shows the exact request line and header lines it
 * receives.
 */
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

// One origin for all tests, built on first use; since its requests pile up across tests, checks
// read the latest with back().
ScriptedServer& Origin() {
  static ScriptedServer server(
      [](const ReceivedRequest&) -> Script { return {{Response(200, "OK", "", "via proxy")}}; });
  return server;
}

TEST(FetchThroughProxy, PlainAddressGoesThroughTheProxy) {
  Proxy proxy;
  ASSERT_TRUE(proxy.Ready());
  HttpFetchOptions options;
  options.proxy = proxy.Address();
  HttpFetchOutputs out;
  // Only options.proxy routes this through the proxy; the address itself is the origin's.
  EXPECT_EQ(HttpFetch(Origin().Url("/p?x=1"), options, &out), "via proxy");
  EXPECT_EQ(out.statusText, "200 OK");
  ASSERT_FALSE(Origin().Requests().empty());
  ReceivedRequest request = Origin().Requests().back();
  EXPECT_EQ(request.requestLine, "GET /p?x=1 HTTP/1.1");
  EXPECT_TRUE(request.HasHeader("Via"));  // added by the proxy
  // The default lines still reach the origin after passing through the proxy.
  EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");

  // Without a path the query stays behind through the proxy too.
  HttpFetch("http://127.0.0.1:" + std::to_string(Origin().Port()) + "?x=1", options);
  // A query after a bare authority is dropped and "/" is requested, as in a direct fetch.
  request = Origin().Requests().back();
  EXPECT_EQ(request.requestLine, "GET / HTTP/1.1");
  EXPECT_TRUE(request.HasHeader("Via"));
}

TEST(FetchThroughProxy, ProxyCredentials) {
  // This proxy demands these credentials; the first fetch sends none and gets the proxy's 407 as
  // its status text.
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
  // Lets HttpFetch accept the test server's certificate for this test; the matching call with an
  // empty name closes the test.
  TrustCertificateFileForTesting(tls.CertificateFile());
  Proxy proxy;
  Proxy guarded("user", "secret");
  ASSERT_TRUE(proxy.Ready());
  ASSERT_TRUE(guarded.Ready());

  HttpFetchOptions options;
  options.proxy = proxy.Address();
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(tls.Url("/page.html"), options, &out), "secret page");
  // The lower-case reason text is the TLS server's own, passed through unchanged.
  EXPECT_EQ(out.statusText, "200 ok");

  // A proxy that refuses the tunnel answers for the server.
  options.proxy = guarded.Address();
  out = {};
  // Nothing comes back from the origin: the 407 is the proxy's answer to the CONNECT, and the
  // fetch ends there.
  EXPECT_EQ(HttpFetch(tls.Url("/page.html"), options, &out), "");
  EXPECT_EQ(out.statusText.substr(0, 4), "407 ");
  EXPECT_EQ(out.responseBytes, "");

  options.proxyUser = "user";
  options.proxyPassword = "secret";
  out = {};
  EXPECT_EQ(HttpFetch(tls.Url("/page.html"), options, &out), "secret page");
  TrustCertificateFileForTesting("");
}

TEST(FetchThroughProxy, PlainProxyServesOnlyPlainAddresses) {
  // The origin sends the client on to an https address. This proxy would
  // refuse a tunnel to that port, so the second request must go direct.
  TlsFileServer tls;
  ASSERT_TRUE(tls.Ready());
  tls.Write("page.html", "secure end");
  TrustCertificateFileForTesting(tls.CertificateFile());
  ScriptedServer origin([&tls](const ReceivedRequest&) -> Script {
    return {{Response(302, "Found", "Location: " + tls.Url("/page.html") + "\r\n")}};
  });
  // The third argument configures the proxy to tunnel only to port 443, which the test server does
  // not use.
  Proxy proxy({}, {}, "ConnectPort 443\n");
  ASSERT_TRUE(proxy.Ready());
  HttpFetchOptions options;
  options.proxy = proxy.Address();
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(origin.Url("/"), options, &out), "secure end");
  // Only the first hop reached the origin through the proxy; the https hop went direct instead of
  // asking this proxy for a tunnel it would refuse.
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_TRUE(origin.Requests()[0].HasHeader("Via"));

  // For an https address the same proxy serves it and refuses the port.
  out = {};
  EXPECT_EQ(HttpFetch(tls.Url("/page.html"), options, &out), "");
  // 403 is this proxy's refusal of a CONNECT to the test server's port.
  EXPECT_EQ(out.statusText.substr(0, 4), "403 ");
  TrustCertificateFileForTesting("");
}

// A scripted server standing in for the proxy shows the exact request it gets.
TEST(FetchThroughProxy, WhatTheProxyReceives) {
  ScriptedServer fakeProxy(
      [](const ReceivedRequest&) -> Script { return {{Response(200, "OK", "", "from proxy")}}; });
  HttpFetchOptions options;
  // A proxy is given as host and port without a scheme.
  options.proxy = "127.0.0.1:" + std::to_string(fakeProxy.Port());
  options.proxyUser = "pu";
  options.proxyPassword = "pp";
  struct Case {
    const char* url;
    const char* requestLine;
    const char* host;
  } cases[] = {
      {"http://example.invalid:8080/p?q=1", "GET http://example.invalid:8080/p?q=1 HTTP/1.1",
       "example.invalid:8080"},
      {"http://example.invalid?x=1", "GET http://example.invalid/ HTTP/1.1", "example.invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpFetch(c.url, options), "from proxy");
    const ReceivedRequest request = fakeProxy.Requests().back();
    // Through a proxy the request line holds the absolute address; a bare authority becomes "/"
    // and loses its query, as in the second case.
    EXPECT_EQ(request.requestLine, c.requestLine);
    EXPECT_EQ(request.Header("Host"), c.host);
    // Proxy credentials go as HTTP Basic, made from proxyUser and proxyPassword.
    EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic cHU6cHA=");
    EXPECT_FALSE(request.HasHeader("Proxy-Connection"));
    EXPECT_EQ(request.headerLines.size(), 8u);  // Host, the six defaults, the credentials
  }
}

TEST(FetchThroughProxy, TunnelRequestCarriesNoCallerHeaders) {
  ScriptedServer fakeProxy([](const ReceivedRequest&) -> Script {
    return {{Response(403, "Forbidden", "X-Proxy: no\r\n")}};
  });
  HttpFetchOptions options;
  options.proxy = "127.0.0.1:" + std::to_string(fakeProxy.Port());
  // A header meant for the origin, which must not leak into the CONNECT sent to the proxy.
  options.extraHeaders = "Authorization: Bearer secret\r\n";
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch("https://example.invalid/x", options, &out), "");
  EXPECT_EQ(out.statusText, "403 Forbidden");
  EXPECT_NE(out.returnedHeaders.find("X-Proxy: no\r\n"), std::string::npos);
  ASSERT_EQ(fakeProxy.Requests().size(), 1u);
  const ReceivedRequest request = fakeProxy.Requests()[0];
  EXPECT_EQ(request.requestLine, "CONNECT example.invalid:443 HTTP/1.1");
  // The CONNECT carries Host alone, with the default https port filled in.
  EXPECT_EQ(request.headerLines, std::vector<std::string>{"Host: example.invalid:443"});
}

}  // namespace
}  // namespace korvessa
