#include "proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace feedsum {
namespace {

ProxySettings fromEnvironment(const std::map<std::string, std::string>& variables) {
  return proxySettingsFromEnvironment([&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

// The proxy chosen for a request, or why none can be.
std::string chosen(const ProxySettings& settings, const UrlParts& target) {
  const auto choice = proxyFor(settings, target);
  if (const auto* error = std::get_if<ExchangeFailure>(&choice)) return "error: " + failureText(*error);
  return std::get<std::string>(choice);
}

const UrlParts kHttpsTarget{"https", "api.github.com", "443"};
const UrlParts kHttpTarget{"http", "api.github.com", "80"};

TEST(ProxySettings, UpperCaseVariablesWinUnlessEmpty) {
  const ProxySettings both = fromEnvironment({{"HTTPS_PROXY", "upper:1"},
                                              {"https_proxy", "lower:1"},
                                              {"HTTP_PROXY", "upper:2"},
                                              {"http_proxy", "lower:2"},
                                              {"NO_PROXY", "upper"},
                                              {"no_proxy", "lower"}});
  EXPECT_EQ(both.httpsProxy, "upper:1");
  EXPECT_EQ(both.httpProxy, "upper:2");
  EXPECT_EQ(both.noProxy, "upper");
  const ProxySettings lower = fromEnvironment({{"HTTPS_PROXY", ""}, {"https_proxy", "lower:1"}, {"no_proxy", "x"}});
  EXPECT_EQ(lower.httpsProxy, "lower:1");
  EXPECT_EQ(lower.httpProxy, "");
  EXPECT_EQ(lower.noProxy, "x");
}

TEST(ProxyFor, ChoosesByTheSchemeOfEachRequest) {
  const ProxySettings settings{"http-proxy:3128", "https://secure-proxy:8443", "internal.example"};
  EXPECT_EQ(chosen(settings, {"https", "api.github.com", "443"}), "https://secure-proxy:8443");
  EXPECT_EQ(chosen(settings, {"http", "api.github.com", "80"}), "http://http-proxy:3128");
  EXPECT_EQ(chosen(settings, {"https", "db.internal.example", "443"}), "");
  for (const char* loopback : {"localhost", "127.0.0.1", "127.9.8.7", "::1"}) {
    SCOPED_TRACE(loopback);
    EXPECT_EQ(chosen(settings, {"https", loopback, "443"}), "");
  }
  EXPECT_EQ(chosen(ProxySettings{"http-proxy:3128", "", ""}, {"https", "api.github.com", "443"}), "");
}

TEST(ProxyUrl, TakesAValueWithoutSchemeAsAnHttpProxy) {
  EXPECT_EQ(proxyUrl("127.0.0.1:3128"), "http://127.0.0.1:3128");
  EXPECT_EQ(proxyUrl("proxy.example"), "http://proxy.example");
  EXPECT_EQ(proxyUrl("http://proxy.example:8080"), "http://proxy.example:8080");
  EXPECT_EQ(proxyUrl("socks5://127.0.0.1:1080"), "socks5://127.0.0.1:1080");
  EXPECT_EQ(proxyUrl("user:pass@proxy:1"), "http://user:pass@proxy:1");
  EXPECT_EQ(proxyUrl("*://x"), "http://*://x");
  EXPECT_EQ(proxyUrl("proxy:3128://x"), "http://proxy:3128://x");
}

TEST(ProxyFor, NamesAMalformedValueAndTheVariableItCameFrom) {
  struct Case {
    std::map<std::string, std::string> environment;
    UrlParts target;
    std::string error;
  };
  const std::string kBadPort = "the port is not a number from 1 to 65535";
  const std::string kBadHost = "the host holds characters no host name may hold";
  const std::vector<Case> cases = {
      {{{"HTTPS_PROXY", "http://"}}, kHttpsTarget, R"(HTTPS_PROXY "http://": no host)"},
      {{{"https_proxy", "http://"}}, kHttpsTarget, R"(https_proxy "http://": no host)"},
      {{{"HTTPS_PROXY", ":::"}}, kHttpsTarget, R"(HTTPS_PROXY ":::": no host)"},
      {{{"HTTPS_PROXY", "http://:3128"}}, kHttpsTarget, R"(HTTPS_PROXY "http://:3128": no host)"},
      {{{"HTTPS_PROXY", "https:///x"}}, kHttpsTarget, R"(HTTPS_PROXY "https:///x": no host)"},
      {{{"HTTPS_PROXY", "127.0.0.1:99999"}}, kHttpsTarget, R"(HTTPS_PROXY "127.0.0.1:99999": )" + kBadPort},
      {{{"HTTPS_PROXY", "http://127.0.0.1:0"}}, kHttpsTarget, R"(HTTPS_PROXY "http://127.0.0.1:0": )" + kBadPort},
      {{{"HTTPS_PROXY", "proxy:31a8"}}, kHttpsTarget, R"(HTTPS_PROXY "proxy:31a8": )" + kBadPort},
      {{{"HTTPS_PROXY", "proxy:3128://x"}}, kHttpsTarget, R"(HTTPS_PROXY "proxy:3128://x": )" + kBadPort},
      {{{"HTTPS_PROXY", "http://pro xy:3128"}}, kHttpsTarget, R"(HTTPS_PROXY "http://pro xy:3128": )" + kBadHost},
      {{{"HTTPS_PROXY", "*://x"}}, kHttpsTarget, R"(HTTPS_PROXY "*://x": )" + kBadHost},
      {{{"HTTPS_PROXY", "http://[::1:3128"}}, kHttpsTarget, R"(HTTPS_PROXY "http://[::1:3128": invalid IPv6 address)"},
      {{{"HTTPS_PROXY", "ftp://proxy:21"}}, kHttpsTarget, R"(HTTPS_PROXY "ftp://proxy:21": unsupported scheme "ftp")"},
      // Quoted as written, blanks and all.
      {{{"HTTPS_PROXY", " http:// "}}, kHttpsTarget, R"(HTTPS_PROXY " http:// ": no host)"},
      // Never with its password.
      {{{"HTTPS_PROXY", "http://alice:secret@:3128"}},
       kHttpsTarget,
       R"(HTTPS_PROXY "http://alice:***@:3128": no host)"},
      {{{"HTTPS_PROXY", "alice:se/cret@proxy:3128"}},
       kHttpsTarget,
       R"(HTTPS_PROXY "alice:***@proxy:3128": )" + kBadPort},
      {{{"HTTPS_PROXY", "http://alice:p@ss@proxy:3128"}},
       kHttpsTarget,
       R"(HTTPS_PROXY "http://alice:***@proxy:3128": )" + kBadHost},
      // A plain http hop takes the plain-http pair.
      {{{"HTTP_PROXY", "http://"}, {"HTTPS_PROXY", "proxy:3128"}}, kHttpTarget, R"(HTTP_PROXY "http://": no host)"},
      {{{"http_proxy", "socks6://proxy"}}, kHttpTarget, R"(http_proxy "socks6://proxy": unsupported scheme "socks6")"},
      // One slash after the scheme, or backslashes: libcurl would read the
      // scheme as a user name, and the password as a host name.
      {{{"HTTPS_PROXY", "http:/alice:secret@127.0.0.1:3128"}},
       kHttpsTarget,
       R"(HTTPS_PROXY "http:***@127.0.0.1:3128": the scheme is not followed by "//")"},
      {{{"HTTPS_PROXY", "http:\\\\proxy:3128"}},
       kHttpsTarget,
       R"(HTTPS_PROXY "http:\\proxy:3128": the scheme is not followed by "//")"},
      {{{"HTTPS_PROXY", "socks5:/proxy"}},
       kHttpsTarget,
       R"(HTTPS_PROXY "socks5:/proxy": the scheme is not followed by "//")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(chosen(fromEnvironment(c.environment), c.target), "error: invalid proxy address in " + c.error);
  }
}

TEST(ProxyFor, KeepsAValidValueAsItWas) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"proxy:3128", "http://proxy:3128"},
      {" proxy:3128\t", "http://proxy:3128"},
      {"http://alice:secret@proxy:3128", "http://alice:secret@proxy:3128"},
      {"alice@proxy", "http://alice@proxy"},
      {"HTTP://Proxy.Example:8080", "HTTP://Proxy.Example:8080"},
      {"https://proxy", "https://proxy"},
      {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"socks4a://proxy", "socks4a://proxy"},
      {"[::1]:3128", "http://[::1]:3128"},
      {"http://proxy:", "http://proxy:"},
      {"http://proxy:65535/path?q", "http://proxy:65535/path?q"},
  };
  for (const auto& [value, url] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(proxyAddressProblem(value), std::nullopt);
    EXPECT_EQ(chosen(fromEnvironment({{"HTTPS_PROXY", value}}), kHttpsTarget), url);
  }
}

TEST(ProxyFor, LooksAtAValueOnlyWhereItApplies) {
  EXPECT_EQ(chosen(fromEnvironment({{"HTTP_PROXY", "http://"}}), kHttpsTarget), "");
  EXPECT_EQ(chosen(fromEnvironment({{"HTTPS_PROXY", "http://"}}), kHttpTarget), "");
  EXPECT_EQ(chosen(fromEnvironment({{"HTTPS_PROXY", "http://"}, {"NO_PROXY", "*"}}), kHttpsTarget), "");
  EXPECT_EQ(chosen(fromEnvironment({{"HTTPS_PROXY", "http://"}}), {"https", "127.0.0.1", "443"}), "");
}

TEST(NoProxyMatches, FollowsEachKindOfEntry) {
  struct Case {
    const char* noProxy;
    const char* host;
    const char* port;
    bool bypass;
  };
  const std::vector<Case> cases = {
      {"*", "api.github.com", "443", true},
      {"", "api.github.com", "443", false},
      {"api.github.com", "api.github.com", "443", true},
      {"API.GitHub.com", "api.github.com", "443", true},
      {" other.example , github.com ", "api.github.com", "443", true},
      {"github.com", "notgithub.com", "443", false},
      {".github.com", "api.github.com", "443", true},
      {".github.com", "github.com", "443", false},
      {"*.github.com", "github.com", "443", false},
      {"*.github.com", "api.github.com", "443", true},
      {"api.github.com:443", "api.github.com", "443", true},
      {"api.github.com:8443", "api.github.com", "443", false},
      {"10.0.0.1", "10.0.0.1", "443", true},
      {"10.0.0.1:80", "10.0.0.1", "443", false},
      {"10.0.0.0/8", "10.1.2.3", "443", true},
      {"10.0.0.0/8", "11.1.2.3", "443", false},
      {"10.0.0.0/8", "api.github.com", "443", false},
      {"2001:db8::/32", "2001:db8::5", "443", true},
      {"[2001:db8::5]:443", "2001:db8::5", "443", true},
      {"2001:db8::5", "2001:db8::6", "443", false},
      {",,", "api.github.com", "443", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noProxy) + " / " + c.host + ":" + c.port);
    EXPECT_EQ(noProxyMatches(c.noProxy, c.host, c.port), c.bypass);
  }
}

}  // namespace
}  // namespace feedsum
