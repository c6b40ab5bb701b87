// The one HTTPS exchange of a run: a GET of the feed with redirects followed
// under one deadline, the body handed to a sink as it arrives.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "body_sink.h"
#include "proxy.h"
#include "trust_store.h"

namespace feedsum {

// The one deadline of an exchange, fixed when it starts: every hop, the
// headers, and the body with whatever its sink does with it.
inline constexpr std::chrono::milliseconds kFetchDeadline{10000};

// The most requests an exchange makes: the first and up to nine redirects.
// When the answer to the last of them is again a redirect to follow, the
// exchange fails "stopped after <kMaxRequests> redirects".
inline constexpr int kMaxRequests = 10;

struct FetchSettings {
  // The exchange's deadline: kFetchDeadline unless a test sets a shorter one.
  std::chrono::milliseconds timeout = kFetchDeadline;
  ProxySettings proxies;
  // SSL_CERT_FILE and SSL_CERT_DIR; the exchange turns them into its trust
  // store once (see chooseTrustStore), for the origin and an https proxy.
  TrustVariables trust;
};

// Reads the proxy and trust-store variables of the environment.
FetchSettings fetchSettingsFromEnvironment();

// The final response of the exchange.
struct FinalResponse {
  long status = 0;
  // "<code> <reason>": under HTTP/1.x as the server sent it, under HTTP/2
  // with the standard reason phrase.
  std::string statusText;
};

// Why no final response came: `Get "<url>": <cause>`, the cause in the
// words of exchange_errors. The message quotes bytes that a server chose
// as they came (a status text, a Location, libcurl's words about them), so
// it is for a writer that escapes control bytes (terminal_text.h). It is
// empty only when memory ran out before it could be made at all, which
// means `Get "<url>": out of memory` for the URL the exchange started with.
struct FetchFailure {
  std::string message;
};

using FetchResult = std::variant<FinalResponse, FetchFailure>;

// Performs the GET of `url` and follows redirects (301, 302, 303, 307 and
// 308 with a Location; at most kMaxRequests requests). Each request goes
// out once: one the server refuses unprocessed is not sent again, and the
// exchange fails instead.
// For a final status of 200 the body goes to `body` as it arrives, inflated
// when it is gzip-encoded, all under the deadline: the transfer stops as soon
// as `body` wants no more; otherwise `body` is ended, or failed with why the
// body could not be read (the connection broke, the gzip data was corrupt,
// the deadline ran out). For any other status, or when no final response
// comes, `body` is never called and no body is read.
// Never throws: running out of memory, in libcurl and the TLS library too,
// is a failure, `Get "<url>": out of memory`, as running short of
// descriptors is `too many open files`. URLs and proxies in the message
// never show a password. No file is written: a key log that SSLKEYLOGFILE
// asks of the TLS library is not kept (the variable is removed from the
// environment before libcurl starts).
FetchResult fetchFeed(const std::string& url, const FetchSettings& settings, BodySink& body);

}  // namespace feedsum
