// The words for what went wrong in the exchange: why no final response came,
// and why the body of the final response could not be read.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace feedsum {

// What is known of one request that ended without a final response.
struct ExchangeFailure {
  CURLcode code = CURLE_OK;
  std::string detail;         // libcurl's own words for the failure
  long proxyStatus = 0;       // the proxy's answer to CONNECT; 0 when none came
  long osError = 0;           // the system's error number of a failed connect; 0 when none
  bool headersBegan = false;  // a status line had arrived
  // The server refused the request unprocessed (an HTTP/2 stream refused,
  // or a GOAWAY that left it out), and libcurl's attempt to send it again
  // was stopped.
  bool refusedUnprocessed = false;
  std::string host;
  std::string port;
  std::string proxy;  // empty for a direct connection; as given to libcurl, password and all
  std::chrono::milliseconds timeout{0};
};

// The cause that follows `Get "<url>": ` when no final response came. The
// proxy's password never shows: not where the cause names the proxy, nor
// where libcurl's own words quote it.
std::string exchangeFailureCause(const ExchangeFailure& failure);

// Why the body of the final response could not be read, from libcurl's
// result code and its own words.
std::string bodyFailureCause(CURLcode code, const std::string& detail, std::chrono::milliseconds timeout);

// The deadline ran out before the final response's headers had arrived.
std::string headersTimeoutCause(std::chrono::milliseconds timeout);

// The deadline ran out while the body was being read or decoded.
std::string bodyTimeoutCause(std::chrono::milliseconds timeout);

}  // namespace feedsum
