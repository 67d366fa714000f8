// HttpFetch: one synchronous HTTP or HTTPS request that looks like one from a
// desktop browser set to Chinese, returning the body as GBK text.
//
// Failures are never raised: they are reported as one of the texts numbered
// 700 to 713 in statusText, and the result is then empty. Certificates are
// always verified. Each call owns everything it uses, so calls on different
// threads may run at the same time (call InitWebAccess first, before any
// thread starts).
#pragma once

#include <functional>

#include "core/text.h"

namespace korvessa {

struct HttpFetchOptions {
  int method = 0;  // 0 GET, 1 POST, 2 HEAD, 3 PUT; anything else GET
  Text postData;   // sent as it is; empty: no body
  // Cookies to send ("name=value; ..."). Its presence matters: when supplied,
  // cookies set during the call's redirects are sent on, and afterwards the
  // received cookies are merged into it. Null: no automatic cookies at all.
  Text* sendCookies = nullptr;
  Text extraHeaders;  // the caller's header lines, each ending in "\r\n"
  bool noRedirect = false;
  Text serverUser;
  Text serverPassword;
  Text proxy;  // "host:port"; empty: no proxy
  Text proxyUser;
  Text proxyPassword;
  int timeoutSeconds = 0;  // per phase; 0 or less means 30
  // Asked every tenth of a second while the request runs; true aborts it.
  // Empty: only the time-outs end a request early.
  std::function<bool()> abortRequested;
};

// What the call delivers besides its result. Each field is written when the
// request gets that far and otherwise keeps the caller's value.
struct HttpFetchOutputs {
  // Cookies the response set, "name=value; ...", appended to what the field
  // holds (normally nothing); without blanks when sendCookies was supplied.
  Text returnedCookies;
  Text returnedHeaders;   // raw header block of the last response
  Text redirectLocation;  // value of its last "Location: " line
  Text statusText;        // e.g. "200 OK", or an error text 700 to 713
  ByteBlock responseBytes;
};

// Prepares the network library. Call once at program start before any thread;
// later calls do nothing.
void InitWebAccess();

Text HttpFetch(TextView url, const HttpFetchOptions& options = {},
               HttpFetchOutputs* outputs = nullptr);

}  // namespace korvessa
