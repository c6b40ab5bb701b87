#include "fetch.h"

#include <curl/curl.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "ascii.h"
#include "http_status.h"
#include "url.h"

namespace feedsum {
namespace {

constexpr int kMaxRequests = 10;
constexpr long kReceiveBufferBytes = 512 * 1024;
// Gzip output is taken in slices so the validator can stop the transfer
// before a highly compressed chunk has been inflated whole.
constexpr std::size_t kInflateSlice = 256 * 1024;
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

// Decompresses a gzip body as it arrives; several members in a row are one
// body, as gzip readers commonly allow.
class GzipDecoder {
 public:
  GzipDecoder() { ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder() {
    if (ready_) inflateEnd(&stream_);
  }

  void setInput(const char* data, std::size_t size) {
    if (size > 0 && memberEnded_) {
      inflateReset(&stream_);
      memberEnded_ = false;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    received_ = received_ || size > 0;
  }

  // True while the input given last may still yield output.
  bool hasWork() const { return stream_.avail_in > 0 || outputPending_; }

  // Inflates into [out, out + room); returns the number of bytes written, or
  // nullopt when the data is corrupt (see error()).
  std::optional<std::size_t> inflateInto(char* out, std::size_t room) {
    if (!ready_) return fail("the decompressor could not start");
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(room);
    const int code = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = room - stream_.avail_out;
    outputPending_ = stream_.avail_out == 0;
    if (code == Z_STREAM_END) {
      memberEnded_ = true;
      outputPending_ = false;
      if (stream_.avail_in > 0) {
        inflateReset(&stream_);
        memberEnded_ = false;
      }
    } else if (code != Z_OK && code != Z_BUF_ERROR) {
      return fail(stream_.msg != nullptr ? stream_.msg : "invalid data");
    }
    return produced;
  }

  // Once the body has ended: false when it stopped inside a member.
  bool endedCleanly() const { return !received_ || memberEnded_; }

  const std::string& error() const { return error_; }

 private:
  std::nullopt_t fail(const char* why) {
    error_ = std::string("corrupt gzip body: ") + why;
    return std::nullopt;
  }

  z_stream stream_{};
  bool ready_ = false;
  bool received_ = false;
  bool memberEnded_ = false;
  bool outputPending_ = false;
  std::string error_;
};

// The state of one request of the exchange, shared with libcurl's callbacks.
struct Hop {
  CURL* handle = nullptr;
  FeedResponse* response = nullptr;
  std::string statusLine;  // of the latest header block
  std::string location;
  std::string contentEncoding;
  bool sawLocation = false;
  bool sawContentEncoding = false;
  bool headersDone = false;  // the final response's headers have all arrived
  long status = 0;
  bool gzip = false;
  GzipDecoder gunzip;
  bool stopped = false;  // the transfer was ended on purpose
  std::string bodyError;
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
    hop.stopped = true;
    return false;
  }
  hop.gzip = equalsIgnoringAsciiCase(hop.contentEncoding, "gzip");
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

// Adds decoded bytes to the body; false when the transfer must stop.
bool takeBodyBytes(Hop& hop, const char* data, std::size_t length) {
  FeedResponse& response = *hop.response;
  if (!hop.gzip) {
    if (!response.body.append(data, length)) {
      hop.bodyError = "the body does not fit in memory";
      return false;
    }
    return response.validator.feed(response.body.view()) == ScanVerdict::kNeedMore;
  }
  hop.gunzip.setInput(data, length);
  while (hop.gunzip.hasWork()) {
    if (!response.body.reserveMore(kInflateSlice)) {
      hop.bodyError = "the body does not fit in memory";
      return false;
    }
    const auto produced = hop.gunzip.inflateInto(response.body.spare(), kInflateSlice);
    if (!produced) {
      hop.bodyError = hop.gunzip.error();
      return false;
    }
    response.body.commit(*produced);
    if (response.validator.feed(response.body.view()) != ScanVerdict::kNeedMore) return false;
  }
  return true;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  Hop& hop = *static_cast<Hop*>(userdata);
  const std::size_t length = size * count;
  if (!hop.headersDone || hop.status != 200) return CURL_WRITEFUNC_ERROR;
  if (takeBodyBytes(hop, data, length)) return length;
  hop.stopped = true;
  return CURL_WRITEFUNC_ERROR;
}

std::string secondsText(std::chrono::milliseconds timeout) {
  const auto tenths = timeout.count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

std::string osErrorText(CURL* handle) {
  long error = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &error);
  if (error == 0) return "connection failed";
  std::string text = std::strerror(static_cast<int>(error));
  if (!text.empty()) text[0] = asciiLower(text[0]);
  return text;
}

std::string withoutPrefix(std::string text, std::string_view prefix) {
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  return text;
}

// What went wrong, in words for a person, when no final response came.
std::string exchangeCause(CURLcode code, const Hop& hop, const std::string& detail, const UrlParts& target,
                          const std::string& proxy, std::chrono::milliseconds timeout) {
  long connectStatus = 0;
  curl_easy_getinfo(hop.handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "name resolution failed: cannot resolve host " + target.host;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "name resolution failed: cannot resolve the host of proxy " + proxy;
    case CURLE_COULDNT_CONNECT:
      if (!proxy.empty()) return "cannot connect to proxy " + proxy + ": " + osErrorText(hop.handle);
      return "cannot connect to " + target.host + " port " + target.port + ": " + osErrorText(hop.handle);
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out after " + secondsText(timeout) + " (time limit exceeded while awaiting headers)";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "certificate not trusted: " + withoutPrefix(withoutPrefix(detail, "SSL certificate problem: "), "SSL: ");
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS handshake failed: " + detail;
    case CURLE_SSL_CACERT_BADFILE:
      return "cannot load the trust store: " + detail;
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without answering";
    case CURLE_PARTIAL_FILE:
      return "the connection closed before the response headers were complete: " + detail;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "malformed response: " + detail;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "HTTP/2 failure: " + detail;
    default:
      break;
  }
  if (connectStatus >= 300) {
    return "proxy " + proxy + " refused the tunnel with status " + std::to_string(connectStatus);
  }
  if (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR) return "connection broken: " + detail;
  if (code == CURLE_OK && !hop.statusLine.empty()) {
    return "the connection closed before the response headers were complete";
  }
  if (code == CURLE_OK) return "the server closed the connection without answering";
  return detail;
}

// What went wrong while the body of the final response was being read.
std::string bodyCause(CURLcode code, const std::string& detail, std::chrono::milliseconds timeout) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out after " + secondsText(timeout) +
             " (time limit ran out or the exchange was cancelled while the body was being read)";
    case CURLE_PARTIAL_FILE:
      return "the connection closed before the whole body arrived";
    case CURLE_RECV_ERROR:
      // libcurl reports a malformed chunk as a failed receive; its own
      // words tell the two apart.
      if (detail.find("chunked-encoding") != std::string::npos) return "malformed chunked body: " + detail;
      return "connection broken while the body was being read: " + detail;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "HTTP/2 failure while the body was being read: " + detail;
    default:
      return detail;
  }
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

// Sets the trust store for the origin and an https proxy alike. An empty
// path is set as NULL, which clears libcurl's built-in one: otherwise its
// bundle would be parsed whole on every run even when the folder serves.
// False when the TLS library cannot take a folder that must be used.
bool setTrustStore(CURL* handle, const TrustPaths& trust) {
  const char* file = trust.file.empty() ? nullptr : trust.file.c_str();
  const char* dir = trust.dir.empty() ? nullptr : trust.dir.c_str();
  curl_easy_setopt(handle, CURLOPT_CAINFO, file);
  curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, file);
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
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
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

// Settles the body of a 200 response once its transfer has ended.
void finishBody(FeedResponse& response, Hop& hop, CURLcode code, const std::string& detail,
                std::chrono::milliseconds timeout) {
  if (hop.stopped) {
    response.readError = hop.bodyError;
  } else if (code != CURLE_OK) {
    response.readError = bodyCause(code, detail, timeout);
  } else if (hop.gzip && !hop.gunzip.endedCleanly()) {
    response.readError = "corrupt gzip body: unexpected EOF";
  } else {
    response.validator.finish();
  }
}

}  // namespace

FetchSettings fetchSettingsFromEnvironment() {
  FetchSettings settings;
  settings.proxies = proxySettingsFromEnvironment();
  settings.trust = trustVariablesFromEnvironment();
  return settings;
}

FetchResult fetchFeed(const std::string& firstUrl, const FetchSettings& settings) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + settings.timeout;
  const CurlLibrary library;
  const TrustPaths trust = chooseTrustStore(settings.trust, builtInTrustPaths());

