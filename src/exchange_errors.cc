#include "exchange_errors.h"

#include <cstring>
#include <string_view>

#include "ascii.h"
#include "proxy.h"

namespace feedsum {
namespace {

std::string secondsText(std::chrono::milliseconds timeout) {
  const auto tenths = timeout.count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

std::string osErrorText(long error) {
  if (error == 0) return "connection failed";
  std::string text = std::strerror(static_cast<int>(error));
  if (!text.empty()) text[0] = asciiLower(text[0]);
  return text;
}

std::string withoutPrefix(std::string text, std::string_view prefix) {
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  return text;
}

// libcurl quotes the proxy as it was given in some of its messages (a proxy
// scheme it was built without, for one).
std::string withProxyRedacted(std::string text, const std::string& proxy, const std::string& shown) {
  if (proxy.empty() || proxy == shown) return text;
  for (std::size_t at = text.find(proxy); at != std::string::npos; at = text.find(proxy, at + shown.size())) {
    text.replace(at, proxy.size(), shown);
  }
  return text;
}

}  // namespace

std::string headersTimeoutCause(std::chrono::milliseconds timeout) {
  return "timed out after " + secondsText(timeout) + " (time limit exceeded while awaiting headers)";
}

std::string bodyTimeoutCause(std::chrono::milliseconds timeout) {
  return "timed out after " + secondsText(timeout) +
         " (time limit ran out or the exchange was cancelled while the body was being read)";
}

std::string exchangeFailureCause(const ExchangeFailure& failure) {
  if (failure.refusedUnprocessed) {
    return "the server refused the request without processing it (HTTP/2 REFUSED_STREAM or GOAWAY)";
  }
  const std::string proxy = redactedProxyValue(failure.proxy);
  const std::string detail = withProxyRedacted(failure.detail, failure.proxy, proxy);
  switch (failure.code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "name resolution failed: cannot resolve host " + failure.host;
    case CURLE_COULDNT_RESOLVE_PROXY: return "name resolution failed: cannot resolve the host of proxy " + proxy;
    case CURLE_COULDNT_CONNECT:
      if (!failure.proxy.empty()) return "cannot connect to proxy " + proxy + ": " + osErrorText(failure.osError);
      return "cannot connect to " + failure.host + " port " + failure.port + ": " + osErrorText(failure.osError);
    case CURLE_OPERATION_TIMEDOUT: return headersTimeoutCause(failure.timeout);
    case CURLE_PEER_FAILED_VERIFICATION:
      return "certificate not trusted: " + withoutPrefix(withoutPrefix(detail, "SSL certificate problem: "), "SSL: ");
    case CURLE_SSL_CONNECT_ERROR: return "TLS handshake failed: " + detail;
    case CURLE_SSL_CACERT_BADFILE: return "cannot load the trust store: " + detail;
    case CURLE_GOT_NOTHING: return "the server closed the connection without answering";
    case CURLE_PARTIAL_FILE: return "the connection closed before the response headers were complete: " + detail;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return "malformed response: " + detail;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "HTTP/2 failure: " + detail;
    default: break;
  }
  if (failure.proxyStatus >= 300) {
    return "proxy " + proxy + " refused the tunnel with status " + std::to_string(failure.proxyStatus);
  }
  if (failure.code == CURLE_RECV_ERROR || failure.code == CURLE_SEND_ERROR) return "connection broken: " + detail;
  if (failure.code == CURLE_OK && failure.headersBegan) {
    return "the connection closed before the response headers were complete";
  }
  if (failure.code == CURLE_OK) return "the server closed the connection without answering";
  return detail;
}

std::string bodyFailureCause(CURLcode code, const std::string& detail, std::chrono::milliseconds timeout) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return bodyTimeoutCause(timeout);
    case CURLE_PARTIAL_FILE: return "the connection closed before the whole body arrived";
    case CURLE_RECV_ERROR:
      // libcurl reports a malformed chunk as a failed receive; its own
      // words tell the two apart.
      if (detail.find("chunked-encoding") != std::string::npos) return "malformed chunked body: " + detail;
      return "connection broken while the body was being read: " + detail;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "HTTP/2 failure while the body was being read: " + detail;
    default: return detail;
  }
}

}  // namespace feedsum
