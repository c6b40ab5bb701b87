#include "fetch.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <new>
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

constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr const char* kUserAgent = "feedsum/" FEEDSUM_VERSION;

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request of the exchange: its handle, its own header list and error
// buffer, and the state that libcurl's callbacks share. Callbacks hold its
// address, so it never moves.
struct Hop {
  Hop() = default;
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  std::unique_ptr<CURL, CurlDeleter> handle;
  // The headers this hop adds, which go to whatever host its URL names: a
  // redirect may have chosen it, so only what is fit for any host belongs
  // here, never credentials. libcurl adds Host, User-Agent and the Referer.
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  char errors[CURL_ERROR_SIZE] = {};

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

  bool requestSent = false;      // the request has gone out, once and for all
  bool secondAttempt = false;    // libcurl set out to send it again, and was stopped
  const char* thrown = nullptr;  // why a callback failed with an exception
};

// Runs the body of a libcurl callback so that no exception unwinds through
// libcurl's C frames: one that escapes `body` is noted in the hop, and the
// callback returns `failed`, which fails the transfer.
template <typename Result, typename Body>
Result atCallbackEdge(Hop& hop, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    hop.thrown = "out of memory";
  } catch (...) {
    hop.thrown = "unexpected failure in a transfer callback";
  }
  return failed;
}

// The headers of every request beyond libcurl's own: an empty "Accept:"
// drops the Accept that libcurl would add. False when memory ran out.
bool addRequestHeaders(Hop& hop) {
  for (const char* header : {"Accept:", "Accept-Encoding: gzip"}) {
    curl_slist* const list = curl_slist_append(hop.headers.get(), header);
    if (list == nullptr) return false;
    static_cast<void>(hop.headers.release());
    hop.headers.reset(list);
  }
  return true;
}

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
  curl_easy_getinfo(hop.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return true;  // interim; the final response follows
  if (status == 200) {
    hop.head = equalsIgnoringAsciiCase(hop.contentEncoding, "gzip") ? &hop.gunzip.emplace(*hop.body) : hop.body;
  }
  hop.headersDone = true;
  hop.status = status;
  // A redirect or a failure: its body is never read, and ending the
  // transfer here releases the response.
  return status == 200;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  Hop& hop = *static_cast<Hop*>(userdata);
  return atCallbackEdge(hop, std::size_t{0}, [&]() -> std::size_t {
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
  });
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  Hop& hop = *static_cast<Hop*>(userdata);
  return atCallbackEdge(hop, std::size_t{CURL_WRITEFUNC_ERROR}, [&]() -> std::size_t {
    const std::size_t length = size * count;
    if (!hop.headersDone || hop.status != 200) return CURL_WRITEFUNC_ERROR;
    if (hop.head->write(std::string_view(data, length))) return length;
    hop.bodySettled = true;
    return CURL_WRITEFUNC_ERROR;
  });
}

// libcurl calls this when a connection is ready and the request is about to
// go out, and on no other path to sending it. It sends a request again on
// its own in one case only (a hop's handle is new, so no connection is
// reused): the server refused it unprocessed, by an HTTP/2 REFUSED_STREAM or
// a GOAWAY that left it out, and then it tries up to five times more on new
// connections. Refusing here fails the transfer (CURLE_ABORTED_BY_CALLBACK)
// before anything is sent, and libcurl does not retry that.
int onRequestReady(void* userdata, char*, char*, int, int) {
  Hop& hop = *static_cast<Hop*>(userdata);
  return atCallbackEdge(hop, int{CURL_PREREQFUNC_ABORT}, [&] {
    if (!hop.requestSent) {
      hop.requestSent = true;
      return int{CURL_PREREQFUNC_OK};
    }
    hop.secondAttempt = true;
    return int{CURL_PREREQFUNC_ABORT};
  });
}

// libcurl opens the socket of every connection here. Once the request has
// gone out, a new connection can only be for sending it again: refusing the
// socket ends the transfer there (CURLE_COULDNT_CONNECT), so that not even
// another proxy tunnel or TLS handshake is made for it.
curl_socket_t onOpenSocket(void* userdata, curlsocktype, curl_sockaddr* address) {
  Hop& hop = *static_cast<Hop*>(userdata);
  return atCallbackEdge(hop, curl_socket_t{CURL_SOCKET_BAD}, [&] {
    if (!hop.requestSent) return socket(address->family, address->socktype, address->protocol);
    hop.secondAttempt = true;
    return curl_socket_t{CURL_SOCKET_BAD};
  });
}

// Holds libcurl's global state for the length of one exchange.
struct CurlLibrary {
  CurlLibrary() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
  ~CurlLibrary() { curl_global_cleanup(); }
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
bool configure(Hop& hop, const std::string& url, const std::optional<std::string>& referer, const std::string& proxy,
               const TrustPaths& trust, std::chrono::milliseconds remaining) {
  CURL* const handle = hop.handle.get();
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
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, hop.headers.get());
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
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, onRequestReady);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &hop);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &hop);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, hop.errors);
  return setTrustStore(handle, trust);
}

// `Get "<url>": <cause>`, with no password of the URL shown.
std::string failureMessage(const std::string& url, const std::string& cause) {
  return "Get \"" + redactedUrl(url) + "\": " + cause;
}

