#include "web/httpfetch.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "web/chaincookies.h"
#include "web/fetchtesting.h"
#include "web/request.h"
#include "web/response.h"
#include "web/webtexts.h"

namespace korvessa {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

// How often a running transfer is looked at for a stall or a stop request.
constexpr std::chrono::milliseconds kCheckInterval{100};

std::mutex trustedMutex;
std::string trustedCertificates;

std::string TrustedCertificates() {
  std::lock_guard lock(trustedMutex);
  return trustedCertificates;
}

enum class Verb { kGet, kPost, kHead, kPut };

Verb VerbOf(int method) {
  switch (method) {
    case 1:
      return Verb::kPost;
    case 2:
      return Verb::kHead;
    case 3:
      return Verb::kPut;
    default:
      return Verb::kGet;
  }
}

// What the callbacks of one transfer share with the call. Everything runs on
// the calling thread.
struct Exchange {
  std::function<bool()> abortRequested;
  Clock::duration idleLimit{};
  Clock::time_point lastActivity;
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;
  bool requestStarted = false;  // the connection (and any tunnel) is up
  HeaderCollector headers;      // responses to the request
  HeaderCollector tunnel;       // the proxy's answer to a tunnel request
  ByteBlock body;
  bool headersOnly = false;        // the answer has no body (HEAD)
  bool endedAfterHeaders = false;  // the transfer was ended at the answer's empty line

  void StartHop() {
    requestStarted = false;
    endedAfterHeaders = false;
    headers.Clear();
    tunnel.Clear();
    body.clear();
    lastDown = lastUp = -1;
    lastActivity = Clock::now();
  }

