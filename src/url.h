// The address of the feed, and the addresses that redirects lead to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "exchange_errors.h"

namespace feedsum {

// The host that serves the feed.
inline constexpr std::string_view kApiHost = "api.github.com";

// Writes `segment` as exactly one path segment: every byte outside the
// unreserved set (ASCII letters, digits, '-', '.', '_', '~') becomes '%'
// and two upper-case hexadecimal digits.
std::string percentEncodeSegment(std::string_view segment);

// "https://api.github.com/users/<user>/events" with `user` as one segment.
std::string eventsUrl(std::string_view user);

// The parts of an absolute http or https URL that decide how it is reached.
struct UrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address without brackets
  std::string port;    // explicit or the scheme's default
};

// Splits an absolute http or https URL; nullopt for anything else.
std::optional<UrlParts> splitUrl(const std::string& url);

// Resolves the value of a Location header against `base`, the URL of the
// request that it answered, into the absolute URL of the next request.
// Only http and https URLs can be followed; a Location that cannot be is a
// failure that quotes it without its password (kRedirectTo...), and a base
// that libcurl cannot read is one too (kCannotFollowFrom). Throws
// std::bad_alloc when memory runs out.
std::variant<std::string, ExchangeFailure> resolveLocation(const std::string& base, const std::string& location);

// The Referer for a request to `next` that follows a redirect from
// `previous`: the previous URL without credentials or fragment, or nullopt
// when the redirect goes from https to plain http.
std::optional<std::string> refererFor(const std::string& previous, const std::string& next);

}  // namespace feedsum
