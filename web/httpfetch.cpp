#include "web/httpfetch.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system/threads.h"
#include "web/fetchtesting.h"
#include "web/request.h"
#include "web/response.h"
#include "web/webtexts.h"
#include "core/encoding.h"

namespace korvessa {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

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

  void StartHop() {
    requestStarted = false;
    headers.Clear();
    tunnel.Clear();
    body.clear();
    lastDown = lastUp = -1;
    lastActivity = Clock::now();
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

// Called at least once a second. The time-out applies to each wait for data,
// not to the whole exchange: a slow but steady body is never cut, a server
// that stops sending is. Connecting has its own limit.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->abortRequested ? exchange->abortRequested() : StopRequested()) return 1;
  const Clock::time_point now = Clock::now();
  if (down != exchange->lastDown || up != exchange->lastUp) {
    exchange->lastDown = down;
    exchange->lastUp = up;
    exchange->lastActivity = now;
  }
  if (exchange->requestStarted && now - exchange->lastActivity > exchange->idleLimit) return 1;
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  Origin origin;
  auto part = [&](CURLUPart which, unsigned flags, std::string& into) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK) return false;
    into = value;
    curl_free(value);
    return true;
  };
  if (!part(CURLUPART_SCHEME, 0, origin.scheme) || !part(CURLUPART_HOST, 0, origin.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, origin.port)) {
    return std::nullopt;
  }
  for (char& c : origin.scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (char& c : origin.host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return origin;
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
      return curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK;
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
  if (!handle) {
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
  const std::string firstUrl = origin + "/";
  std::string target = RequestTarget(ObjectName(*cracked));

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
  // the caller supplied a cookie text; an empty file name starts an empty jar.
  if (options.sendCookies && !set(CURLOPT_COOKIEFILE, "")) {
    outputs.statusText = Text(webtexts::kError708);
    return {};
  }

  const Text headerText = AssembleRequestHeaders(options.extraHeaders, options.sendCookies);
  const std::optional<std::vector<HeaderField>> fields = ApplyHeaderLines(headerText);
  std::unique_ptr<curl_slist, CurlDeleter> headerList;
  auto append = [&headerList](const std::string& line) {
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (!grown) return false;
    headerList.release();
    headerList.reset(grown);
    return true;
  };
  auto named = [](const HeaderField& field, std::string_view name) {
    return field.name.size() == name.size() && CompareText(field.name, name, false) == 0;
  };
  std::string cookieLine;
  bool hasAccept = false;
  bool hasExpect = false;
  bool headersOk = fields.has_value();
  for (const HeaderField& field : fields.value_or(std::vector<HeaderField>{})) {
    if (named(field, "Cookie")) {
      // Sent as one line together with cookies that earlier hops set.
      cookieLine = field.value;
      continue;
    }
    hasAccept = hasAccept || named(field, "Accept");
    hasExpect = hasExpect || named(field, "Expect");
    headersOk = headersOk && append(field.name + ": " + field.value);
  }
  // Keep the library from adding an "Accept: */*" or an "Expect" of its own.
  if (!hasAccept) headersOk = headersOk && append("Accept:");
  if (!hasExpect) headersOk = headersOk && append("Expect:");
  // The caller's lines go to the server only, never into a tunnel request to
  // the proxy; and the proxy gets no connection header of the library's.
  std::unique_ptr<curl_slist, CurlDeleter> proxyHeaderList(
      curl_slist_append(nullptr, "Proxy-Connection:"));
  if (!headersOk || !proxyHeaderList || !set(CURLOPT_HTTPHEADER, headerList.get()) ||
      !set(CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) ||
      !set(CURLOPT_PROXYHEADER, proxyHeaderList.get()) ||
      !set(CURLOPT_COOKIE, cookieLine.empty() ? nullptr : cookieLine.c_str())) {
    outputs.statusText = Text(webtexts::kError710);
    return {};
  }

  const std::optional<Origin> firstOrigin = OriginOf(firstUrl);
  bool hopSecure = cracked->secure;
  const HeaderCollector* finalHeaders = nullptr;
  for (int hop = 0;; ++hop) {
    const bool proxied = useProxy && (!hopSecure || proxyForHttps);
    if (!set(CURLOPT_PROXY, proxied ? proxyUrl.c_str() : "")) {
      outputs.statusText = Text(webtexts::kError711);
      return {};
    }
    exchange.StartHop();
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
      if (!exchange.requestStarted && exchange.tunnel.Complete()) {
        // The proxy refused the tunnel: its answer is the response.
        finalHeaders = &exchange.tunnel;
        exchange.body.clear();
        break;
      }
      if (exchange.headers.Complete()) {
        // The body broke off: go on with what arrived.
        outputs.statusText = Text(webtexts::kError713);
        finalHeaders = &exchange.headers;
        break;
      }
      const bool notSent = !exchange.requestStarted || rc == CURLE_SEND_ERROR;
      outputs.statusText = Text(hop == 0 && notSent ? webtexts::kError711 : webtexts::kError712);
      return {};
    }
    finalHeaders = &exchange.headers;
    const int status = exchange.headers.Status();
    if (options.noRedirect || !IsRedirect(status)) break;
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) break;
    const std::string nextUrl = location;
    const std::optional<Origin> next = OriginOf(nextUrl);
    // Only http and https are followed, and never from https down to http.
    if (!next || (next->scheme != "http" && next->scheme != "https") ||
        (hopSecure && next->scheme == "http")) {
      break;
    }
    if (hop + 1 > kMaxRedirects) {
      outputs.statusText = Text(webtexts::kError712);
      return {};
    }
    const bool sameOrigin = firstOrigin && *next == *firstOrigin;
    const Verb nextVerb = VerbAfterRedirect(verb, status);
    // The body goes again only with an unchanged method.
    const bool keepBody = nextVerb == verb;
    verb = nextVerb;
    // Credentials go only to the address they were given for.
    if (!set(CURLOPT_URL, nextUrl.c_str()) || !set(CURLOPT_REQUEST_TARGET, nullptr) ||
        !SetVerb(curl, verb, keepBody ? &body : nullptr) ||
        (serverCredentials && !sameOrigin &&
         !(set(CURLOPT_USERNAME, nullptr) && set(CURLOPT_PASSWORD, nullptr))) ||
        (serverCredentials && sameOrigin &&
         !(set(CURLOPT_USERNAME, options.serverUser.c_str()) &&
           set(CURLOPT_PASSWORD, options.serverPassword.c_str())))) {
      outputs.statusText = Text(webtexts::kError712);
      return {};
    }
    hopSecure = next->scheme == "https";
  }

  return FinishResponse(finalHeaders->Block(), exchange.body, options.sendCookies, outputs);
}

}  // namespace korvessa
