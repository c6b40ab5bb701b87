// The choice of proxy for each request, from the standard environment
// variables, read once per process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "exchange_errors.h"
#include "url.h"

namespace feedsum {

struct ProxySettings {
  std::string httpProxy;   // HTTP_PROXY, or else http_proxy
  std::string httpsProxy;  // HTTPS_PROXY, or else https_proxy
  std::string noProxy;     // NO_PROXY, or else no_proxy
  // The variables that the two proxies came from, for messages.
  std::string httpProxyVariable = "HTTP_PROXY";
  std::string httpsProxyVariable = "HTTPS_PROXY";
};

// Reads the settings through `lookup` (getenv by default); a variable that
// is unset or empty counts as absent, so the lower-case one then applies.
// The values are kept as written.
ProxySettings proxySettingsFromEnvironment(const std::function<const char*(const char*)>& lookup = nullptr);

// The proxy URL for a request to `target`, "" to connect directly, or why
// the value that applies is not a proxy address (see proxyAddressProblem),
// naming the variable and quoting the value without its password:
// `invalid proxy address in HTTPS_PROXY "http://": no host`. https goes
// through httpsProxy and plain http through httpProxy; a value without a
// scheme is an http proxy. Loopback hosts ("localhost", 127.0.0.0/8, ::1)
// and hosts that noProxy lists are never proxied, and then the value is not
// looked at. Throws std::bad_alloc when memory runs out.
std::variant<std::string, ExchangeFailure> proxyFor(const ProxySettings& settings, const UrlParts& target);

// Why `value` (not empty) is not a proxy address (kProxyWithoutHost,
// kProxyBadPort, kProxyUnsupportedScheme, ...: the causes of that family,
// with libcurl's words or the scheme as the detail), or nullopt when it is
// one: a host, an optional port from 1 to 65535, optional user information,
// and the scheme http, https, socks4, socks4a, socks5 or socks5h followed
// by "//", or none. Throws std::bad_alloc when memory runs out.
std::optional<ExchangeFailure> proxyAddressProblem(std::string_view value);

// True when the comma-separated `noProxy` list names `host` (lower case, an
// IPv6 address without brackets) on `port`: "*" names every host; an entry
// may be an IP address or CIDR block, or a domain that names itself and its
// subdomains ("example.com", "*.example.com") or only its subdomains
// (".example.com"), each optionally with ":port".
bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port);

// A proxy value as a URL: "http://" is put before a value without a scheme.
std::string proxyUrl(std::string_view value);

}  // namespace feedsum
