/*
 * Decides whether a request goes out directly or through a proxy, working on the text of the
 * environment's values. Control runs in one direction: the settings are gathered first, then
 * proxyFor picks a value by the target's scheme, tests the exemptions, checks the value, and
 * builds the URL last. Host comparisons by address rest on one 16-byte form, so IPv4 and IPv6
 * share the same byte tests. Checking and building read the scheme through the same helper and
 * must keep agreeing on it, because the URL returned is the one that was checked. No state is kept
 * between calls.
 */
#include "proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "ascii.h"
#include "curl_url.h"
#include "redaction.h"

namespace feedsum {
namespace {

using Address = std::array<unsigned char, 16>;

// An IPv4 address is held in its IPv4-mapped IPv6 form, so that the two
// spellings of one address compare equal.
std::optional<Address> parseIp(std::string_view text) {
  // inet_pton needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  Address address{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, copy.c_str(), v4) == 1) {
    address[10] = address[11] = 0xFF;
    std::memcpy(address.data() + 12, v4, 4);
    return address;
  }
  if (inet_pton(AF_INET6, copy.c_str(), address.data()) == 1) return address;
  return std::nullopt;
}

bool isMappedV4(const Address& address) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(address.data(), kPrefix, 12) == 0;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  const auto address = parseIp(host);
  if (!address) return false;
  if (isMappedV4(*address)) return (*address)[12] == 127;
  static constexpr Address kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return *address == kV6Loopback;
}

// "a.b/24" as a block of addresses, when it is one.
bool cidrContains(std::string_view entry, const std::optional<Address>& host, bool* isCidr) {
  // `isCidr` tells a block that lacks the host from an entry that is no block at all; both return
  // false, but only the second may still be tried as a host or domain.
  const std::size_t slash = entry.find('/');
  *isCidr = false;
  if (slash == std::string_view::npos) return false;
  const auto network = parseIp(entry.substr(0, slash));
  const std::string_view lengthText = entry.substr(slash + 1);
  // At most three digits keeps the length at 999 or below, so the sum cannot overflow before the
  // range check.
  if (!network || lengthText.empty() || lengthText.size() > 3) return false;
  int length = 0;
  for (const char c : lengthText) {
    if (!isAsciiDigit(c)) return false;
    length = length * 10 + (c - '0');
  }
  const bool v4 = isMappedV4(*network) && entry.substr(0, slash).find(':') == std::string_view::npos;
  if (length > (v4 ? 32 : 128)) return false;
  *isCidr = true;
  // A host name is in no block, and with `isCidr` already set the entry is not retried as a
  // domain.
  if (!host) return false;
  const int bits = v4 ? length + 96 : length;
  for (int i = 0; i < bits; ++i) {
    // Bits count from the most significant: i = 9 is mask 0x40 of byte 1.
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
    if (((*network)[static_cast<std::size_t>(i / 8)] & mask) != ((*host)[static_cast<std::size_t>(i / 8)] & mask)) {
      return false;
    }
  }
  return true;
}

// Splits "host:port" or "[v6]:port"; the port is empty when there is none.
void splitHostPort(std::string_view entry, std::string_view* host, std::string_view* port) {
  *host = entry;
  *port = {};
  // front() needs a non-empty entry; noProxyMatches skips the empty ones.
  if (entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    *host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') *port = entry.substr(close + 2);
    return;
  }
  const std::size_t colon = entry.find(':');
  // Only a lone colon sets off a port. With two or more the entry is a bare IPv6 address, so "::1"
  // stays whole.
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    *host = entry.substr(0, colon);
    *port = entry.substr(colon + 1);
  }
}

bool domainMatches(std::string_view pattern, std::string_view host) {
  if (pattern.substr(0, 2) == "*.") pattern.remove_prefix(1);
  const bool alsoItself = pattern.front() != '.';
  if (alsoItself && host == pattern) return true;
  // The dot in the suffix keeps the match on a label boundary: "example.com" takes "a.example.com"
  // but not "badexample.com".
  const std::string suffix = alsoItself ? "." + std::string(pattern) : std::string(pattern);
  return host.size() >= suffix.size() && host.substr(host.size() - suffix.size()) == suffix;
}

