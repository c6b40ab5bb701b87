#include "fetch.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "ascii.h"
#include "exchange_errors.h"
#include "gzip_decoder.h"
#include "http_status.h"
#include "url.h"

namespace feedsum {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequests = 10;
constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr const char* kUserAgent = "feedsum/" FEEDSUM_VERSION;

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The value of a header line when its name is `name` (any letter case).
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  if (!equalsIgnoringAsciiCase(line.substr(0, name.size()), name)) return std::nullopt;
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  return trimBlanks(value);
}

// The state of one request of the exchange, shared with libcurl's callbacks.
struct Hop {
  CURL* handle = nullptr;
  BodySink* body = nullptr;  // where the plain body of a 200 response goes
  std::string statusLine;    // of the latest header block
  std::string location;
  std::string contentEncoding;
  bool sawLocation = false;
  bool sawContentEncoding = false;
  bool headersDone = false;  // the final response's headers have all arrived
  long status = 0;
  std::optional<GzipDecoder> gunzip;
  BodySink* head = nullptr;  // where the body's bytes go first: `body`, or `gunzip` before it
  bool bodySettled = false;  // the sink wanted no more
};

void startHeaderBlock(Hop& hop, std::string_view statusLine) {
  hop.statusLine = statusLine;
  hop.location.clear();
  hop.contentEncoding.clear();
  hop.sawLocation = false;
  hop.sawContentEncoding = false;
}

// Decides at the end of a header block whether the body is wanted.
bool finishHeaderBlock(Hop& hop) {
  long status = 0;
  curl_easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return true;  // interim; the final response follows
  hop.headersDone = true;
  hop.status = status;
  if (status != 200) {
    // A redirect or a failure: its body is never read, and ending the
    // transfer here releases the response.
    return false;
  }
  if (equalsIgnoringAsciiCase(hop.contentEncoding, "gzip")) {
    hop.head = &hop.gunzip.emplace(*hop.body);
  } else {
    hop.head = hop.body;
  }
  return true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  Hop& hop = *static_cast<Hop*>(userdata);
  const std::size_t length = size * count;
  if (hop.headersDone) return length;  // trailers
  const std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    startHeaderBlock(hop, line);
  } else if (line == "\r\n" || line == "\n") {
    return finishHeaderBlock(hop) ? length : 0;
  } else if (const auto location = headerValue(line, "location"); location && !hop.sawLocation) {
    hop.location = *location;
    hop.sawLocation = true;
  } else if (const auto encoding = headerValue(line, "content-encoding"); encoding && !hop.sawContentEncoding) {
    hop.contentEncoding = *encoding;
    hop.sawContentEncoding = true;
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  Hop& hop = *static_cast<Hop*>(userdata);
  const std::size_t length = size * count;
  if (!hop.headersDone || hop.status != 200) return CURL_WRITEFUNC_ERROR;
  if (hop.head->write(std::string_view(data, length))) return length;
  hop.bodySettled = true;
  return CURL_WRITEFUNC_ERROR;
}

// Holds libcurl's global state for the length of one exchange.
struct CurlLibrary {
  CurlLibrary() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
  ~CurlLibrary() { curl_global_cleanup(); }
};

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Sets the trust store for the origin and an https proxy alike. An option
// the store leaves unset keeps libcurl's default; "" is set as NULL, which
// clears libcurl's built-in one: otherwise its bundle would be parsed whole
// on every run even when the folder serves.
// False when the store cannot be loaded, or the TLS library cannot take a
// folder that must be used.
bool setTrustStore(CURL* handle, const TrustPaths& trust) {
  if (!trust.failure.empty()) return false;
  const auto pathOrNull = [](const std::string& path) { return path.empty() ? nullptr : path.c_str(); };
  if (trust.file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, pathOrNull(*trust.file));
    curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, pathOrNull(*trust.file));
  }
  if (!trust.dir) return true;
  const char* dir = pathOrNull(*trust.dir);
  const bool dirTaken = curl_easy_setopt(handle, CURLOPT_CAPATH, dir) == CURLE_OK &&
                        curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, dir) == CURLE_OK;
  return dirTaken || dir == nullptr;
}

