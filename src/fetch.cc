#include "fetch.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "ascii.h"
#include "exchange_errors.h"
#include "gzip_decoder.h"
#include "header_blocks.h"
#include "http_status.h"
#include "redaction.h"
#include "url.h"

namespace feedsum {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr const char* kUserAgent = "feedsum/" FEEDSUM_VERSION;

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The system's errors that mean it ran short, rather than that something
// was wrong with what was asked.
bool isShortage(int error) { return error == ENOMEM || error == EMFILE || error == ENFILE; }

// The least by which the C library grows its heap once it has to map
// memory for it.
constexpr std::size_t kShortageProbeBytes = 1024 * 1024;

// True when memory is short now. libcurl and the TLS library word a failed
// allocation in many ways (a certificate file that cannot be loaded, too
// little randomness, a context not created, a read that failed) and errno
// does not always keep it, so a failed transfer asks for a little more
// memory, and gives it back at once. Called through a volatile pointer, so
// that the compiler cannot take the allocation away.
bool memoryRunsShort() {
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void* const probe = allocate(kShortageProbeBytes);
  std::free(probe);
  return probe == nullptr;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The head of a hop's response, as its header lines arrive.
struct ResponseHead {
  HeaderBlockReader blocks;
  bool complete = false;  // the final response's headers have all arrived
  long status = 0;        // of the final response, once complete
};

// Where the body of a 200 response goes.
struct BodyRoute {
  BodySink* plain = nullptr;          // where the plain body goes in the end
  std::optional<GzipDecoder> gunzip;  // inflates a gzip body into `plain`
  BodySink* first = nullptr;          // where the bytes go first: `plain`, or `gunzip` before it
  bool settled = false;               // the sink wanted no more
};

// That a hop's request goes out once (see onRequestReady).
struct SendOnce {
  bool sent = false;           // the request has gone out, once and for all
  bool secondAttempt = false;  // libcurl set out to send it again, and was stopped
};

// Why a callback gave up by an exception.
enum class Thrown { kNothing, kOutOfMemory, kOther };

// One request of the exchange: its handle, its own header list and error
// buffer, and what libcurl's callbacks share. Callbacks hold its address,
// so it never moves.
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

  ResponseHead head;
  BodyRoute body;
  SendOnce once;
  int socketShortage = 0;  // ENOMEM, EMFILE or ENFILE when a socket could not be opened for it
  Thrown thrown = Thrown::kNothing;
};

// What the system ran short of while the hop's transfer failed: ENOMEM,
// EMFILE or ENFILE, or 0. `lastError` is errno as libcurl left it.
int shortageOf(const Hop& hop, int lastError) {
  if (hop.socketShortage != 0) return hop.socketShortage;
  if (isShortage(lastError)) return lastError;
  return memoryRunsShort() ? ENOMEM : 0;
}

// Runs the body of a libcurl callback so that no exception unwinds through
// libcurl's C frames: one that escapes `body` is noted in the hop, and the
// callback returns `failed`, which fails the transfer.
template <typename Result, typename Body>
Result atCallbackEdge(Hop& hop, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    hop.thrown = Thrown::kOutOfMemory;
  } catch (...) {
    hop.thrown = Thrown::kOther;
  }
  return failed;
}

// The headers of every request beyond libcurl's own: an empty "Accept:"
// drops the Accept that libcurl would add.
void addRequestHeaders(Hop& hop) {
  for (const char* header : {"Accept:", "Accept-Encoding: gzip"}) {
    curl_slist* const list = curl_slist_append(hop.headers.get(), header);
    if (list == nullptr) throw std::bad_alloc();
    static_cast<void>(hop.headers.release());
    hop.headers.reset(list);
  }
}

