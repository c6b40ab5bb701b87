#include "exchange_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace feedsum {
namespace {

using std::chrono::milliseconds;

ExchangeFailure failureOf(CURLcode code, std::string detail = "libcurl's words") {
  ExchangeFailure failure;
  failure.code = code;
  failure.detail = std::move(detail);
  failure.host = "api.github.com";
  failure.port = "443";
  failure.timeout = milliseconds(10000);
  return failure;
}

TEST(ExchangeErrors, NamesWhyNoFinalResponseCame) {
  struct Case {
    std::string name;
    ExchangeFailure failure;
    std::string cause;
  };
  ExchangeFailure viaProxy = failureOf(CURLE_COULDNT_CONNECT);
  viaProxy.proxy = "http://127.0.0.1:3128";
  viaProxy.osError = ECONNREFUSED;
  ExchangeFailure direct = failureOf(CURLE_COULDNT_CONNECT);
  direct.osError = ECONNREFUSED;
  ExchangeFailure refused = failureOf(CURLE_RECV_ERROR);
  refused.proxy = "http://127.0.0.1:3128";
  refused.proxyStatus = 407;
  ExchangeFailure cutHead = failureOf(CURLE_OK);
  cutHead.headersBegan = true;
  ExchangeFailure resolveProxy = failureOf(CURLE_COULDNT_RESOLVE_PROXY);
  resolveProxy.proxy = "http://proxy.invalid:3128";
  ExchangeFailure shortTimeout = failureOf(CURLE_OPERATION_TIMEDOUT);
  shortTimeout.timeout = milliseconds(2500);
  const std::vector<Case> cases = {
      {"unknown host", failureOf(CURLE_COULDNT_RESOLVE_HOST),
       "name resolution failed: cannot resolve host api.github.com"},
      {"unknown proxy host", resolveProxy,
       "name resolution failed: cannot resolve the host of proxy http://proxy.invalid:3128"},
      {"proxy refuses connections", viaProxy, "cannot connect to proxy http://127.0.0.1:3128: connection refused"},
      {"server refuses connections", direct, "cannot connect to api.github.com port 443: connection refused"},
      {"connect failed without an error number", failureOf(CURLE_COULDNT_CONNECT),
       "cannot connect to api.github.com port 443: connection failed"},
      {"deadline before the headers", failureOf(CURLE_OPERATION_TIMEDOUT),
       "timed out after 10 s (time limit exceeded while awaiting headers)"},
      {"deadline in tenths", shortTimeout, "timed out after 2.5 s (time limit exceeded while awaiting headers)"},
      {"untrusted certificate",
       failureOf(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: unable to get local issuer certificate"),
       "certificate not trusted: unable to get local issuer certificate"},
      {"wrong host name",
       failureOf(CURLE_PEER_FAILED_VERIFICATION, "SSL: no alternative certificate subject name matches"),
       "certificate not trusted: no alternative certificate subject name matches"},
      {"handshake", failureOf(CURLE_SSL_CONNECT_ERROR), "TLS handshake failed: libcurl's words"},
      {"trust store", failureOf(CURLE_SSL_CACERT_BADFILE), "cannot load the trust store: libcurl's words"},
      {"nothing", failureOf(CURLE_GOT_NOTHING), "the server closed the connection without answering"},
      {"closed in the headers", failureOf(CURLE_PARTIAL_FILE),
       "the connection closed before the response headers were complete: libcurl's words"},
      {"not HTTP", failureOf(CURLE_WEIRD_SERVER_REPLY), "malformed response: libcurl's words"},
      {"HTTP/2", failureOf(CURLE_HTTP2_STREAM), "HTTP/2 failure: libcurl's words"},
      {"tunnel refused", refused, "proxy http://127.0.0.1:3128 refused the tunnel with status 407"},
      {"connection broken", failureOf(CURLE_SEND_ERROR), "connection broken: libcurl's words"},
      {"closed inside the head", cutHead, "the connection closed before the response headers were complete"},
      {"closed before any head", failureOf(CURLE_OK), "the server closed the connection without answering"},
      {"anything else", failureOf(CURLE_OUT_OF_MEMORY), "libcurl's words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchangeFailureCause(c.failure), c.cause);
  }
}

TEST(ExchangeErrors, NeverShowsTheProxyPassword) {
  struct Case {
    std::string name;
    CURLcode code;
    long proxyStatus;
    std::string detail;
    std::string cause;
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
    ExchangeFailure failure = failureOf(c.code, c.detail);
    failure.proxy = proxy;
    failure.proxyStatus = c.proxyStatus;
    failure.osError = ECONNREFUSED;
    EXPECT_EQ(exchangeFailureCause(failure), c.cause);
  }
}

TEST(ExchangeErrors, SaysWhenTheServerRefusedTheRequestUnprocessed) {
  // libcurl's own words would speak of connections dying and tries.
  ExchangeFailure failure = failureOf(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 3128");
  failure.refusedUnprocessed = true;
  failure.proxy = "http://127.0.0.1:3128";
  EXPECT_EQ(exchangeFailureCause(failure),
            "the server refused the request without processing it (HTTP/2 REFUSED_STREAM or GOAWAY)");
}

TEST(ExchangeErrors, NamesWhyTheBodyCouldNotBeRead) {
  struct Case {
    CURLcode code;
    std::string detail;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {CURLE_OPERATION_TIMEDOUT, "x",
       "timed out after 10 s (time limit ran out or the exchange was cancelled while the body was being read)"},
      {CURLE_PARTIAL_FILE, "x", "the connection closed before the whole body arrived"},
      {CURLE_RECV_ERROR, "Illegal or missing hexadecimal sequence in chunked-encoding",
       "malformed chunked body: Illegal or missing hexadecimal sequence in chunked-encoding"},
      {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer",
       "connection broken while the body was being read: Recv failure: Connection reset by peer"},
      {CURLE_HTTP2_STREAM, "stream was reset", "HTTP/2 failure while the body was being read: stream was reset"},
      {CURLE_OUT_OF_MEMORY, "Out of memory", "Out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(bodyFailureCause(c.code, c.detail, milliseconds(10000)), c.cause);
  }
  EXPECT_EQ(bodyTimeoutCause(milliseconds(10000)), bodyFailureCause(CURLE_OPERATION_TIMEDOUT, "", milliseconds(10000)));
}

}  // namespace
}  // namespace feedsum
