#include "url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "ascii.h"

namespace feedsum {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Reads `url` into `handle`. Paths are kept as they stand: a dot segment the
// server was sent stays there.
CURLUcode readUrl(CURLU* handle, const std::string& url) {
  return curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
}

// Parses `url` into a handle; null when it is not an absolute URL.
UrlHandle parseUrl(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || readUrl(handle.get(), url) != CURLUE_OK) return nullptr;
  return handle;
}

std::optional<std::string> part(const UrlHandle& handle, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

bool isHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// "[::1]" as "::1", and any host in lower case.
std::string canonicalHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return asciiLowerCase(host);
}

// Where the authority of `url` starts, as libcurl reads a URL: after a
// scheme (which libcurl lets begin with a digit) and one or more slashes, or
// after a leading "//"; npos when it has none.
std::size_t authorityStart(std::string_view url) {
  std::size_t colon = 0;
  while (colon < url.size() && isSchemeByte(url[colon])) ++colon;
  const bool hasScheme = colon > 0 && colon < url.size() && url[colon] == ':';
  const std::size_t slashes = hasScheme ? colon + 1 : 0;
  const std::size_t start = url.find_first_not_of('/', slashes);
  const std::size_t count = (start == std::string_view::npos ? url.size() : start) - slashes;
  if (hasScheme ? count == 0 : count < 2) return std::string_view::npos;
  return slashes + count;
}

}  // namespace

std::string percentEncodeSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(segment.size());
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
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
  const UrlHandle handle = parseUrl(url);
  if (!handle) return std::nullopt;
  const auto scheme = part(handle, CURLUPART_SCHEME);
  const auto host = part(handle, CURLUPART_HOST);
  const auto port = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || !isHttpScheme(*scheme)) return std::nullopt;
  return UrlParts{*scheme, canonicalHost(*host), *port};
}

std::variant<std::string, LocationError> resolveLocation(const std::string& base, const std::string& location) {
  const UrlHandle handle = parseUrl(base);
  if (!handle) return LocationError{"cannot follow a redirect from \"" + redactedUrl(base) + "\""};
  const auto refused = [&location](const std::string& why) {
    return LocationError{"cannot follow redirect to \"" + redactedUrl(location) + "\"" + why};
  };
  if (location.empty() || location.front() == '#') {
    // A reference that is only a fragment names the same resource; libcurl's
    // resolution would drop the last path segment.
    const std::string fragment = location.empty() ? "" : location.substr(1);
    curl_url_set(handle.get(), CURLUPART_FRAGMENT, fragment.empty() ? nullptr : fragment.c_str(), CURLU_URLENCODE);
  } else if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE);
             code != CURLUE_OK) {
    // A relative reference is resolved against the URL already in the handle.
    return refused(std::string(": ") + curl_url_strerror(code));
  }
  const auto scheme = part(handle, CURLUPART_SCHEME);
  if (!scheme || !isHttpScheme(*scheme)) return refused(": unsupported protocol scheme");
  auto url = part(handle, CURLUPART_URL);
  if (!url) return refused("");
  // libcurl writes out some hosts it accepted in a form it cannot read back
  // (an escaped control byte comes out raw): no request could go there.
  const UrlHandle written(curl_url());
  if (!written) return refused("");
  if (const CURLUcode code = readUrl(written.get(), *url); code != CURLUE_OK) {
    return refused(std::string(": ") + curl_url_strerror(code));
  }
  return std::move(*url);
}

std::optional<std::string> refererFor(const std::string& previous, const std::string& next) {
  const UrlHandle from = parseUrl(previous);
  const UrlHandle to = parseUrl(next);
  if (!from || !to) return std::nullopt;
  if (part(from, CURLUPART_SCHEME) == "https" && part(to, CURLUPART_SCHEME) == "http") return std::nullopt;
  curl_url_set(from.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(from.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(from.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return part(from, CURLUPART_URL);
}

std::string withPasswordMasked(std::string_view text, std::size_t userinfoBegin, std::size_t userinfoEnd) {
  const std::size_t colon = text.substr(0, userinfoEnd).find(':', userinfoBegin);
  if (colon == std::string_view::npos || colon + 1 == userinfoEnd) return std::string(text);
  std::string masked(text.substr(0, colon + 1));
  masked += "***";
  masked += text.substr(userinfoEnd);
  return masked;
}

std::string redactedUrl(std::string_view url) {
  const std::size_t authority = authorityStart(url);
  if (authority == std::string_view::npos) return std::string(url);
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.substr(0, authorityEnd).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return withPasswordMasked(url, authority, at);
}

}  // namespace feedsum
