#include "exchange_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace feedsum {
namespace {

using std::chrono::milliseconds;
using Cause = FailureCause;

// Every fact set to a value that shows where it went.
FailureFacts everyFact() {
  FailureFacts facts;
  facts.detail = "<detail>";
  facts.host = "<host>";
  facts.port = "<port>";
  facts.proxy = "<proxy>";
  facts.system = "<system>";
  facts.subject = "<subject>";
  facts.variable = "<variable>";
  facts.option = "<option>";
  facts.number = 42;
  facts.timeout = milliseconds(2500);
  return facts;
}

TEST(FailureText, EveryCauseHasItsWords) {
  const std::map<Cause, std::string> words = {
      {Cause::kRefusedUnprocessed,
       "the server refused the request without processing it (HTTP/2 REFUSED_STREAM or GOAWAY)"},
      {Cause::kCannotResolveHost, "name resolution failed: cannot resolve host <host>"},
      {Cause::kCannotResolveProxy, "name resolution failed: cannot resolve the host of proxy <proxy>"},
      {Cause::kCannotConnectToProxy, "cannot connect to proxy <proxy>: <system>"},
      {Cause::kCannotConnect, "cannot connect to <host> port <port>: <system>"},
      {Cause::kHeadersTimedOut, "timed out after 2.5 s (time limit exceeded while awaiting headers)"},
      {Cause::kCertificateNotTrusted, "certificate not trusted: <detail>"},
      {Cause::kHandshakeFailed, "TLS handshake failed: <detail>"},
      {Cause::kTrustStoreRefused, "cannot load the trust store: <detail>"},
      {Cause::kNoAnswer, "the server closed the connection without answering"},
      {Cause::kHeadersCutShort, "the connection closed before the response headers were complete"},
      {Cause::kHeadersCutShortSaying, "the connection closed before the response headers were complete: <detail>"},
      {Cause::kMalformedResponse, "malformed response: <detail>"},
      {Cause::kHttp2Failure, "HTTP/2 failure: <detail>"},
      {Cause::kTunnelRefused, "proxy <proxy> refused the tunnel with status 42"},
      {Cause::kConnectionBroken, "connection broken: <detail>"},
      {Cause::kOutOfMemory, "out of memory"},
      {Cause::kTooManyOpenFiles, "too many open files"},
      {Cause::kLibcurlWords, "<detail>"},
      {Cause::kCannotStartClient, "cannot start the HTTP client: <detail>"},
      {Cause::kOptionRefused, "the HTTP client refused the option <option>: <detail>"},
      {Cause::kUnsupportedUrl, "unsupported URL"},
      {Cause::kTooManyRedirects, "stopped after 42 redirects"},
      {Cause::kCannotFollowFrom, "cannot follow a redirect from \"<subject>\""},
      {Cause::kRedirectToUnsupportedScheme, "cannot follow redirect to \"<subject>\": unsupported protocol scheme"},
      {Cause::kRedirectToUnreadable, "cannot follow redirect to \"<subject>\": <detail>"},
      {Cause::kProxyWithoutHost, "invalid proxy address in <variable> \"<subject>\": no host"},
      {Cause::kProxyBadPort,
       "invalid proxy address in <variable> \"<subject>\": the port is not a number from 1 to 65535"},
      {Cause::kProxyBadHost,
       "invalid proxy address in <variable> \"<subject>\": the host holds characters no host name may hold"},
      {Cause::kProxyBadIpv6, "invalid proxy address in <variable> \"<subject>\": invalid IPv6 address"},
      {Cause::kProxyBadUserInformation, "invalid proxy address in <variable> \"<subject>\": invalid user information"},
      {Cause::kProxyNotAUrl, "invalid proxy address in <variable> \"<subject>\": not a URL: <detail>"},
      {Cause::kProxyUnsupportedScheme,
       "invalid proxy address in <variable> \"<subject>\": unsupported scheme \"<detail>\""},
      {Cause::kProxySchemeWithoutSlashes,
       "invalid proxy address in <variable> \"<subject>\": the scheme is not followed by \"//\""},
      {Cause::kTrustPathUnusable, "cannot load the trust store: <variable> names <subject>: <detail>"},
      {Cause::kTrustFileNotRegular, "cannot load the trust store: <variable> names <subject>: not a regular file"},
      {Cause::kTrustFileWithoutCertificate,
       "cannot load the trust store: <variable> names <subject>: no PEM certificate in it"},
      {Cause::kTrustFolderUnsupported, "cannot load the trust store: the TLS library cannot use a certificate folder"},
      {Cause::kBodyTimedOut,
       "timed out after 2.5 s (time limit ran out or the exchange was cancelled while the body was being read)"},
      {Cause::kBodyCutShort, "the connection closed before the whole body arrived"},
      {Cause::kMalformedChunk, "malformed chunked body: <detail>"},
      {Cause::kBodyBroken, "connection broken while the body was being read: <detail>"},
      {Cause::kBodyHttp2Failure, "HTTP/2 failure while the body was being read: <detail>"},
      {Cause::kCallbackFailed, "unexpected failure in a transfer callback"},
  };
  // The map holds each cause once; the last cause closes the enum.
  ASSERT_EQ(words.size(), static_cast<std::size_t>(Cause::kCallbackFailed) + 1);
  for (const auto& [cause, text] : words) {
    SCOPED_TRACE(failureTemplate(cause));
    EXPECT_EQ(failureText(ExchangeFailure{cause, everyFact()}), text);
  }
}

TEST(FailureText, WritesTheDeadlineInSecondsAndTenths) {
  for (const auto& [timeout, text] : std::vector<std::pair<long, std::string>>{
           {10000, "timed out after 10 s"}, {2500, "timed out after 2.5 s"}, {100, "timed out after 0.1 s"}}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(failureText(failureOf(Cause::kHeadersTimedOut, milliseconds(timeout))).starts_with(text + " ("));
  }
}

RequestOutcome outcomeOf(CURLcode code, std::string detail = "libcurl's words") {
  RequestOutcome outcome;
  outcome.code = code;
  outcome.detail = std::move(detail);
  outcome.host = "api.github.com";
  outcome.port = "443";
  outcome.timeout = milliseconds(10000);
  return outcome;
}

TEST(DescribeFailure, NamesWhyNoFinalResponseCame) {
  struct Case {
    std::string name;
    RequestOutcome outcome;
    Cause cause;
    std::string text;
  };
  RequestOutcome viaProxy = outcomeOf(CURLE_COULDNT_CONNECT);
  viaProxy.proxy = "http://127.0.0.1:3128";
  viaProxy.osError = ECONNREFUSED;
  RequestOutcome direct = outcomeOf(CURLE_COULDNT_CONNECT);
  direct.osError = ECONNREFUSED;
  RequestOutcome refused = outcomeOf(CURLE_RECV_ERROR);
  refused.proxy = "http://127.0.0.1:3128";
  refused.proxyStatus = 407;
  RequestOutcome cutHead = outcomeOf(CURLE_OK);
  cutHead.headersBegan = true;
  RequestOutcome resolveProxy = outcomeOf(CURLE_COULDNT_RESOLVE_PROXY);
  resolveProxy.proxy = "http://proxy.invalid:3128";
  RequestOutcome unprocessed = outcomeOf(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 3128");
  unprocessed.refusedUnprocessed = true;  // libcurl's words would speak of connections dying and tries
  const std::vector<Case> cases = {
      {"unknown host", outcomeOf(CURLE_COULDNT_RESOLVE_HOST), Cause::kCannotResolveHost,
       "name resolution failed: cannot resolve host api.github.com"},
      {"unknown proxy host", resolveProxy, Cause::kCannotResolveProxy,
       "name resolution failed: cannot resolve the host of proxy http://proxy.invalid:3128"},
      {"proxy refuses connections", viaProxy, Cause::kCannotConnectToProxy,
       "cannot connect to proxy http://127.0.0.1:3128: connection refused"},
      {"server refuses connections", direct, Cause::kCannotConnect,
       "cannot connect to api.github.com port 443: connection refused"},
      {"connect failed without an error number", outcomeOf(CURLE_COULDNT_CONNECT), Cause::kCannotConnect,
       "cannot connect to api.github.com port 443: connection failed"},
      {"deadline before the headers", outcomeOf(CURLE_OPERATION_TIMEDOUT), Cause::kHeadersTimedOut,
       "timed out after 10 s (time limit exceeded while awaiting headers)"},
      {"untrusted certificate",
       outcomeOf(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: unable to get local issuer certificate"),
       Cause::kCertificateNotTrusted, "certificate not trusted: unable to get local issuer certificate"},
      {"wrong host name",
       outcomeOf(CURLE_PEER_FAILED_VERIFICATION, "SSL: no alternative certificate subject name matches"),
       Cause::kCertificateNotTrusted, "certificate not trusted: no alternative certificate subject name matches"},
      {"handshake", outcomeOf(CURLE_SSL_CONNECT_ERROR), Cause::kHandshakeFailed,
       "TLS handshake failed: libcurl's words"},
      {"trust store", outcomeOf(CURLE_SSL_CACERT_BADFILE), Cause::kTrustStoreRefused,
       "cannot load the trust store: libcurl's words"},
      {"nothing", outcomeOf(CURLE_GOT_NOTHING), Cause::kNoAnswer, "the server closed the connection without answering"},
      {"closed in the headers", outcomeOf(CURLE_PARTIAL_FILE), Cause::kHeadersCutShortSaying,
       "the connection closed before the response headers were complete: libcurl's words"},
      {"not HTTP", outcomeOf(CURLE_WEIRD_SERVER_REPLY), Cause::kMalformedResponse,
       "malformed response: libcurl's words"},
      {"HTTP/2", outcomeOf(CURLE_HTTP2_STREAM), Cause::kHttp2Failure, "HTTP/2 failure: libcurl's words"},
      {"tunnel refused", refused, Cause::kTunnelRefused,
       "proxy http://127.0.0.1:3128 refused the tunnel with status 407"},
      {"connection broken", outcomeOf(CURLE_SEND_ERROR), Cause::kConnectionBroken,
       "connection broken: libcurl's words"},
      {"closed inside the head", cutHead, Cause::kHeadersCutShort,
       "the connection closed before the response headers were complete"},
      {"closed before any head", outcomeOf(CURLE_OK), Cause::kNoAnswer,
       "the server closed the connection without answering"},
      {"libcurl out of memory, in its own words", outcomeOf(CURLE_OUT_OF_MEMORY, "SSL: couldn't create a context"),
       Cause::kOutOfMemory, "out of memory"},
      {"refused unprocessed", unprocessed, Cause::kRefusedUnprocessed,
       "the server refused the request without processing it (HTTP/2 REFUSED_STREAM or GOAWAY)"},
      {"anything else", outcomeOf(CURLE_FILESIZE_EXCEEDED), Cause::kLibcurlWords, "libcurl's words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExchangeFailure failure = describeFailure(c.outcome);
    EXPECT_EQ(failure.cause, c.cause);
    EXPECT_EQ(failureText(failure), c.text);
  }
}

TEST(DescribeFailure, ShortageTheSystemReportedIsTheCauseUnlessThePeerWasJudged) {
  struct Case {
    CURLcode code;
    int shortage;
    Cause cause;
  };
  const std::vector<Case> cases = {
      // The words libcurl and OpenSSL give when memory runs out under them.
      {CURLE_SSL_CONNECT_ERROR, ENOMEM, Cause::kOutOfMemory},   // "Insufficient randomness"
      {CURLE_RECV_ERROR, ENOMEM, Cause::kOutOfMemory},          // "SSL routines::malloc failure"
      {CURLE_SSL_CACERT_BADFILE, ENOMEM, Cause::kOutOfMemory},  // "error setting certificate file"
      {CURLE_SSL_CACERT_BADFILE, EMFILE, Cause::kTooManyOpenFiles},
      {CURLE_COULDNT_CONNECT, EMFILE, Cause::kTooManyOpenFiles},  // "connection failed"
      {CURLE_COULDNT_RESOLVE_HOST, ENFILE, Cause::kTooManyOpenFiles},
      // A verdict on the peer stands whatever the system ran short of.
      {CURLE_PEER_FAILED_VERIFICATION, ENOMEM, Cause::kCertificateNotTrusted},
      {CURLE_OPERATION_TIMEDOUT, EMFILE, Cause::kHeadersTimedOut},
      {CURLE_WEIRD_SERVER_REPLY, ENOMEM, Cause::kMalformedResponse},
      {CURLE_HTTP2_STREAM, EMFILE, Cause::kHttp2Failure},
      {CURLE_GOT_NOTHING, ENOMEM, Cause::kNoAnswer},
      // No shortage: libcurl's code decides.
      {CURLE_SSL_CACERT_BADFILE, 0, Cause::kTrustStoreRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(curl_easy_strerror(c.code)) + " / " + std::to_string(c.shortage));
    RequestOutcome outcome = outcomeOf(c.code);
    outcome.shortage = c.shortage;
    EXPECT_EQ(describeFailure(outcome).cause, c.cause);
  }
}

TEST(DescribeFailure, NeverShowsTheProxyPassword) {
  struct Case {
    std::string name;
    CURLcode code;
    long proxyStatus;
    std::string detail;
    std::string text;
  };
  const std::string proxy = "http://alice:secret@127.0.0.1:3128";
  const std::vector<Case> cases = {
      {"unknown proxy host", CURLE_COULDNT_RESOLVE_PROXY, 0, "x",
       "name resolution failed: cannot resolve the host of proxy http://alice:***@127.0.0.1:3128"},
      {"proxy refuses connections", CURLE_COULDNT_CONNECT, 0, "x",
       "cannot connect to proxy http://alice:***@127.0.0.1:3128: connection refused"},
      {"tunnel refused", CURLE_RECV_ERROR, 403, "x",
       "proxy http://alice:***@127.0.0.1:3128 refused the tunnel with status 403"},
      {"libcurl quotes the proxy", CURLE_NOT_BUILT_IN, 0,
       "Unsupported proxy '" + proxy + "', libcurl is built without the HTTPS-proxy support.",
       "Unsupported proxy 'http://alice:***@127.0.0.1:3128', libcurl is built without the HTTPS-proxy support."},
      {"and again", CURLE_SEND_ERROR, 0, proxy + " " + proxy,
       "connection broken: http://alice:***@127.0.0.1:3128 http://alice:***@127.0.0.1:3128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestOutcome outcome = outcomeOf(c.code, c.detail);
    outcome.proxy = proxy;
    outcome.proxyStatus = c.proxyStatus;
    outcome.osError = ECONNREFUSED;
    EXPECT_EQ(failureText(describeFailure(outcome)), c.text);
  }
}

TEST(DescribeBodyFailure, NamesWhyTheBodyCouldNotBeRead) {
  struct Case {
    CURLcode code;
    std::string detail;
    Cause cause;
    std::string text;
  };
  const std::vector<Case> cases = {
      {CURLE_OPERATION_TIMEDOUT, "x", Cause::kBodyTimedOut,
       "timed out after 10 s (time limit ran out or the exchange was cancelled while the body was being read)"},
      {CURLE_PARTIAL_FILE, "x", Cause::kBodyCutShort, "the connection closed before the whole body arrived"},
      {CURLE_RECV_ERROR, "Illegal or missing hexadecimal sequence in chunked-encoding", Cause::kMalformedChunk,
       "malformed chunked body: Illegal or missing hexadecimal sequence in chunked-encoding"},
      {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", Cause::kBodyBroken,
       "connection broken while the body was being read: Recv failure: Connection reset by peer"},
      {CURLE_HTTP2_STREAM, "stream was reset", Cause::kBodyHttp2Failure,
       "HTTP/2 failure while the body was being read: stream was reset"},
      {CURLE_OUT_OF_MEMORY, "Out of memory", Cause::kOutOfMemory, "out of memory"},
      {CURLE_FILESIZE_EXCEEDED, "Maximum file size exceeded", Cause::kLibcurlWords, "Maximum file size exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    const ExchangeFailure failure = describeBodyFailure(c.code, c.detail, 0, milliseconds(10000));
    EXPECT_EQ(failure.cause, c.cause);
    EXPECT_EQ(failureText(failure), c.text);
  }
}

TEST(DescribeBodyFailure, ShortageTheSystemReportedIsTheCauseUnlessThePeerWasJudged) {
  const auto causeOf = [](CURLcode code, int shortage) {
    return describeBodyFailure(code, "x", shortage, milliseconds(10000)).cause;
  };
  EXPECT_EQ(causeOf(CURLE_RECV_ERROR, ENOMEM), Cause::kOutOfMemory);
  EXPECT_EQ(causeOf(CURLE_WRITE_ERROR, EMFILE), Cause::kTooManyOpenFiles);
  EXPECT_EQ(causeOf(CURLE_PARTIAL_FILE, ENOMEM), Cause::kBodyCutShort);
  EXPECT_EQ(causeOf(CURLE_OPERATION_TIMEDOUT, ENOMEM), Cause::kBodyTimedOut);
}

}  // namespace
}  // namespace feedsum
