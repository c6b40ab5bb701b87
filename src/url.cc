#include "url.h"

#include <curl/curl.h>

#include <new>
#include <utility>

#include "ascii.h"
#include "curl_url.h"
#include "redaction.h"

namespace feedsum {
namespace {

bool isUnreserved(char c) {
  return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Paths are kept as they stand: a dot segment the server was sent stays there.
constexpr unsigned kAsSent = CURLU_PATH_AS_IS;

bool isHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// "[::1]" as "::1", and any host in lower case.
std::string canonicalHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return asciiLowerCase(host);
}

}  // namespace

std::string percentEncodeSegment(std::string_view segment) {
  std::string encoded;
  encoded.reserve(segment.size());
  for (const char c : segment) {
    if (isUnreserved(c)) {
      encoded += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += upperHexDigit(byte >> 4);
      encoded += upperHexDigit(byte);
    }
  }
  return encoded;
}

std::string eventsUrl(std::string_view user) {
  std::string url = "https://";
  url += kApiHost;
  url += "/users/";
  url += percentEncodeSegment(user);
  url += "/events";
  return url;
}

std::optional<UrlParts> splitUrl(const std::string& url) {
  const UrlHandle handle = parseUrl(url, kAsSent);
  if (!handle) return std::nullopt;
  const auto scheme = urlPart(handle, CURLUPART_SCHEME);
  const auto host = urlPart(handle, CURLUPART_HOST);
  const auto port = urlPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || !isHttpScheme(*scheme)) return std::nullopt;
  return UrlParts{*scheme, canonicalHost(*host), *port};
}

std::variant<std::string, ExchangeFailure> resolveLocation(const std::string& base, const std::string& location) {
  ExchangeFailure failure;
  const UrlHandle handle = parseUrl(base, kAsSent);
  if (!handle) {
    failure.cause = FailureCause::kCannotFollowFrom;
    failure.facts.subject = redactedUrl(base);
    return failure;
  }
  failure.facts.subject = redactedUrl(location);
  const auto refused = [&failure](FailureCause cause, std::string detail = "") {
    failure.cause = cause;
    failure.facts.detail = std::move(detail);
    return std::move(failure);
  };
  if (location.empty() || location.front() == '#') {
    // A reference that is only a fragment names the same resource; libcurl's
    // resolution would drop the last path segment.
    const std::string fragment = location.empty() ? "" : location.substr(1);
    const CURLUcode code =
        curl_url_set(handle.get(), CURLUPART_FRAGMENT, fragment.empty() ? nullptr : fragment.c_str(), CURLU_URLENCODE);
    if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  } else if (const CURLUcode code = setUrl(handle, location, CURLU_URLENCODE); code != CURLUE_OK) {
    // A relative reference is resolved against the URL already in the handle.
    return refused(FailureCause::kRedirectToUnreadable, curl_url_strerror(code));
  }
  const auto scheme = urlPart(handle, CURLUPART_SCHEME);
  if (!scheme || !isHttpScheme(*scheme)) return refused(FailureCause::kRedirectToUnsupportedScheme);
  auto url = urlPart(handle, CURLUPART_URL);
  if (!url) return refused(FailureCause::kRedirectToUnreadable, "no URL");
  // libcurl writes out some hosts it accepted in a form it cannot read back
  // (an escaped control byte comes out raw): no request could go there.
  if (const CURLUcode code = setUrl(newUrlHandle(), *url, kAsSent); code != CURLUE_OK) {
    return refused(FailureCause::kRedirectToUnreadable, curl_url_strerror(code));
  }
  return std::move(*url);
}

std::optional<std::string> refererFor(const std::string& previous, const std::string& next) {
  const UrlHandle from = parseUrl(previous, kAsSent);
  const UrlHandle to = parseUrl(next, kAsSent);
  if (!from || !to) return std::nullopt;
  if (urlPart(from, CURLUPART_SCHEME) == "https" && urlPart(to, CURLUPART_SCHEME) == "http") return std::nullopt;
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_FRAGMENT}) {
    if (curl_url_set(from.get(), part, nullptr, 0) == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  }
  return urlPart(from, CURLUPART_URL);
}

}  // namespace feedsum