FetchFailure failure(const std::string& url, const std::string& cause) {
  return FetchFailure{failureMessage(url, cause)};
}

// Ends the body of a 200 response once its transfer is over, or fails it
// with the reason it could not be read, unless the sink has settled itself.
void settleBody(Hop& hop, CURLcode code, const std::string& detail, std::chrono::milliseconds timeout) {
  if (hop.bodySettled) return;
  if (hop.thrown != nullptr) {
    hop.head->fail(hop.thrown);
  } else if (code == CURLE_OK) {
    hop.head->end();
  } else {
    hop.head->fail(bodyFailureCause(code, detail, timeout));
  }
}

// What is known of a request that brought no final response.
ExchangeFailure describeFailure(CURLcode code, const Hop& hop, const std::string& detail, const UrlParts& target,
                                const std::string& proxy, std::chrono::milliseconds timeout) {
  ExchangeFailure failure;
  failure.code = code;
  failure.detail = detail;
  curl_easy_getinfo(hop.handle.get(), CURLINFO_HTTP_CONNECTCODE, &failure.proxyStatus);
  curl_easy_getinfo(hop.handle.get(), CURLINFO_OS_ERRNO, &failure.osError);
  failure.headersBegan = !hop.statusLine.empty();
  // libcurl 7.88 ends a transfer whose stream a GOAWAY left out with
  // CURLE_HTTP2 and no words of its own, as its session then has nothing
  // left to read or write; later versions refuse it and try again.
  const bool leftOutByGoaway = code == CURLE_HTTP2 && hop.errors[0] == '\0' && hop.requestSent && !failure.headersBegan;
  failure.refusedUnprocessed = hop.secondAttempt || leftOutByGoaway;
  failure.host = target.host;
  failure.port = target.port;
  failure.proxy = proxy;
  failure.timeout = timeout;
  return failure;
}

// The exchange itself; fetchFeed keeps its exceptions in. `outOfMemory` is
// kept ready for the current request, as the failure to give when memory
// runs out.
FetchResult exchange(const std::string& firstUrl, const FetchSettings& settings, BodySink& body,
                     std::string& outOfMemory) {
  const Clock::time_point deadline = Clock::now() + settings.timeout;
  const CurlLibrary library;
  const TrustPaths trust = chooseTrustStore(settings.trust, builtInTrustPaths());

  std::string url = firstUrl;
  std::optional<std::string> referer;
  DeadlineSink guardedBody(body, deadline, bodyTimeoutCause(settings.timeout));

  for (int request = 1;; ++request) {
    outOfMemory = failureMessage(url, "out of memory");
    const auto target = splitUrl(url);
    if (!target) return failure(url, "unsupported URL");
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return failure(url, headersTimeoutCause(settings.timeout));
    }
    auto chosenProxy = proxyFor(settings.proxies, *target);
    if (const auto* error = std::get_if<ProxyError>(&chosenProxy)) return failure(url, error->description);
    const std::string& proxy = std::get<std::string>(chosenProxy);

    Hop hop;
    hop.handle.reset(curl_easy_init());
    if (!hop.handle) return failure(url, "cannot start the HTTP client");
    if (!addRequestHeaders(hop)) return failure(url, "out of memory");
    hop.body = &guardedBody;
    if (!configure(hop, url, referer, proxy, trust, remaining)) {
      return failure(url, trustStoreFailureCause(trust));
    }
    const CURLcode code = curl_easy_perform(hop.handle.get());
    const std::string detail = hop.errors[0] != '\0' ? hop.errors : curl_easy_strerror(code);

    if (!hop.headersDone) {
      if (hop.thrown != nullptr) return failure(url, hop.thrown);
      return failure(url, exchangeFailureCause(describeFailure(code, hop, detail, *target, proxy, settings.timeout)));
    }
    if (isFollowedRedirect(hop.status) && hop.sawLocation && !hop.location.empty()) {
      auto next = resolveLocation(url, hop.location);
      if (const auto* error = std::get_if<LocationError>(&next)) return failure(url, error->description);
      std::string nextUrl = std::get<std::string>(std::move(next));
      if (request == kMaxRequests) {
        return failure(nextUrl, "stopped after " + std::to_string(kMaxRequests) + " redirects");
      }
      referer = refererFor(url, nextUrl);
      url = std::move(nextUrl);
      continue;
    }

    if (hop.status == 200) settleBody(hop, code, detail, settings.timeout);
    return FinalResponse{hop.status, statusText(hop.statusLine, hop.status)};
  }
}

}  // namespace

FetchSettings fetchSettingsFromEnvironment() {
  FetchSettings settings;
  settings.proxies = proxySettingsFromEnvironment();
  settings.trust = trustVariablesFromEnvironment();
  return settings;
}

FetchResult fetchFeed(const std::string& firstUrl, const FetchSettings& settings, BodySink& body) {
  std::string outOfMemory;
  try {
    return exchange(firstUrl, settings, body, outOfMemory);
  } catch (const std::bad_alloc&) {
    // Moving the message made beforehand needs no memory.
    return FetchFailure{std::move(outOfMemory)};
  }
}

}  // namespace feedsum
