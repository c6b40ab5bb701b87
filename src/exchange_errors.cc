/*
 * Turns a failed HTTP exchange into a cause with its facts, and those into one sentence for a
 * person. Failures up to the response headers and failures while the body is read are classified
 * separately, because the same libcurl code means something different in each phase. Both let a
 * shortage of memory or files outrank the code unless the code is a verdict on the peer. The
 * sentence is built later: the cause's number picks a template from a constant table, and the
 * facts fill its blanks. A new cause therefore needs a table entry at its enum position, and a new
 * kind of blank needs a branch in fillBlank.
 */
#include "exchange_errors.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "ascii.h"
#include "redaction.h"

namespace feedsum {
namespace {

using Cause = FailureCause;

// Every cause with its words, in the order of FailureCause. A blank is a
// name in braces, filled from FailureFacts (see fillBlank).
constexpr std::array<std::pair<Cause, std::string_view>, 44> kFailureTexts = {{
    {Cause::kRefusedUnprocessed,
     "the server refused the request without processing it (HTTP/2 REFUSED_STREAM or GOAWAY)"},
    {Cause::kCannotResolveHost, "name resolution failed: cannot resolve host {host}"},
    {Cause::kCannotResolveProxy, "name resolution failed: cannot resolve the host of proxy {proxy}"},
    {Cause::kCannotConnectToProxy, "cannot connect to proxy {proxy}: {system}"},
    {Cause::kCannotConnect, "cannot connect to {host} port {port}: {system}"},
    {Cause::kHeadersTimedOut, "timed out after {seconds} (time limit exceeded while awaiting headers)"},
    {Cause::kCertificateNotTrusted, "certificate not trusted: {detail}"},
    {Cause::kHandshakeFailed, "TLS handshake failed: {detail}"},
    {Cause::kTrustStoreRefused, "cannot load the trust store: {detail}"},
    {Cause::kNoAnswer, "the server closed the connection without answering"},
    {Cause::kHeadersCutShort, "the connection closed before the response headers were complete"},
    {Cause::kHeadersCutShortSaying, "the connection closed before the response headers were complete: {detail}"},
    {Cause::kMalformedResponse, "malformed response: {detail}"},
    {Cause::kHttp2Failure, "HTTP/2 failure: {detail}"},
    {Cause::kTunnelRefused, "proxy {proxy} refused the tunnel with status {number}"},
    {Cause::kConnectionBroken, "connection broken: {detail}"},
    {Cause::kOutOfMemory, "out of memory"},
    {Cause::kTooManyOpenFiles, "too many open files"},
    {Cause::kLibcurlWords, "{detail}"},
    {Cause::kCannotStartClient, "cannot start the HTTP client: {detail}"},
    {Cause::kOptionRefused, "the HTTP client refused the option {option}: {detail}"},
    {Cause::kUnsupportedUrl, "unsupported URL"},
    {Cause::kTooManyRedirects, "stopped after {number} redirects"},
    {Cause::kCannotFollowFrom, "cannot follow a redirect from \"{subject}\""},
    {Cause::kRedirectToUnsupportedScheme, "cannot follow redirect to \"{subject}\": unsupported protocol scheme"},
    {Cause::kRedirectToUnreadable, "cannot follow redirect to \"{subject}\": {detail}"},
    {Cause::kProxyWithoutHost, "invalid proxy address in {variable} \"{subject}\": no host"},
    {Cause::kProxyBadPort,
     "invalid proxy address in {variable} \"{subject}\": the port is not a number from 1 to 65535"},
    {Cause::kProxyBadHost,
     "invalid proxy address in {variable} \"{subject}\": the host holds characters no host name may hold"},
    {Cause::kProxyBadIpv6, "invalid proxy address in {variable} \"{subject}\": invalid IPv6 address"},
    {Cause::kProxyBadUserInformation, "invalid proxy address in {variable} \"{subject}\": invalid user information"},
    {Cause::kProxyNotAUrl, "invalid proxy address in {variable} \"{subject}\": not a URL: {detail}"},
    {Cause::kProxyUnsupportedScheme,
     "invalid proxy address in {variable} \"{subject}\": unsupported scheme \"{detail}\""},
    {Cause::kProxySchemeWithoutSlashes,
     "invalid proxy address in {variable} \"{subject}\": the scheme is not followed by \"//\""},
    {Cause::kTrustPathUnusable, "cannot load the trust store: {variable} names {subject}: {detail}"},
    {Cause::kTrustFileNotRegular, "cannot load the trust store: {variable} names {subject}: not a regular file"},
    {Cause::kTrustFileWithoutCertificate,
     "cannot load the trust store: {variable} names {subject}: no PEM certificate in it"},
    {Cause::kTrustFolderUnsupported, "cannot load the trust store: the TLS library cannot use a certificate folder"},
    {Cause::kBodyTimedOut,
     "timed out after {seconds} (time limit ran out or the exchange was cancelled while the body was being read)"},
    {Cause::kBodyCutShort, "the connection closed before the whole body arrived"},
    {Cause::kMalformedChunk, "malformed chunked body: {detail}"},
    {Cause::kBodyBroken, "connection broken while the body was being read: {detail}"},
    {Cause::kBodyHttp2Failure, "HTTP/2 failure while the body was being read: {detail}"},
    {Cause::kCallbackFailed, "unexpected failure in a transfer callback"},
}};

// Lets failureTemplate use a cause as a plain index. The loop catches swapped, repeated and
// skipped entries, and the last comparison catches a table that ends early: kCallbackFailed is 43,
// so there must be 44 entries. That comparison takes kCallbackFailed as the last enumerator, so a
// new cause belongs before it.
constexpr bool tableFollowsTheEnum() {
  for (std::size_t i = 0; i < kFailureTexts.size(); ++i) {
    if (static_cast<std::size_t>(kFailureTexts[i].first) != i) return false;
  }
  return static_cast<std::size_t>(Cause::kCallbackFailed) + 1 == kFailureTexts.size();
}
static_assert(tableFollowsTheEnum(), "kFailureTexts must hold every FailureCause once, in order");

// Works in whole tenths and cuts off the rest: 2500 ms is 25 tenths and gives "2.5 s", 30000 ms
// gives "30 s" without a decimal, and 1299 ms gives "1.2 s". A timeout below 100 ms reads "0 s".
std::string secondsText(std::chrono::milliseconds timeout) {
  const auto tenths = timeout.count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

// Appends the fact straight to the sentence. A name that matches no branch adds nothing, so a
// misspelt blank in the table leaves a gap in the text and not an error.
void fillBlank(std::string& text, std::string_view blank, const FailureFacts& facts) {
  if (blank == "detail") {
    text += facts.detail;
  } else if (blank == "host") {
    text += facts.host;
  } else if (blank == "port") {
    text += facts.port;
  } else if (blank == "proxy") {
    text += facts.proxy;
  } else if (blank == "system") {
    text += facts.system;
  } else if (blank == "subject") {
    text += facts.subject;
  } else if (blank == "variable") {
    text += facts.variable;
  } else if (blank == "option") {
    text += facts.option;
  } else if (blank == "number") {
    text += std::to_string(facts.number);
  } else if (blank == "seconds") {
    text += secondsText(facts.timeout);
  }
}

std::string osErrorText(long error) {
  // Zero means that no system error was recorded; strerror would describe it as a success.
  if (error == 0) return "connection failed";
  std::string text = std::strerror(static_cast<int>(error));
  // The words follow a colon in the middle of a sentence, so "Connection refused" becomes
  // "connection refused".
  if (!text.empty()) text[0] = asciiLower(text[0]);
  return text;
}

std::string withoutPrefix(std::string text, std::string_view prefix) {
  // A text shorter than the prefix compares as different and is returned whole.
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  return text;
}

// libcurl quotes the proxy as it was given in some of its messages (a proxy
// scheme it was built without, for one).
std::string withProxyRedacted(std::string text, const std::string& proxy, const std::string& shown) {
  // An empty proxy would match at every position and the loop below would never end. When both
  // forms are equal there is nothing to hide.
  if (proxy.empty() || proxy == shown) return text;
  // The search resumes behind the inserted text. If it resumed at the match, a shown form that
  // contains the proxy's own text would be replaced again and again.
  for (std::size_t at = text.find(proxy); at != std::string::npos; at = text.find(proxy, at + shown.size())) {
    text.replace(at, proxy.size(), shown);
  }
  return text;
}

// The codes by which libcurl gives its verdict on what the peer sent or did:
// for these, a shortage met on the way is not what ended the request.
bool isVerdictOnThePeer(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    // Failures to connect, send or receive land here, so a recorded shortage takes precedence over
    // them.
    default: return false;
  }
}

// Callers have already ruled out zero. Any value other than ENOMEM counts as a lack of file
// descriptors.
Cause causeOfShortage(int error) { return error == ENOMEM ? Cause::kOutOfMemory : Cause::kTooManyOpenFiles; }

// The cause of a request that libcurl ended with `code`, when the code
// alone says it.
Cause causeOfCode(CURLcode code, bool viaProxy) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return Cause::kCannotResolveHost;
    case CURLE_COULDNT_RESOLVE_PROXY: return Cause::kCannotResolveProxy;
    // The one code whose meaning depends on the proxy: with one in use, the connection that failed
    // was the one to the proxy.
    case CURLE_COULDNT_CONNECT: return viaProxy ? Cause::kCannotConnectToProxy : Cause::kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return Cause::kHeadersTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION: return Cause::kCertificateNotTrusted;
    case CURLE_SSL_CONNECT_ERROR: return Cause::kHandshakeFailed;
    case CURLE_SSL_CACERT_BADFILE: return Cause::kTrustStoreRefused;
    case CURLE_GOT_NOTHING: return Cause::kNoAnswer;
    case CURLE_PARTIAL_FILE: return Cause::kHeadersCutShortSaying;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return Cause::kMalformedResponse;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return Cause::kHttp2Failure;
    case CURLE_OUT_OF_MEMORY: return Cause::kOutOfMemory;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return Cause::kConnectionBroken;
    // CURLE_OK also ends up here, and causeOf replaces that answer. For the other codes the
    // sentence is the detail alone.
    default: return Cause::kLibcurlWords;
  }
}

