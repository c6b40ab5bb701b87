// The choice of proxy for each request, from the standard environment
// variables, read once per process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "url.h"

namespace feedsum {

struct ProxySettings {
  std::string httpProxy;   // HTTP_PROXY, or else http_proxy
  std::string httpsProxy;  // HTTPS_PROXY, or else https_proxy
  std::string noProxy;     // NO_PROXY, or else no_proxy
};

// Reads the settings through `lookup` (getenv by default); a variable that
// is unset or empty counts as absent, so the lower-case one then applies.
ProxySettings proxySettingsFromEnvironment(const std::function<const char*(const char*)>& lookup = nullptr);

// The proxy URL for a request to `target`, or "" to connect directly.
// https goes through httpsProxy and plain http through httpProxy; a value
// without a scheme is an http proxy. Loopback hosts ("localhost", 127.0.0.0/8,
// ::1) and hosts that noProxy lists are never proxied.
std::string proxyFor(const ProxySettings& settings, const UrlParts& target);

// True when the comma-separated `noProxy` list names `host` (lower case, an
// IPv6 address without brackets) on `port`: "*" names every host; an entry
// may be an IP address or CIDR block, or a domain that names itself and its
// subdomains ("example.com", "*.example.com") or only its subdomains
// (".example.com"), each optionally with ":port".
bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port);

// A proxy value as a URL: "http://" is put before a value without a scheme.
std::string proxyUrl(std::string_view value);

}  // namespace feedsum
