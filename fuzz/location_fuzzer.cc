// Resolves an arbitrary Location against the URL it answered and checks that
// a redirect only ever leads to an absolute http or https URL the fetch can
// reach (the same resource again when the Location is only a fragment), that
// the Referer sent there leaks neither credentials, nor the fragment, nor an
// https address to plain http, and that where a message quotes the Location
// or the URL it leads to, a password in it is hidden and the host kept: for
// a Location that is refused, any password that libcurl finds in it, as it
// stands or as a forgiving parser would read it.
//
// Input layout: the first byte modulo 8 picks one of kBases, or for 7 takes
// the base from the input up to the first '\n'; the rest is the Location.
// A base taken from the input is first resolved as a Location itself, since
// the fetch only ever redirects from the first URL or one it resolved.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "exchange_errors.h"
#include "libcurl_url.h"
#include "redaction.h"
#include "url.h"

namespace {

using feedsum::fuzzing::check;

struct Base {
  std::string_view url;
  std::string_view resource;  // what a Location that is only a fragment asks for next
};

constexpr Base kBases[] = {
    {"https://api.github.com/users/octocat/events", "https://api.github.com/users/octocat/events"},
    {"http://example.com/a/b?q=1#part", "http://example.com/a/b?q=1"},
    {"https://user:secret@example.com:8443/dir/file?x=1#part", "https://user:secret@example.com:8443/dir/file?x=1"},
    {"http://[::1]:8080/p/q", "http://[::1]:8080/p/q"},
    {"https://example.com", "https://example.com/"},
    {"http://user@127.0.0.1/b/c/d;p?q", "http://user@127.0.0.1/b/c/d;p?q"},
    {"https://xn--bcher-kva.example/%7Euser/", "https://xn--bcher-kva.example/%7Euser/"},
};

// A Location as a forgiving parser (a browser's, say) reads it before it
// looks for the parts: without the control bytes and blanks around it,
// backslashes as slashes, and whatever run of slashes follows the scheme,
// none included, as "//".
std::string forgivingly(const std::string& text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  std::string read = text.substr(begin, end - begin);
  for (char& c : read) c = c == '\\' ? '/' : c;
  const std::size_t colon = read.find(':');
  const bool hasScheme =
      colon != std::string::npos && colon > 0 &&
      read.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == colon;
  if (!hasScheme) return read;
  const std::size_t afterSlashes = read.find_first_not_of('/', colon + 1);
  return read.substr(0, colon + 1) + "//" + (afterSlashes == std::string::npos ? "" : read.substr(afterSlashes));
}

// The ways a Location might reach a URL parser, and the flags libcurl's
// might read it with.
using Reading = std::string (*)(const std::string&);
constexpr Reading kReadings[] = {[](const std::string& text) { return text; }, forgivingly};
constexpr unsigned kFlags[] = {0, CURLU_NON_SUPPORT_SCHEME};

std::string_view authorityOf(std::string_view url) {
  const std::size_t start = url.find("://") + 3;
  return url.substr(start, url.find_first_of("/?#", start) - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t choice = data[0] % 8;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string base;
  if (choice < std::size(kBases)) {
    base = kBases[choice].url;
  } else {
    const std::size_t newline = rest.find('\n');
    auto reached = feedsum::resolveLocation(std::string(kBases[0].url), std::string(rest.substr(0, newline)));
    if (!std::holds_alternative<std::string>(reached)) return 0;
    base = std::get<std::string>(std::move(reached));
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  }
  const std::string location(rest);

  const auto resolved = feedsum::resolveLocation(base, location);
  if (const auto* error = std::get_if<feedsum::ExchangeFailure>(&resolved)) {
    const std::string description = feedsum::failureText(*error);
    check(!description.empty());
    // Where the Location is quoted, no reading of it that libcurl might be
    // given finds the password that the same reading of the Location does.
    constexpr std::string_view kQuoted = "cannot follow redirect to \"";
    if (description.starts_with(kQuoted)) {
      const std::size_t end = description.rfind('"');
      const std::string quoted = description.substr(kQuoted.size(), end - kQuoted.size());
      for (const Reading reading : kReadings) {
        for (const unsigned flags : kFlags) {
          const auto sent = feedsum::fuzzing::readWithLibcurl(reading(location), flags);
          if (!sent || sent->password.find_first_not_of('*') == std::string::npos) continue;
          const auto shown = feedsum::fuzzing::readWithLibcurl(reading(quoted), flags);
          check(!shown || shown->password.find(sent->password) == std::string::npos);
        }
      }
    }
    return 0;
  }
  const std::string& next = std::get<std::string>(resolved);
  // Quoted in a message, the URL keeps its host and shows no password.
  const auto login = feedsum::fuzzing::readWithLibcurl(next, CURLU_NON_SUPPORT_SCHEME);
  check(login.has_value());
  const auto shown = feedsum::fuzzing::readWithLibcurl(feedsum::redactedUrl(next), CURLU_NON_SUPPORT_SCHEME);
  check(shown && shown->host == login->host && shown->user == login->user);
  check(shown->password == (login->password.empty() ? "" : "***"));
  check(next.starts_with("http://") || next.starts_with("https://"));
  const auto nextParts = feedsum::splitUrl(next);
  check(nextParts.has_value());
  if (location.starts_with('#') && choice < std::size(kBases)) {
    check(next.substr(0, next.find('#')) == kBases[choice].resource);
  }

  const auto baseParts = feedsum::splitUrl(base);
  check(baseParts.has_value());
  const std::optional<std::string> referer = feedsum::refererFor(base, next);
  check(referer.has_value() != (baseParts->scheme == "https" && nextParts->scheme == "http"));
  if (!referer) return 0;
  check(referer->find('#') == std::string::npos);
  check(authorityOf(*referer).find('@') == std::string_view::npos);
  const auto refererParts = feedsum::splitUrl(*referer);
  check(refererParts && refererParts->scheme == baseParts->scheme && refererParts->host == baseParts->host &&
        refererParts->port == baseParts->port);
  return 0;
}
