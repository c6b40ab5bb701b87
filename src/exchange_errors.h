// Every way the exchange fails, and the words for each: why no final
// response came, why a request could not even be made, and why the body of
// the final response could not be read. Each cause is one value of
// FailureCause with one text in one table; the facts of a failure fill the
// text's blanks.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace feedsum {

// Every way the exchange fails, in three groups; failureTemplate gives each
// its words.
enum class FailureCause : std::uint8_t {
  // No final response: what libcurl's transfer ended with.
  kRefusedUnprocessed,
  kCannotResolveHost,
  kCannotResolveProxy,
  kCannotConnectToProxy,
  kCannotConnect,
  kHeadersTimedOut,
  kCertificateNotTrusted,
  kHandshakeFailed,
  kTrustStoreRefused,
  kNoAnswer,
  kHeadersCutShort,
  kHeadersCutShortSaying,
  kMalformedResponse,
  kHttp2Failure,
  kTunnelRefused,
  kConnectionBroken,
  kOutOfMemory,
  kTooManyOpenFiles,
  kLibcurlWords,
  // No request made: the client, the URL, a redirect, the environment.
  kCannotStartClient,
  kOptionRefused,
  kUnsupportedUrl,
  kTooManyRedirects,
  kCannotFollowFrom,
  kRedirectToUnsupportedScheme,
  kRedirectToUnreadable,
  kProxyWithoutHost,
  kProxyBadPort,
  kProxyBadHost,
  kProxyBadIpv6,
  kProxyBadUserInformation,
  kProxyNotAUrl,
  kProxyUnsupportedScheme,
  kProxySchemeWithoutSlashes,
  kTrustPathUnusable,
  kTrustFileNotRegular,
  kTrustFileWithoutCertificate,
  kTrustFolderUnsupported,
  // The final response's body could not be read.
  kBodyTimedOut,
  kBodyCutShort,
  kMalformedChunk,
  kBodyBroken,
  kBodyHttp2Failure,
  kCallbackFailed,
};

// What fills the blanks of a cause's text; each cause uses a few, and a
// message may show them all, so none holds a password.
struct FailureFacts {
  std::string detail;    // libcurl's own words, or the system's reason
  std::string host;      // of the request's URL
  std::string port;      // of the request's URL
  std::string proxy;     // the proxy URL, its password hidden
  std::string system;    // why the system refused to connect, in its words
  std::string subject;   // what the text quotes: a Location, a proxy value, a path; no password
  std::string variable;  // the environment variable the subject came from
  std::string option;    // the name of a libcurl option
  long number = 0;       // a status code, a count
  std::chrono::milliseconds timeout{0};
};

// A failure: its cause and the facts that its words need.
struct ExchangeFailure {
  FailureCause cause = FailureCause::kLibcurlWords;
  FailureFacts facts;
};

// The words for `failure`, such as "cannot connect to proxy
// http://alice:***@127.0.0.1:3128: connection refused".
std::string failureText(const ExchangeFailure& failure);

// The text of `cause` as it stands in the table, blanks and all
// ("cannot connect to {host} port {port}: {system}").
std::string_view failureTemplate(FailureCause cause);

// What is known of one request that ended without a final response.
struct RequestOutcome {
  CURLcode code = CURLE_OK;
  std::string detail;         // libcurl's own words for the failure
  long proxyStatus = 0;       // the proxy's answer to CONNECT; 0 when none came
  long osError = 0;           // the system's error number of a failed connect; 0 when none
  int shortage = 0;           // ENOMEM, EMFILE or ENFILE when the system ran short during the request; else 0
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

// Why no final response came. The proxy's password never shows: not where
// the text names the proxy, nor where libcurl's own words quote it. A
// shortage the system reported is the cause unless libcurl's code is a
// verdict on what the peer sent: libcurl and the TLS library word running
// out of memory or descriptors in many ways, or not at all.
ExchangeFailure describeFailure(const RequestOutcome& outcome);

// Why the body of the final response could not be read, from libcurl's
// result code and its own words; a shortage the system reported (as in
// RequestOutcome) is the cause unless libcurl's code is a verdict on the
// peer.
ExchangeFailure describeBodyFailure(CURLcode code, const std::string& detail, int shortage,
                                    std::chrono::milliseconds timeout);

// A failure that needs no facts but the deadline (the two timeouts) or none
// at all.
ExchangeFailure failureOf(FailureCause cause, std::chrono::milliseconds timeout = {});

}  // namespace feedsum
