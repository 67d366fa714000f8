/*
 * Fetches pages over TLS from a TlsFileServer, with and without trusting its certificate file. The
 * fixture resets the trusted file after every test, so a certificate trusted by one test does not
 * carry over into the next.
 */
#include <gtest/gtest.h>

#include "testserver.h"
#include "web/fetchtesting.h"
#include "web/httpfetch.h"

namespace korvessa {
namespace {

using testing::TlsFileServer;

// The status text both refused connections are expected to report.
const std::string k711 = "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!";

class SecureFetch : public ::testing::Test {
 protected:
  void TearDown() override { TrustCertificateFileForTesting(""); }
};

TEST_F(SecureFetch, TrustedCertificate) {
  TlsFileServer server;
  ASSERT_TRUE(server.Ready());
  // The page declares utf-8, and the fetched text comes back converted: the three bytes after the
  // meta tag come back as two.
  server.Write("page.html", "<meta charset=\"utf-8\">\xE4\xB8\xAD");
  TrustCertificateFileForTesting(server.CertificateFile());
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url("/page.html"), {}, &out), "<meta charset=\"utf-8\">\xD6\xD0");
  EXPECT_EQ(out.statusText, "200 ok");
  // returnedHeaders begins with the server's status line, and the status text is the part after
  // the protocol.
  EXPECT_EQ(out.returnedHeaders.rfind("HTTP/1.0 200 ok\r\n", 0), 0u);
}

TEST_F(SecureFetch, UntrustedCertificateIsRefused) {
  TlsFileServer server;
  ASSERT_TRUE(server.Ready());
  server.Write("page.html", "x");
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url("/page.html"), {}, &out), "");
  EXPECT_EQ(out.statusText, k711);
}

TEST_F(SecureFetch, CertificateForAnotherNameIsRefused) {
  // The server's certificate is for another host name. It fails even when that certificate file is
  // trusted, with the same status as an untrusted one.
  TlsFileServer server("other.invalid");
  ASSERT_TRUE(server.Ready());
  server.Write("page.html", "x");
  TrustCertificateFileForTesting(server.CertificateFile());
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url("/page.html"), {}, &out), "");
  EXPECT_EQ(out.statusText, k711);
}

}  // namespace
}  // namespace korvessa