  const std::unique_ptr<curl_slist, CurlDeleter> headers(
      curl_slist_append(curl_slist_append(nullptr, "Accept:"), "Accept-Encoding: gzip"));
  std::string url = firstUrl;
  std::optional<std::string> referer;
  FeedResponse response;

  for (int request = 1;; ++request) {
    const auto target = splitUrl(url);
    if (!target) return failure(url, "unsupported URL");
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return failure(url, "timed out after " + secondsText(settings.timeout) +
                              " (time limit exceeded while awaiting headers)");
    }
    const std::string proxy = proxyFor(settings.proxies, *target);

    const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return failure(url, "cannot start the HTTP client");
    Hop hop;
    hop.handle = handle.get();
    hop.response = &response;
    char errors[CURL_ERROR_SIZE] = {};
    if (!configure(handle.get(), url, referer, proxy, trust, headers.get(), remaining, hop, errors)) {
      return failure(url, "cannot load the trust store: the TLS library cannot use a certificate folder");
    }
    const CURLcode code = curl_easy_perform(handle.get());
    const std::string detail = errors[0] != '\0' ? errors : curl_easy_strerror(code);

    if (!hop.headersDone) return failure(url, exchangeCause(code, hop, detail, *target, proxy, settings.timeout));
    if (isFollowedRedirect(hop.status) && hop.sawLocation && !hop.location.empty()) {
      auto next = resolveLocation(url, hop.location);
      if (const auto* error = std::get_if<LocationError>(&next)) return failure(url, error->description);
      std::string nextUrl = std::get<std::string>(std::move(next));
      if (request == kMaxRequests) return failure(nextUrl, "stopped after 10 redirects");
      referer = refererFor(url, nextUrl);
      url = std::move(nextUrl);
      continue;
    }

    response.status = hop.status;
    response.statusText = statusTextOf(hop);
    if (hop.status == 200) finishBody(response, hop, code, detail, settings.timeout);
    return response;
  }
}

}  // namespace feedsum