// Sets the options of one request. The proxy and the list of hosts that
// bypass it are always set, so libcurl's own reading of the environment,
// with its different precedence, never applies.
// False when the trust store cannot be set (see setTrustStore).
bool configure(CURL* handle, const std::string& url, const std::optional<std::string>& referer,
               const std::string& proxy, const TrustPaths& trust, curl_slist* headers,
               std::chrono::milliseconds remaining, Hop& hop, char* errors) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(handle, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (referer) curl_easy_setopt(handle, CURLOPT_REFERER, referer->c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errors);
  return setTrustStore(handle, trust);
}

FetchFailure failure(const std::string& url, const std::string& cause) {
  return FetchFailure{"Get \"" + url + "\": " + cause};
}

std::string statusTextOf(const Hop& hop) {
  const bool hasReasonPhrase = hop.statusLine.compare(0, 7, "HTTP/1.") == 0;
  return hasReasonPhrase ? statusTextFromLine(hop.statusLine) : standardStatusText(hop.status);
}

// Ends the body of a 200 response once its transfer is over, or fails it
// with the reason it could not be read, unless the sink has settled itself.
void settleBody(Hop& hop, CURLcode code, const std::string& detail, std::chrono::milliseconds timeout) {
  if (hop.bodySettled) return;
  if (code == CURLE_OK) {
    hop.head->end();
  } else {
    hop.head->fail(bodyFailureCause(code, detail, timeout));
  }
}

// What is known of a request that brought no final response.
ExchangeFailure describeFailure(CURL* handle, CURLcode code, const Hop& hop, const std::string& detail,
                                const UrlParts& target, const std::string& proxy, std::chrono::milliseconds timeout) {
  ExchangeFailure failure;
  failure.code = code;
  failure.detail = detail;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &failure.proxyStatus);
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &failure.osError);
  failure.headersBegan = !hop.statusLine.empty();
  failure.host = target.host;
  failure.port = target.port;
  failure.proxy = proxy;
  failure.timeout = timeout;
  return failure;
}

}  // namespace

FetchSettings fetchSettingsFromEnvironment() {
  FetchSettings settings;
  settings.proxies = proxySettingsFromEnvironment();
  settings.trust = trustVariablesFromEnvironment();
  return settings;
}

FetchResult fetchFeed(const std::string& firstUrl, const FetchSettings& settings, BodySink& body) {
  const Clock::time_point deadline = Clock::now() + settings.timeout;
  const CurlLibrary library;
  const TrustPaths trust = chooseTrustStore(settings.trust, builtInTrustPaths());

  const std::unique_ptr<curl_slist, CurlDeleter> headers(
      curl_slist_append(curl_slist_append(nullptr, "Accept:"), "Accept-Encoding: gzip"));
  std::string url = firstUrl;
  std::optional<std::string> referer;
  DeadlineSink guardedBody(body, deadline, bodyTimeoutCause(settings.timeout));

  for (int request = 1;; ++request) {
    const auto target = splitUrl(url);
    if (!target) return failure(url, "unsupported URL");
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return failure(url, headersTimeoutCause(settings.timeout));
    }
    const std::string proxy = proxyFor(settings.proxies, *target);

    const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return failure(url, "cannot start the HTTP client");
    Hop hop;
    hop.handle = handle.get();
    hop.body = &guardedBody;
    char errors[CURL_ERROR_SIZE] = {};
    if (!configure(handle.get(), url, referer, proxy, trust, headers.get(), remaining, hop, errors)) {
      return failure(url, trustStoreFailureCause(trust));
    }
    const CURLcode code = curl_easy_perform(handle.get());
    const std::string detail = errors[0] != '\0' ? errors : curl_easy_strerror(code);

    if (!hop.headersDone) {
      return failure(url, exchangeFailureCause(
                              describeFailure(handle.get(), code, hop, detail, *target, proxy, settings.timeout)));
    }
    if (isFollowedRedirect(hop.status) && hop.sawLocation && !hop.location.empty()) {
      auto next = resolveLocation(url, hop.location);
      if (const auto* error = std::get_if<LocationError>(&next)) return failure(url, error->description);
      std::string nextUrl = std::get<std::string>(std::move(next));
      if (request == kMaxRequests) return failure(nextUrl, "stopped after 10 redirects");
      referer = refererFor(url, nextUrl);
      url = std::move(nextUrl);
      continue;
    }

    if (hop.status == 200) settleBody(hop, code, detail, settings.timeout);
    return FinalResponse{hop.status, statusTextOf(hop)};
  }
}

}  // namespace feedsum