// Decides at the end of a header block whether the body is wanted.
bool finishHeaderBlock(Hop& hop) {
  long status = 0;
  curl_easy_getinfo(hop.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return true;  // interim; the final response follows
  if (status == 200) {
    const auto& encoding = hop.head.blocks.block().contentEncoding;
    const bool gzip = encoding && equalsIgnoringAsciiCase(*encoding, "gzip");
    hop.body.first = gzip ? &hop.body.gunzip.emplace(*hop.body.plain) : hop.body.plain;
  }
  hop.head.complete = true;
  hop.head.status = status;
  // A redirect or a failure: its body is never read, and ending the
  // transfer here releases the response.
  return status == 200;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  Hop& hop = *static_cast<Hop*>(userdata);
  return atCallbackEdge(hop, std::size_t{0}, [&]() -> std::size_t {
    const std::size_t length = size * count;
    if (hop.head.complete) return length;  // trailers
    if (hop.head.blocks.take(std::string_view(data, length)) != HeaderBlockReader::Line::kEnd) return length;
    return finishHeaderBlock(hop) ? length : 0;
  });
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  Hop& hop = *static_cast<Hop*>(userdata);
  return atCallbackEdge(hop, std::size_t{CURL_WRITEFUNC_ERROR}, [&]() -> std::size_t {
    const std::size_t length = size * count;
    if (!hop.head.complete || hop.head.status != 200) return CURL_WRITEFUNC_ERROR;
    if (hop.body.first->write(std::string_view(data, length))) return length;
    hop.body.settled = true;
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
    if (!hop.once.sent) {
      hop.once.sent = true;
      return int{CURL_PREREQFUNC_OK};
    }
    hop.once.secondAttempt = true;
    return int{CURL_PREREQFUNC_ABORT};
  });
}

// libcurl opens the socket of every connection here. Once the request has
// gone out, a new connection can only be for sending it again: refusing the
// socket ends the transfer there (CURLE_COULDNT_CONNECT), so that not even
// another proxy tunnel or TLS handshake is made for it. libcurl gives up on
// a socket the system refused without saying why; the hop keeps why.
curl_socket_t onOpenSocket(void* userdata, curlsocktype, curl_sockaddr* address) {
  Hop& hop = *static_cast<Hop*>(userdata);
  return atCallbackEdge(hop, curl_socket_t{CURL_SOCKET_BAD}, [&] {
    if (hop.once.sent) {
      hop.once.secondAttempt = true;
      return curl_socket_t{CURL_SOCKET_BAD};
    }
    const curl_socket_t opened = socket(address->family, address->socktype, address->protocol);
    if (opened == CURL_SOCKET_BAD && isShortage(errno)) hop.socketShortage = errno;
    return opened;
  });
}

// Holds libcurl's global state for the length of one exchange.
class CurlLibrary {
 public:
  CurlLibrary() {
    // The command writes no file. libcurl, built with OpenSSL, opens the
    // file this variable names when it starts and appends the secrets of
    // every TLS session to it; other TLS libraries read it later, each on
    // its own.
    unsetenv("SSLKEYLOGFILE");
    started_ = curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
  ~CurlLibrary() {
    if (started_ == CURLE_OK) curl_global_cleanup();
  }

  // Why libcurl could not start, or nullopt. Throws std::bad_alloc when
  // memory ran out.
  std::optional<ExchangeFailure> failure() const {
    if (started_ == CURLE_OK) return std::nullopt;
    if (started_ == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    ExchangeFailure failure = failureOf(FailureCause::kCannotStartClient);
    failure.facts.detail = curl_easy_strerror(started_);
    return failure;
  }

 private:
  CURLcode started_ = CURLE_OK;
};

// Sets the options of one handle, and keeps the first that libcurl refused:
// each option is a guard or a choice the exchange relies on, so a request
// with one missing is never made.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}

  template <typename Value>
  void set(CURLoption option, Value value) {
    if (refused_ != CURLE_OK) return;
    refused_ = curl_easy_setopt(handle_, option, value);
    refusedOption_ = option;
  }

  // Sets `option` to `path`, or to null for "", which clears libcurl's
  // built-in value. Returns libcurl's code, and keeps no refusal but for
  // running out of memory: the caller decides what a refusal means.
  CURLcode setPathOrNone(CURLoption option, const std::string& path) {
    const CURLcode code = curl_easy_setopt(handle_, option, path.empty() ? nullptr : path.c_str());
    if (code == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    return code;
  }

  // The option libcurl refused, or nullopt. Throws std::bad_alloc when
  // libcurl ran out of memory taking it.
  std::optional<ExchangeFailure> refusal() const {
    if (refused_ == CURLE_OK) return std::nullopt;
    if (refused_ == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    ExchangeFailure failure = failureOf(FailureCause::kOptionRefused);
    const curl_easyoption* known = curl_easy_option_by_id(refusedOption_);
    failure.facts.option = known != nullptr ? std::string("CURLOPT_") + known->name : std::to_string(refusedOption_);
    failure.facts.detail = curl_easy_strerror(refused_);
    return failure;
  }

 private:
  CURL* handle_;
  CURLcode refused_ = CURLE_OK;
  CURLoption refusedOption_{};
};

// Sets the trust store for the origin and an https proxy alike. An option
// the store leaves unset keeps libcurl's default; "" is set as null, which
// clears libcurl's built-in one: otherwise its bundle would be parsed whole
// on every run even when the folder serves.
// Returns why the store cannot be set: it cannot be loaded, libcurl refused
// the bundle, or the TLS library cannot take a folder that must be used.
std::optional<ExchangeFailure> setTrustStore(Options& options, const TrustPaths& trust) {
  if (trust.failure) return trust.failure;
  if (trust.file) {
    const char* file = trust.file->empty() ? nullptr : trust.file->c_str();
    options.set(CURLOPT_CAINFO, file);
    options.set(CURLOPT_PROXY_CAINFO, file);
  }
  if (!trust.dir) return std::nullopt;
  const bool dirTaken = options.setPathOrNone(CURLOPT_CAPATH, *trust.dir) == CURLE_OK &&
                        options.setPathOrNone(CURLOPT_PROXY_CAPATH, *trust.dir) == CURLE_OK;
  // A TLS library without folders refuses to clear one too, which is no loss.
  if (dirTaken || trust.dir->empty()) return std::nullopt;
  return failureOf(FailureCause::kTrustFolderUnsupported);
}

// Sets the options of one request. The proxy and the list of hosts that
// bypass it are always set, so libcurl's own reading of the environment,
// with its different precedence, never applies.
// Returns why the request cannot be made as it must be.
std::optional<ExchangeFailure> configure(Hop& hop, const std::string& url, const std::optional<std::string>& referer,
                                         const std::string& proxy, const TrustPaths& trust,
                                         std::chrono::milliseconds remaining) {
  Options options(hop.handle.get());
  options.set(CURLOPT_URL, url.c_str());
  options.set(CURLOPT_PATH_AS_IS, 1L);
  options.set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.set(CURLOPT_FOLLOWLOCATION, 0L);
  options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  options.set(CURLOPT_SSLVERSION,
              static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  options.set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.set(CURLOPT_SSL_VERIFYHOST, 2L);
  options.set(CURLOPT_PROXY, proxy.c_str());
  options.set(CURLOPT_NOPROXY, "");
  options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  options.set(CURLOPT_USERAGENT, kUserAgent);
  options.set(CURLOPT_HTTPHEADER, hop.headers.get());
  options.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (referer) options.set(CURLOPT_REFERER, referer->c_str());
  options.set(CURLOPT_NOSIGNAL, 1L);
  options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
  options.set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  options.set(CURLOPT_HEADERFUNCTION, onHeader);
  options.set(CURLOPT_HEADERDATA, &hop);
  options.set(CURLOPT_WRITEFUNCTION, onBody);
  options.set(CURLOPT_WRITEDATA, &hop);
  options.set(CURLOPT_PREREQFUNCTION, onRequestReady);
  options.set(CURLOPT_PREREQDATA, &hop);
  options.set(CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  options.set(CURLOPT_OPENSOCKETDATA, &hop);
  options.set(CURLOPT_ERRORBUFFER, hop.errors);
  if (auto refused = options.refusal()) return refused;
  if (auto failure = setTrustStore(options, trust)) return failure;
  return options.refusal();
}

FetchFailure failure(const std::string& url, const ExchangeFailure& why) {
  return FetchFailure{"Get \"" + redactedUrl(url) + "\": " + failureText(why)};
}

// Ends the body of a 200 response once its transfer is over, or fails it
// with the reason it could not be read, unless the sink has settled itself.
void settleBody(Hop& hop, CURLcode code, const std::string& detail, int shortage, std::chrono::milliseconds timeout) {
  if (hop.body.settled) return;
  if (hop.thrown != Thrown::kNothing) {
    const bool outOfMemory = hop.thrown == Thrown::kOutOfMemory;
    hop.body.first->fail(
        failureText(failureOf(outOfMemory ? FailureCause::kOutOfMemory : FailureCause::kCallbackFailed)));
  } else if (code == CURLE_OK) {
    hop.body.first->end();
  } else {
    hop.body.first->fail(failureText(describeBodyFailure(code, detail, shortage, timeout)));
  }
}

// What is known of a request that brought no final response. `shortage` is
// what the system ran short of (see shortageOf).
RequestOutcome outcomeOf(CURLcode code, const Hop& hop, const std::string& detail, int shortage, const UrlParts& target,
                         const std::string& proxy, std::chrono::milliseconds timeout) {
  RequestOutcome outcome;
  outcome.code = code;
  outcome.detail = detail;
  curl_easy_getinfo(hop.handle.get(), CURLINFO_HTTP_CONNECTCODE, &outcome.proxyStatus);
  curl_easy_getinfo(hop.handle.get(), CURLINFO_OS_ERRNO, &outcome.osError);
  outcome.shortage = shortage;
  outcome.headersBegan = hop.head.blocks.begun();
  // libcurl 7.88 ends a transfer whose stream a GOAWAY left out with
  // CURLE_HTTP2 and no words of its own, as its session then has nothing
  // left to read or write; later versions refuse it and try again.
  const bool leftOutByGoaway = code == CURLE_HTTP2 && hop.errors[0] == '\0' && hop.once.sent && !outcome.headersBegan;
  outcome.refusedUnprocessed = hop.once.secondAttempt || leftOutByGoaway;
  outcome.host = target.host;
  outcome.port = target.port;
  outcome.proxy = proxy;
  outcome.timeout = timeout;
  return outcome;
}

// The exchange itself; fetchFeed keeps its exceptions in, and running out
// of memory anywhere in it, libcurl and the TLS library included, ends up
// as std::bad_alloc there. `outOfMemory` is kept ready for the current
// request, as the failure to give then.
FetchResult exchange(const std::string& firstUrl, const FetchSettings& settings, BodySink& body,
                     std::string& outOfMemory) {
  const Clock::time_point deadline = Clock::now() + settings.timeout;
  outOfMemory = failure(firstUrl, failureOf(FailureCause::kOutOfMemory)).message;
  const CurlLibrary library;
  if (auto notStarted = library.failure()) return failure(firstUrl, *notStarted);
  const TrustPaths trust = chooseTrustStore(settings.trust, builtInTrustPaths());

  std::string url = firstUrl;
  std::optional<std::string> referer;
  DeadlineSink guardedBody(body, deadline, failureText(failureOf(FailureCause::kBodyTimedOut, settings.timeout)));

  for (int request = 1;; ++request) {
    const auto target = splitUrl(url);
    if (!target) return failure(url, failureOf(FailureCause::kUnsupportedUrl));
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return failure(url, failureOf(FailureCause::kHeadersTimedOut, settings.timeout));
    auto chosenProxy = proxyFor(settings.proxies, *target);
    if (const auto* error = std::get_if<ExchangeFailure>(&chosenProxy)) return failure(url, *error);
    const std::string& proxy = std::get<std::string>(chosenProxy);

    Hop hop;
    hop.handle.reset(curl_easy_init());
    if (!hop.handle) throw std::bad_alloc();  // libcurl has started, so only memory can be short
    addRequestHeaders(hop);
    hop.body.plain = &guardedBody;
    if (auto refused = configure(hop, url, referer, proxy, trust, remaining)) return failure(url, *refused);
    errno = 0;
    const CURLcode code = curl_easy_perform(hop.handle.get());
    // A redirect, a status other than 200 and a body the decoder has done
    // with all end the transfer on purpose, with a code that says nothing
    // of the system: only a transfer that failed on its own is asked what
    // ran short, which may take a probe of memory.
    const bool failedOnItsOwn = !hop.head.complete || (hop.head.status == 200 && code != CURLE_OK && !hop.body.settled);
    const int shortage = failedOnItsOwn ? shortageOf(hop, errno) : 0;
    const std::string detail = hop.errors[0] != '\0' ? hop.errors : curl_easy_strerror(code);

    if (!hop.head.complete) {
      if (hop.thrown == Thrown::kOutOfMemory) throw std::bad_alloc();
      if (hop.thrown == Thrown::kOther) return failure(url, failureOf(FailureCause::kCallbackFailed));
      const ExchangeFailure why =
          describeFailure(outcomeOf(code, hop, detail, shortage, *target, proxy, settings.timeout));
      if (why.cause == FailureCause::kOutOfMemory) throw std::bad_alloc();
      return failure(url, why);
    }
    const HeaderBlock& head = hop.head.blocks.block();
    if (isFollowedRedirect(hop.head.status) && head.location && !head.location->empty()) {
      auto next = resolveLocation(url, *head.location);
      if (const auto* error = std::get_if<ExchangeFailure>(&next)) return failure(url, *error);
      std::string nextUrl = std::get<std::string>(std::move(next));
      if (request == kMaxRequests) {
        ExchangeFailure tooMany = failureOf(FailureCause::kTooManyRedirects);
        tooMany.facts.number = kMaxRequests;
        return failure(nextUrl, tooMany);
      }
      referer = refererFor(url, nextUrl);
      url = std::move(nextUrl);
      outOfMemory = failure(url, failureOf(FailureCause::kOutOfMemory)).message;
      continue;
    }

    if (hop.head.status == 200) settleBody(hop, code, detail, shortage, settings.timeout);
    return FinalResponse{hop.head.status, statusText(head.statusLine, hop.head.status)};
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
    // Moving the message made beforehand needs no memory; when there was
    // not even room to make it, it stays empty.
    return FetchFailure{std::move(outOfMemory)};
  }
}

}  // namespace feedsum