// The first rule that applies wins, so the order matters: a refusal without processing, then a
// shortage, then the proxy's status, then the code.
Cause causeOf(const RequestOutcome& outcome) {
  if (outcome.refusedUnprocessed) return Cause::kRefusedUnprocessed;
  if (outcome.shortage != 0 && !isVerdictOnThePeer(outcome.code)) return causeOfShortage(outcome.shortage);
  // A proxy that refused the tunnel makes libcurl end the transfer with a
  // code of its own choosing, which says less than the proxy's status.
  const Cause cause = causeOfCode(outcome.code, !outcome.proxy.empty());
  // Only vague causes give way to the proxy's status. With status 407, a receive error becomes a
  // refused tunnel, while a failed TLS handshake or a timeout keeps its own cause.
  if (outcome.proxyStatus >= 300 && (cause == Cause::kLibcurlWords || cause == Cause::kConnectionBroken)) {
    return Cause::kTunnelRefused;
  }
  // libcurl saw no error, yet the request counts as failed. Whether any header had arrived tells a
  // truncated answer from none at all.
  if (outcome.code == CURLE_OK) return outcome.headersBegan ? Cause::kHeadersCutShort : Cause::kNoAnswer;
  return cause;
}

}  // namespace

// The view points into a string literal and stays valid for the whole run.
std::string_view failureTemplate(FailureCause cause) { return kFailureTexts[static_cast<std::size_t>(cause)].second; }

