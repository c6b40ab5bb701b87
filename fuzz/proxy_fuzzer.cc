// Builds proxy settings from a made-up environment and checks the choice of
// proxy for a target: which variable wins, that loopback and listed hosts
// are reached directly, that a proxy is always a URL with a scheme that
// libcurl reads with a host and a port it can use, that a value it cannot
// read that way is refused in a message naming the variable, and that no
// password libcurl would find in a value is ever shown.
//
// Input layout: the low six bits of the first byte say which variables are
// set, in the order of kVariables; the rest is split at '\n' into the target
// URL and then the value of each variable (missing fields are empty). A
// target that is not an http or https URL stands for https://example.com.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ascii.h"
#include "check.h"
#include "libcurl_url.h"
#include "proxy.h"
#include "redaction.h"
#include "url.h"

namespace {

using feedsum::fuzzing::check;

constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
constexpr std::size_t kVariableCount = std::size(kVariables);

bool startsWithScheme(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return false;
  for (std::size_t i = 0; i < separator; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return false;
  }
  return true;
}

// A proxy URL as libcurl reads the proxy it is given.
std::optional<feedsum::fuzzing::LibcurlUrl> readAsLibcurlDoes(const std::string& url) {
  return feedsum::fuzzing::readWithLibcurl(url, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
}

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned setMask = data[0];
  std::vector<std::string> fields(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == '\n') {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  fields.resize(std::max(fields.size(), 1 + kVariableCount));
  // What the environment holds for a variable: null when it is unset.
  auto valueOf = [&](std::size_t variable) -> const char* {
    return ((setMask >> variable) & 1) != 0 ? fields[1 + variable].c_str() : nullptr;
  };
  const feedsum::ProxySettings settings = feedsum::proxySettingsFromEnvironment([&](const char* name) -> const char* {
    for (std::size_t i = 0; i < kVariableCount; ++i) {
      if (std::strcmp(name, kVariables[i]) == 0) return valueOf(i);
    }
    return nullptr;
  });
  // The upper-case variable wins unless it is unset or empty.
  auto expected = [&](std::size_t lower, std::size_t upper) -> std::string {
    for (const std::size_t variable : {upper, lower}) {
      if (valueOf(variable) != nullptr && *valueOf(variable) != '\0') return valueOf(variable);
    }
    return "";
  };
  check(settings.httpProxy == expected(0, 1));
  check(settings.httpsProxy == expected(2, 3));
  check(settings.noProxy == expected(4, 5));

  const feedsum::UrlParts target =
      feedsum::splitUrl(fields[0]).value_or(feedsum::UrlParts{"https", "example.com", "443"});
  const bool https = target.scheme == "https";
  const std::string& value = https ? settings.httpsProxy : settings.httpProxy;
  const auto choice = feedsum::proxyFor(settings, target);
  if (const auto* error = std::get_if<feedsum::ExchangeFailure>(&choice)) {
    const std::string variable = https ? (valueOf(3) != nullptr && *valueOf(3) != '\0' ? "HTTPS_PROXY" : "https_proxy")
                                       : (valueOf(1) != nullptr && *valueOf(1) != '\0' ? "HTTP_PROXY" : "http_proxy");
    check(feedsum::failureText(*error).starts_with("invalid proxy address in " + variable + " \""));
    check(feedsum::proxyAddressProblem(value).has_value());
  }
  const std::string proxy = std::holds_alternative<std::string>(choice) ? std::get<std::string>(choice) : "";
  // A value without a scheme is an http proxy, so a proxy always has one.
  check(proxy.empty() || (proxy == feedsum::proxyUrl(value) && startsWithScheme(proxy)));
  for (const std::string& field : fields) {
    check(startsWithScheme(feedsum::proxyUrl(field)));
    // A value taken as a proxy is one libcurl reads with a host and a port
    // it can use; one it cannot read is refused.
    const auto parts = readAsLibcurlDoes(feedsum::proxyUrl(field));
    const bool usable = parts && !parts->host.empty() && parts->port != "0";
    if (feedsum::trimBlanks(field).empty()) continue;
    if (!feedsum::proxyAddressProblem(field)) check(usable);
    if (!parts) check(feedsum::proxyAddressProblem(field).has_value());
    // The password libcurl would find is never shown where the value is
    // quoted, and a value with a single '@' shows its own host and port.
    if (parts && !parts->password.empty() && parts->password != "***") {
      const std::string shown = feedsum::redactedProxyValue(field);
      check(shown.find(parts->user + ":" + parts->password + "@") == std::string::npos);
      const auto reread = readAsLibcurlDoes(feedsum::proxyUrl(shown));
      if (std::count(field.begin(), field.end(), '@') == 1) {
        check(reread && reread->password == "***" && reread->host == parts->host && reread->port == parts->port);
      }
    }
  }

  // Any address in 127.0.0.0/8 will do; the input varies which one.
  const std::string someLoopbackV4 = "127." + std::to_string(setMask) + "." + std::to_string(size % 256) + ".1";
  for (const std::string& loopback : {std::string("localhost"), someLoopbackV4, std::string("::1")}) {
    check(std::get<std::string>(feedsum::proxyFor(settings, {target.scheme, loopback, target.port})).empty());
  }

  // An empty list bypasses nothing; example.com stands for a host that is
  // not loopback.
  check(!feedsum::noProxyMatches("", target.host, target.port));
  feedsum::ProxySettings unlisted = settings;
  unlisted.noProxy.clear();
  const auto unlistedChoice = feedsum::proxyFor(unlisted, {target.scheme, "example.com", target.port});
  if (value.empty()) {
    check(std::get<std::string>(unlistedChoice).empty());
  } else if (!feedsum::proxyAddressProblem(value)) {
    check(std::get<std::string>(unlistedChoice) == feedsum::proxyUrl(value));
  } else {
    check(std::holds_alternative<feedsum::ExchangeFailure>(unlistedChoice));
  }
  // Whatever the list holds already, adding any of these must bypass.
  const bool v6 = target.host.find(':') != std::string::npos;
  const std::string hostPort = (v6 ? "[" + target.host + "]" : target.host) + ":" + target.port;
  for (const std::string& entry : {std::string("*"), target.host, upperCase(target.host), hostPort}) {
    feedsum::ProxySettings bypassing = settings;
    bypassing.noProxy += "," + entry;
    check(feedsum::noProxyMatches(bypassing.noProxy, target.host, target.port));
    check(std::get<std::string>(feedsum::proxyFor(bypassing, target)).empty());
  }
  return 0;
}
