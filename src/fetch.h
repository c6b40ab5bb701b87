// The one HTTPS exchange of a run: a GET of the feed with redirects followed
// under one deadline, the body handed to the JSON validator as it arrives.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "body.h"
#include "json_validator.h"
#include "proxy.h"
#include "trust_store.h"

namespace feedsum {

struct FetchSettings {
  // One deadline for the whole exchange, fixed when it starts: every hop,
  // the headers and the body.
  std::chrono::milliseconds timeout{10000};
  ProxySettings proxies;
  // SSL_CERT_FILE and SSL_CERT_DIR; the exchange turns them into its trust
  // store once (see chooseTrustStore), for the origin and an https proxy.
  TrustVariables trust;
};

// Reads the proxy and trust-store variables of the environment.
FetchSettings fetchSettingsFromEnvironment();

// The final response of the exchange.
struct FeedResponse {
  long status = 0;
  // "<code> <reason>": under HTTP/1.x as the server sent it, under HTTP/2
  // with the standard reason phrase.
  std::string statusText;
  // Only for status 200: the body, gzip-decoded when it was so encoded, up to
  // where the validator reached its verdict or the transfer stopped.
  Body body;
  // Only for status 200: the validator's final verdict over `body`, unless
  // `readError` is set.
  JsonValidator validator;
  // Why reading the body failed (the connection broke, the deadline ran
  // out, the gzip data was corrupt); empty when it did not.
  std::string readError;
};

// Why no final response came: `Get "<url>": <cause>`.
struct FetchFailure {
  std::string message;
};

using FetchResult = std::variant<FeedResponse, FetchFailure>;

// Performs the GET of `url` and follows redirects (301, 302, 303, 307 and
// 308 with a Location; at most 10 requests). For a final status of 200 the
// body is validated as it arrives and the transfer stops as soon as the
// validator has its verdict; for any other status the body is not read.
FetchResult fetchFeed(const std::string& url, const FetchSettings& settings);

}  // namespace feedsum