// Copies the template piece by piece, with `at` on the first character not yet handled. In
// "stopped after {number} redirects" the braces are at 14 and 21, so 14 characters are copied,
// "number" is filled in and `at` moves to 22. Only the template is searched, so braces inside a
// fact are kept as they are.
std::string failureText(const ExchangeFailure& failure) {
  const std::string_view words = failureTemplate(failure.cause);
  std::string text;
  std::size_t at = 0;
  for (std::size_t open = words.find('{'); open != std::string_view::npos; open = words.find('{', at)) {
    // Each opening brace in the table needs its closing one. Without it `close` is npos, `at`
    // wraps to 0 and the loop starts over without end.
    const std::size_t close = words.find('}', open);
    text += words.substr(at, open - at);
    fillBlank(text, words.substr(open + 1, close - open - 1), failure.facts);
    at = close + 1;
  }
  text += words.substr(at);
  return text;
}

// Fills in the facts whatever the cause, since the template alone decides which of them are shown.
ExchangeFailure describeFailure(const RequestOutcome& outcome) {
  ExchangeFailure failure;
  failure.cause = causeOf(outcome);
  FailureFacts& facts = failure.facts;
  facts.proxy = redactedProxyValue(outcome.proxy);
  // Needs the redacted proxy from the line before, because libcurl's words may quote the address
  // as it was configured.
  facts.detail = withProxyRedacted(outcome.detail, outcome.proxy, facts.proxy);
  if (failure.cause == Cause::kCertificateNotTrusted) {
    // The template already says that the certificate is not trusted, so libcurl's lead-in would
    // repeat it. The inner call removes the longer prefix first, and a detail with neither prefix
    // stays as it is.
    facts.detail = withoutPrefix(withoutPrefix(facts.detail, "SSL certificate problem: "), "SSL: ");
  }
  facts.host = outcome.host;
  facts.port = outcome.port;
  facts.system = osErrorText(outcome.osError);
  // This number is the proxy's status, as the refused-tunnel template expects; the redirect
  // template uses the same field for a count.
  facts.number = outcome.proxyStatus;
  facts.timeout = outcome.timeout;
  return failure;
}