bool entryMatches(std::string_view entry, std::string_view host, const std::optional<Address>& hostIp,
                  std::string_view port) {
  bool isCidr = false;
  const bool inBlock = cidrContains(entry, hostIp, &isCidr);
  if (isCidr) return inBlock;
  std::string_view entryHost;
  std::string_view entryPort;
  splitHostPort(entry, &entryHost, &entryPort);
  // An entry such as ":8080" has no host; domainMatches relies on a non-empty pattern.
  if (entryHost.empty()) return false;
  const bool portMatches = entryPort.empty() || entryPort == port;
  // An entry that is an address is compared as bytes only and never falls through to the domain
  // rules.
  if (const auto entryIp = parseIp(entryHost)) return hostIp && *entryIp == *hostIp && portMatches;
  return domainMatches(entryHost, host) && portMatches;
}

// The first of the two variables that is set and not empty: its name and value.
std::pair<std::string, std::string> firstSet(const std::function<const char*(const char*)>& lookup, const char* upper,
                                             const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = lookup(name);
    // Both are copied into strings here, before another lookup could disturb what getenv returned.
    if (value != nullptr && *value != '\0') return {name, value};
  }
  return {upper, ""};
}

// The scheme a proxy value is written with: a letter, then letters,
// digits, '+', '-' or '.', up to a ':' that a slash or a backslash follows
// ("http:/proxy" too, which is malformed); "" when it has none, and is
// then an http proxy's address ("proxy:3128", "user:pass@proxy").
std::string_view schemeOf(std::string_view value) {
  const std::size_t colon = value.find(':');
  // A colon at the very end is turned away here, so reading the byte after it below stays in
  // range.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == value.size()) return {};
  const std::string_view scheme = value.substr(0, colon);
  const bool slash = value[colon + 1] == '/' || value[colon + 1] == '\\';
  if (!slash || !isAsciiLetter(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), isSchemeByte)) return {};
  return scheme;
}

// The schemes libcurl takes for a proxy.
bool isProxyScheme(std::string_view scheme) {
  for (const std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (equalsIgnoringAsciiCase(scheme, known)) return true;
  }
  return false;
}

// The host of "[user@]host[:port]", without the port.
std::string_view hostOf(std::string_view authority) {
  // Without an '@', rfind gives npos and adding 1 wraps to 0, which keeps the whole authority. The
  // last '@' counts, so one inside a password does no harm.
  authority = authority.substr(authority.rfind('@') + 1);
  if (authority.substr(0, 1) != "[") return authority.substr(0, authority.find(':'));
  const std::size_t close = authority.find(']');
  // An unclosed bracket is returned as it stands, not empty, which leaves libcurl to name the
  // problem.
  return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
}

// The variable and the quoted value are left for proxyFor to fill in, since only it knows them.
ExchangeFailure proxyProblem(FailureCause cause, std::string_view detail = {}) {
  ExchangeFailure failure;
  failure.cause = cause;
  failure.facts.detail = detail;
  return failure;
}