  // The time-out applies to each wait for data, not to the whole exchange: a
  // slow but steady body is never cut, a server that stops sending or stops
  // taking the request body is. Connecting has its own limit.
  bool ShouldEnd(Clock::time_point now) const {
    if (abortRequested && abortRequested()) return true;
    return requestStarted && now - lastActivity >= idleLimit;
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  exchange->lastActivity = Clock::now();
  // Answers that arrive before the request is under way come from the proxy
  // setting up a tunnel.
  (exchange->requestStarted ? exchange->headers : exchange->tunnel)
      .AddLine(std::string_view(data, length));
  if (exchange->requestStarted && exchange->headersOnly && exchange->headers.Complete()) {
    // The answer to HEAD ends with its header block, whatever length it
    // announces; ending the transfer here keeps the library from waiting
    // for a body that never comes.
    exchange->endedAfterHeaders = true;
    return 0;
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  exchange->lastActivity = Clock::now();
  exchange->body.append(data, length);
  return length;
}

int OnRequestStart(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->requestStarted = true;
  exchange->lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Notes progress in either direction; the transfer loop decides when to end.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* exchange = static_cast<Exchange*>(user);
  if (down != exchange->lastDown || up != exchange->lastUp) {
    exchange->lastDown = down;
    exchange->lastUp = up;
    exchange->lastActivity = Clock::now();
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// The parts of an address that decide where cookies and credentials go.
struct Place {
  Origin origin;
  std::string path;  // with the query
};

std::optional<Place> PlaceOf(const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags, std::string& into) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK) return false;
    into = value;
    curl_free(value);
    return true;
  };
  Place place;
  Origin& origin = place.origin;
  if (!part(CURLUPART_SCHEME, 0, origin.scheme) || !part(CURLUPART_HOST, 0, origin.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port) ||
      !part(CURLUPART_PATH, 0, place.path)) {
    return std::nullopt;
  }
  std::string query;
  if (part(CURLUPART_QUERY, 0, query)) place.path += "?" + query;
  for (char& c : origin.scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (char& c : origin.host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return place;
}

// The address a redirect answer points to: its first Location line, resolved
// against the address that was requested (a relative "next" from /dir/start
// is /dir/next, a bare "?q" keeps the path). Empty when it names none.
std::string RedirectTarget(std::string_view headerBlock, const std::string& requested) {
  std::string location;
  size_t start = 0;
  while (start < headerBlock.size()) {
    size_t end = headerBlock.find("\r\n", start);
    if (end == std::string_view::npos) end = headerBlock.size();
    const std::string_view line = headerBlock.substr(start, end - start);
    start = end + 2;
    const size_t colon = line.find(':');
    if (colon == 8 && CompareText(line.substr(0, 8), "Location", false) == 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      location = value;
      break;
    }
  }
  if (location.empty()) return {};
  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  char* resolved = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, requested.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
    return {};
  }
  std::string out = resolved;
  curl_free(resolved);
  return out;
}

CookiePlace CookiePlaceOf(const Place& place) {
  return {place.origin.host, place.path, place.origin.scheme == "https"};
}

bool IsRedirect(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// The method of the next hop: 303 turns every method but HEAD into GET; 300,
// 301 and 302 turn POST into GET; 307 and 308 keep method and body.
Verb VerbAfterRedirect(Verb verb, int status) {
  if (verb == Verb::kHead) return verb;
  if (status == 303) return Verb::kGet;
  if (verb == Verb::kPost && status != 307 && status != 308) return Verb::kGet;
  return verb;
}

bool SetVerb(CURL* curl, Verb verb, const std::string* body) {
  bool ok = curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_NOBODY, 0L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  if (!ok) return false;
  const bool withBody = body && !body->empty();
  auto sendBody = [&] {
    return curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(body ? body->size() : 0)) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->data() : "") == CURLE_OK;
  };
  switch (verb) {
    case Verb::kHead:
      // The request carries its body like any other; only the answer has
      // none (the library's own HEAD would drop the body, so the transfer is
      // ended after the answer's header block instead).
      return curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "HEAD") == CURLE_OK &&
             (!withBody || sendBody());
    case Verb::kPost:
      // A POST always states its length, also an empty one.
      return sendBody();
    case Verb::kPut:
      return curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT") == CURLE_OK &&
             (!withBody || sendBody());
    case Verb::kGet:
      return !withBody ||
             (curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET") == CURLE_OK && sendBody());
  }
  return false;
}

// The request's header lines as they go out, in the order of the header text.
// Cookies that earlier hops of a redirect chain set join the cookie line, or
// go on a line of their own at the end when there is none.
bool BuildHeaderList(const std::vector<HeaderField>& fields, const std::string& chainCookies,
                     std::unique_ptr<curl_slist, CurlDeleter>& list) {
  list.reset();
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  auto named = [](const HeaderField& field, std::string_view name) {
    return field.name.size() == name.size() && CompareText(field.name, name, false) == 0;
  };
  bool cookiesPlaced = chainCookies.empty();
  bool hasAccept = false;
  bool hasExpect = false;
  for (const HeaderField& field : fields) {
    std::string value = field.value;
    if (!cookiesPlaced && named(field, "Cookie")) {
      value += "; " + chainCookies;
      cookiesPlaced = true;
    }
    hasAccept = hasAccept || named(field, "Accept");
    hasExpect = hasExpect || named(field, "Expect");
    if (!append(field.name + ": " + value)) return false;
  }
  if (!cookiesPlaced && !append("Cookie: " + chainCookies)) return false;
  // Keep the library from adding an "Accept: */*" or an "Expect" of its own.
  return (hasAccept || append("Accept:")) && (hasExpect || append("Expect:"));
}

// Runs one transfer to its end, looking every tenth of a second for a stall
// or a stop request, either of which ends it as if a callback had aborted it.
CURLcode Perform(CURLM* multi, CURL* curl, Exchange& exchange) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (exchange.ShouldEnd(Clock::now())) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(kCheckInterval.count()), nullptr) !=
        CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, curl);
  return result;
}

// The whole request body went out (an empty one trivially).
bool BodySent(CURL* curl, size_t bodySize) {
  curl_off_t sent = 0;
  return bodySize == 0 || (curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK &&
                           sent >= static_cast<curl_off_t>(bodySize));
}

}  // namespace

void TrustCertificateFileForTesting(std::string pemPath) {
  std::lock_guard lock(trustedMutex);
  trustedCertificates = std::move(pemPath);
}