ExchangeFailure describeBodyFailure(CURLcode code, const std::string& detail, int shortage,
                                    std::chrono::milliseconds timeout) {
  ExchangeFailure failure;
  // Set before the cause is chosen, so that the early return for a shortage carries them too.
  failure.facts.detail = detail;
  failure.facts.timeout = timeout;
  // The same precedence as in causeOf: a receive error with ENOMEM recorded is told as out of
  // memory, but a body that ended early stays cut short.
  if (shortage != 0 && !isVerdictOnThePeer(code)) {
    failure.cause = causeOfShortage(shortage);
    return failure;
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: failure.cause = Cause::kBodyTimedOut; break;
    case CURLE_PARTIAL_FILE: failure.cause = Cause::kBodyCutShort; break;
    case CURLE_RECV_ERROR:
      // libcurl reports a malformed chunk as a failed receive; its own
      // words tell the two apart.
      failure.cause =
          detail.find("chunked-encoding") != std::string::npos ? Cause::kMalformedChunk : Cause::kBodyBroken;
      break;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: failure.cause = Cause::kBodyHttp2Failure; break;
    case CURLE_OUT_OF_MEMORY: failure.cause = Cause::kOutOfMemory; break;
    default: failure.cause = Cause::kLibcurlWords; break;
  }
  return failure;
}

// For a cause that is known without a libcurl code. Only the timeout is filled in, so a template
// with other blanks needs those facts set on the result before failureText is called.
ExchangeFailure failureOf(FailureCause cause, std::chrono::milliseconds timeout) {
  ExchangeFailure failure;
  failure.cause = cause;
  failure.facts.timeout = timeout;
  return failure;
}

}  // namespace feedsum