// Why libcurl cannot read `url` as a proxy, as it reads the proxy it is given.
std::optional<ExchangeFailure> unreadableProxyProblem(const std::string& url) {
  const UrlHandle handle = newUrlHandle();
  // Without CURLU_NON_SUPPORT_SCHEME, libcurl would refuse schemes it has no transfer protocol
  // for, such as socks5.
  const CURLUcode code = setUrl(handle, url, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  switch (code) {
    case CURLUE_OK: break;
    case CURLUE_NO_HOST: return proxyProblem(FailureCause::kProxyWithoutHost);
    case CURLUE_BAD_PORT_NUMBER: return proxyProblem(FailureCause::kProxyBadPort);
    case CURLUE_BAD_HOSTNAME: return proxyProblem(FailureCause::kProxyBadHost);
    case CURLUE_BAD_IPV6: return proxyProblem(FailureCause::kProxyBadIpv6);
    case CURLUE_BAD_LOGIN:
    case CURLUE_BAD_USER:
    case CURLUE_BAD_PASSWORD: return proxyProblem(FailureCause::kProxyBadUserInformation);
    default: return proxyProblem(FailureCause::kProxyNotAUrl, curl_url_strerror(code));
  }
  const auto port = urlPart(handle, CURLUPART_PORT);
  // Port 0 can pass the parser, yet nothing can be reached on it.
  if (port && std::strtol(port->c_str(), nullptr, 10) == 0) return proxyProblem(FailureCause::kProxyBadPort);
  return std::nullopt;
}

}  // namespace

ProxySettings proxySettingsFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  const std::function<const char*(const char*)> read =
      lookup ? lookup : [](const char* name) { return static_cast<const char*>(std::getenv(name)); };
  auto [httpVariable, httpValue] = firstSet(read, "HTTP_PROXY", "http_proxy");
  auto [httpsVariable, httpsValue] = firstSet(read, "HTTPS_PROXY", "https_proxy");
  // The order must follow the declaration of ProxySettings: values first, then the names they came
  // from.
  return ProxySettings{std::move(httpValue), std::move(httpsValue), firstSet(read, "NO_PROXY", "no_proxy").second,
                       std::move(httpVariable), std::move(httpsVariable)};
}

bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port) {
  const std::optional<Address> hostIp = parseIp(host);
  while (!noProxy.empty()) {
    const std::size_t comma = noProxy.find(',');
    // Only the entry is lower-cased; `host` must arrive that way.
    const std::string entry = asciiLowerCase(trimBlanks(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*" || entryMatches(entry, host, hostIp, port)) return true;
  }
  return false;
}

std::string proxyUrl(std::string_view value) {
  value = trimBlanks(value);
  const std::string_view scheme = schemeOf(value);
  const bool hasScheme = !scheme.empty() && value.substr(scheme.size(), 3) == "://" && scheme.size() + 3 < value.size();
  if (hasScheme) return std::string(value);
  return "http://" + std::string(value);
}

std::optional<ExchangeFailure> proxyAddressProblem(std::string_view value) {
  value = trimBlanks(value);
  const std::string_view scheme = schemeOf(value);
  std::size_t start = 0;
  if (!scheme.empty()) {
    // libcurl would take "http:/host" as http://host, but a value without
    // a scheme ("host:3128") as the host itself: one slash is a slip that
    // turns the scheme into a user name.
    if (value.substr(scheme.size(), 3) != "://") return proxyProblem(FailureCause::kProxySchemeWithoutSlashes);
    if (!isProxyScheme(scheme)) return proxyProblem(FailureCause::kProxyUnsupportedScheme, scheme);
    start = scheme.size() + 3;
  }
  const std::string_view authority = value.substr(start, value.find_first_of("/?#", start) - start);
  if (hostOf(authority).empty()) return proxyProblem(FailureCause::kProxyWithoutHost);
  return unreadableProxyProblem(proxyUrl(value));
}

std::variant<std::string, ExchangeFailure> proxyFor(const ProxySettings& settings, const UrlParts& target) {
  const bool https = target.scheme == "https";
  const std::string& value = https ? settings.httpsProxy : settings.httpProxy;
  if (value.empty() || isLoopback(target.host) || noProxyMatches(settings.noProxy, target.host, target.port)) {
    return "";
  }
  if (std::optional<ExchangeFailure> problem = proxyAddressProblem(value)) {
    problem->facts.variable = https ? settings.httpsProxyVariable : settings.httpProxyVariable;
    problem->facts.subject = redactedProxyValue(value);
    return std::move(*problem);
  }
  return proxyUrl(value);
}

}  // namespace feedsum