void InitWebAccess() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Text HttpFetch(TextView url, const HttpFetchOptions& options, HttpFetchOutputs* callerOutputs) {
  InitWebAccess();
  HttpFetchOutputs scratch;
  HttpFetchOutputs& outputs = callerOutputs ? *callerOutputs : scratch;

  const std::optional<CrackedUrl> cracked = CrackUrl(url);
  if (!cracked) {
    outputs.statusText = Text(webtexts::kError701);
    return {};
  }
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!handle || !multi) {
    outputs.statusText = Text(webtexts::kError702);
    return {};
  }
  CURL* curl = handle.get();
  auto set = [curl](CURLoption option, auto value) {
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
  };

  const std::string host = GbkToUtf8(cracked->host);
  const std::string scheme = cracked->secure ? "https" : "http";
  const int defaultPort = cracked->secure ? 443 : 80;
  const std::string origin =
      scheme + "://" + host +
      (cracked->port != defaultPort ? ":" + std::to_string(cracked->port) : std::string());
  std::string target = RequestTarget(ObjectName(*cracked));
  // The request line carries the target as built here; the address is what
  // relative redirects resolve against. Should the escaped target not make
  // an address, the server's root stands in.
  std::string firstUrl = origin + target;
  if (!PlaceOf(firstUrl)) firstUrl = origin + "/";

  // For a plain address the proxy serves only plain addresses, so a redirect
  // to https goes direct; for an https address it serves both.
  const bool useProxy = TextLength(options.proxy) > 0;
  const std::string proxyUrl = "http://" + GbkToUtf8(options.proxy);
  const bool proxyForHttps = useProxy && cracked->secure;
  if (useProxy && !cracked->secure) target = origin + target;

  Exchange exchange;
  exchange.abortRequested = options.abortRequested;
  const std::int64_t timeoutMs =
      options.timeoutSeconds > 0 ? std::int64_t{options.timeoutSeconds} * 1000 : 30000;
  exchange.idleLimit = std::chrono::milliseconds(timeoutMs);

  const std::string trusted = TrustedCertificates();
  bool ok = set(CURLOPT_NOSIGNAL, 1L) &&
            set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
            set(CURLOPT_PROTOCOLS_STR, "http,https") &&
            set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
            set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
            set(CURLOPT_HTTP_CONTENT_DECODING, 0L) && set(CURLOPT_HTTP_TRANSFER_DECODING, 1L) &&
            set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L) && set(CURLOPT_NOPROXY, "") &&
            set(CURLOPT_HEADERFUNCTION, OnHeader) && set(CURLOPT_HEADERDATA, &exchange) &&
            set(CURLOPT_WRITEFUNCTION, OnBody) && set(CURLOPT_WRITEDATA, &exchange) &&
            set(CURLOPT_PREREQFUNCTION, OnRequestStart) && set(CURLOPT_PREREQDATA, &exchange) &&
            set(CURLOPT_XFERINFOFUNCTION, OnProgress) && set(CURLOPT_XFERINFODATA, &exchange) &&
            set(CURLOPT_NOPROGRESS, 0L) &&
            (trusted.empty() || set(CURLOPT_CAINFO, trusted.c_str()));
  if (!ok) {
    outputs.statusText = Text(webtexts::kError702);
    return {};
  }

  Verb verb = VerbOf(options.method);
  const std::string body = TextToBytes(options.postData);
  if (!set(CURLOPT_URL, firstUrl.c_str()) || !set(CURLOPT_REQUEST_TARGET, target.c_str()) ||
      !SetVerb(curl, verb, &body)) {
    outputs.statusText = Text(webtexts::kError704);
    return {};
  }
  if (!set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs)) || !set(CURLOPT_TIMEOUT, 0L)) {
    outputs.statusText = Text(webtexts::kError705);
    return {};
  }

  const bool serverCredentials =
      TextLength(options.serverUser) > 0 && TextLength(options.serverPassword) > 0;
  const bool proxyCredentials =
      TextLength(options.proxyUser) > 0 && TextLength(options.proxyPassword) > 0;
  if ((serverCredentials && !(set(CURLOPT_HTTPAUTH, CURLAUTH_BASIC) &&
                              set(CURLOPT_USERNAME, options.serverUser.c_str()) &&
                              set(CURLOPT_PASSWORD, options.serverPassword.c_str()))) ||
      (proxyCredentials && !(set(CURLOPT_PROXYAUTH, CURLAUTH_BASIC) &&
                             set(CURLOPT_PROXYUSERNAME, options.proxyUser.c_str()) &&
                             set(CURLOPT_PROXYPASSWORD, options.proxyPassword.c_str())))) {
    outputs.statusText = Text(webtexts::kError707);
    return {};
  }
  // Cookies set by one hop of a redirect chain are sent on the next only when
  // the caller supplied a cookie text. They are kept here rather than by the
  // library, which would send them on a cookie line of its own ahead of the
  // caller's lines.
  ChainCookies chainCookies;

  const Text headerText = AssembleRequestHeaders(options.extraHeaders, options.sendCookies);
  const std::optional<std::vector<HeaderField>> fields = ApplyHeaderLines(headerText);
  std::unique_ptr<curl_slist, CurlDeleter> headerList;
  // The caller's lines go to the server only, never into a tunnel request to
  // the proxy; and the proxy gets no connection header of the library's.
  std::unique_ptr<curl_slist, CurlDeleter> proxyHeaderList(
      curl_slist_append(nullptr, "Proxy-Connection:"));
  if (!fields || !BuildHeaderList(*fields, {}, headerList) || !proxyHeaderList ||
      !set(CURLOPT_HTTPHEADER, headerList.get()) || !set(CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) ||
      !set(CURLOPT_PROXYHEADER, proxyHeaderList.get())) {
    outputs.statusText = Text(webtexts::kError710);
    return {};
  }

  std::string hopUrl = firstUrl;
  std::optional<Place> hopPlace = PlaceOf(firstUrl);
  const std::optional<Origin> firstOrigin =
      hopPlace ? std::optional<Origin>(hopPlace->origin) : std::nullopt;
  bool hopSecure = cracked->secure;
  size_t hopBodySize = body.size();
  for (int hop = 0;; ++hop) {
    const bool proxied = useProxy && (!hopSecure || proxyForHttps);
    if (!set(CURLOPT_PROXY, proxied ? proxyUrl.c_str() : "")) {
      outputs.statusText = Text(webtexts::kError711);
      return {};
    }
    exchange.StartHop();
    exchange.headersOnly = verb == Verb::kHead;
    CURLcode rc = Perform(multi.get(), curl, exchange);
    if (exchange.endedAfterHeaders) rc = CURLE_OK;
    if (rc != CURLE_OK) {
      if (!exchange.requestStarted && exchange.tunnel.Complete()) {
        // The proxy refused the tunnel: its answer is the response.
        exchange.body.clear();
        return FinishResponse(exchange.tunnel.Block(), exchange.body, options.sendCookies, outputs);
      }
      if (exchange.headers.Complete()) {
        // The body broke off: go on with what arrived.
        outputs.statusText = Text(webtexts::kError713);
        break;
      }
      // Sending is over once the whole body is out; a failure before that,
      // a stalled upload included, is a failure to send.
      const bool notSent =
          !exchange.requestStarted || rc == CURLE_SEND_ERROR || !BodySent(curl, hopBodySize);
      outputs.statusText = Text(hop == 0 && notSent ? webtexts::kError711 : webtexts::kError712);
      return {};
    }
    if (!exchange.headers.Complete()) {
      // A header block that breaks off before its empty line is no answer.
      outputs.statusText = Text(webtexts::kError712);
      return {};
    }
    const int status = exchange.headers.Status();
    if (options.noRedirect || !IsRedirect(status)) break;
    const std::string nextUrl = RedirectTarget(exchange.headers.Block(), hopUrl);
    if (nextUrl.empty()) break;
    const std::optional<Place> next = PlaceOf(nextUrl);
    // Only http and https are followed, and never from https down to http.
    if (!next || (next->origin.scheme != "http" && next->origin.scheme != "https") ||
        (hopSecure && next->origin.scheme == "http")) {
      break;
    }
    if (hop + 1 > kMaxRedirects) {
      outputs.statusText = Text(webtexts::kError712);
      return {};
    }
    if (options.sendCookies && hopPlace) {
      chainCookies.Take(exchange.headers.Block(), CookiePlaceOf(*hopPlace), std::time(nullptr));
    }
    const bool sameOrigin = firstOrigin && next->origin == *firstOrigin;
    const Verb nextVerb = VerbAfterRedirect(verb, status);
    // The body goes again only with an unchanged method.
    const bool keepBody = nextVerb == verb;
    verb = nextVerb;
    hopBodySize = keepBody ? body.size() : 0;
    // Credentials go only to the address they were given for.
    if (!set(CURLOPT_URL, nextUrl.c_str()) || !set(CURLOPT_REQUEST_TARGET, nullptr) ||
        !SetVerb(curl, verb, keepBody ? &body : nullptr) ||
        !BuildHeaderList(*fields, chainCookies.For(CookiePlaceOf(*next), std::time(nullptr)),
                         headerList) ||
        !set(CURLOPT_HTTPHEADER, headerList.get()) ||
        (serverCredentials && !sameOrigin &&
         !(set(CURLOPT_USERNAME, nullptr) && set(CURLOPT_PASSWORD, nullptr))) ||
        (serverCredentials && sameOrigin &&
         !(set(CURLOPT_USERNAME, options.serverUser.c_str()) &&
           set(CURLOPT_PASSWORD, options.serverPassword.c_str())))) {
      outputs.statusText = Text(webtexts::kError712);
      return {};
    }
    hopSecure = next->origin.scheme == "https";
    hopPlace = next;
    hopUrl = nextUrl;
  }

  return FinishResponse(exchange.headers.Block(), exchange.body, options.sendCookies, outputs);
}

}  // namespace korvessa
