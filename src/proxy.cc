#include "proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "ascii.h"

namespace feedsum {
namespace {

constexpr const char* kBadPort = "the port is not a number from 1 to 65535";

using Address = std::array<unsigned char, 16>;

// An IPv4 address is held in its IPv4-mapped IPv6 form, so that the two
// spellings of one address compare equal.
std::optional<Address> parseIp(std::string_view text) {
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
  const std::size_t slash = entry.find('/');
  *isCidr = false;
  if (slash == std::string_view::npos) return false;
  const auto network = parseIp(entry.substr(0, slash));
  const std::string_view lengthText = entry.substr(slash + 1);
  if (!network || lengthText.empty() || lengthText.size() > 3) return false;
  int length = 0;
  for (const char c : lengthText) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + (c - '0');
  }
  const bool v4 = isMappedV4(*network) && entry.substr(0, slash).find(':') == std::string_view::npos;
  if (length > (v4 ? 32 : 128)) return false;
  *isCidr = true;
  if (!host) return false;
  const int bits = v4 ? length + 96 : length;
  for (int i = 0; i < bits; ++i) {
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
  if (entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    *host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') *port = entry.substr(close + 2);
    return;
  }
  const std::size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    *host = entry.substr(0, colon);
    *port = entry.substr(colon + 1);
  }
}

bool domainMatches(std::string_view pattern, std::string_view host) {
  if (pattern.substr(0, 2) == "*.") pattern.remove_prefix(1);
  const bool alsoItself = pattern.front() != '.';
  if (alsoItself && host == pattern) return true;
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
  if (entryHost.empty()) return false;
  const bool portMatches = entryPort.empty() || entryPort == port;
  if (const auto entryIp = parseIp(entryHost)) return hostIp && *entryIp == *hostIp && portMatches;
  return domainMatches(entryHost, host) && portMatches;
}

// The first of the two variables that is set and not empty: its name and value.
std::pair<std::string, std::string> firstSet(const std::function<const char*(const char*)>& lookup, const char* upper,
                                             const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return {name, value};
  }
  return {upper, ""};
}

// A letter, then letters, digits, '+', '-' or '.'.
bool isScheme(std::string_view text) {
  return !text.empty() && isAsciiLetter(text.front()) && std::all_of(text.begin(), text.end(), isSchemeByte);
}

// Where the value's authority starts: after "scheme://", or at its first
// byte when it has no scheme.
std::size_t authorityStart(std::string_view value) {
  const std::size_t separator = value.find("://");
  return separator != std::string_view::npos && isScheme(value.substr(0, separator)) ? separator + 3 : 0;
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
  authority = authority.substr(authority.rfind('@') + 1);
  if (authority.substr(0, 1) != "[") return authority.substr(0, authority.find(':'));
  const std::size_t close = authority.find(']');
  return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
}

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Why libcurl cannot read `url` as a proxy, as it reads the proxy it is given.
std::string unreadableProxyProblem(const std::string& url) {
  const std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  if (!handle) throw std::bad_alloc();
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  switch (code) {
    case CURLUE_OK: break;
    case CURLUE_OUT_OF_MEMORY: throw std::bad_alloc();
    case CURLUE_NO_HOST: return "no host";
    case CURLUE_BAD_PORT_NUMBER: return kBadPort;
    case CURLUE_BAD_HOSTNAME: return "the host holds characters no host name may hold";
    case CURLUE_BAD_IPV6: return "invalid IPv6 address";
    case CURLUE_BAD_LOGIN:
    case CURLUE_BAD_USER:
    case CURLUE_BAD_PASSWORD: return "invalid user information";
    default: return std::string("not a URL: ") + curl_url_strerror(code);
  }
  char* port = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &port, 0) != CURLUE_OK) return "";
  const bool portZero = std::strtol(port, nullptr, 10) == 0;
  curl_free(port);
  return portZero ? kBadPort : "";
}

}  // namespace

ProxySettings proxySettingsFromEnvironment(const std::function<const char*(const char*)>& lookup) {
  const std::function<const char*(const char*)> read =
      lookup ? lookup : [](const char* name) { return static_cast<const char*>(std::getenv(name)); };
  auto [httpVariable, httpValue] = firstSet(read, "HTTP_PROXY", "http_proxy");
  auto [httpsVariable, httpsValue] = firstSet(read, "HTTPS_PROXY", "https_proxy");
  return ProxySettings{std::move(httpValue), std::move(httpsValue), firstSet(read, "NO_PROXY", "no_proxy").second,
                       std::move(httpVariable), std::move(httpsVariable)};
}

bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port) {
  const std::optional<Address> hostIp = parseIp(host);
  while (!noProxy.empty()) {
    const std::size_t comma = noProxy.find(',');
    const std::string entry = asciiLowerCase(trimBlanks(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*" || entryMatches(entry, host, hostIp, port)) return true;
  }
  return false;
}

std::string proxyUrl(std::string_view value) {
  value = trimBlanks(value);
  const std::size_t separator = value.find("://");
  const bool hasScheme =
      separator != std::string_view::npos && isScheme(value.substr(0, separator)) && separator + 3 < value.size();
  if (hasScheme) return std::string(value);
  return "http://" + std::string(value);
}

std::string proxyAddressProblem(std::string_view value) {
  value = trimBlanks(value);
  const std::size_t start = authorityStart(value);
  if (start > 0 && !isProxyScheme(value.substr(0, start - 3))) {
    return "unsupported scheme \"" + std::string(value.substr(0, start - 3)) + "\"";
  }
  const std::string_view authority = value.substr(start, value.find_first_of("/?#", start) - start);
  if (hostOf(authority).empty()) return "no host";
  return unreadableProxyProblem(proxyUrl(value));
}

std::variant<std::string, ProxyError> proxyFor(const ProxySettings& settings, const UrlParts& target) {
  const bool https = target.scheme == "https";
  const std::string& value = https ? settings.httpsProxy : settings.httpProxy;
  if (value.empty() || isLoopback(target.host) || noProxyMatches(settings.noProxy, target.host, target.port)) {
    return "";
  }
  if (std::string problem = proxyAddressProblem(value); !problem.empty()) {
    const std::string& variable = https ? settings.httpsProxyVariable : settings.httpProxyVariable;
    return ProxyError{"invalid proxy address in " + variable + " \"" + redactedProxyValue(value) + "\": " + problem};
  }
  return proxyUrl(value);
}

std::string redactedProxyValue(std::string_view value) {
  const std::string_view trimmed = trimBlanks(value);
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - value.data()) + authorityStart(trimmed);
  // A password typed as it is may hold '/', '?', '#' or '@', and then make
  // the value malformed; reading up to the last '@' hides it whole all the
  // same, and covers the user information libcurl itself would find.
  const std::size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(value);
  return withPasswordMasked(value, start, at);
}

}  // namespace feedsum
