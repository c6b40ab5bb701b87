#include "proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace feedsum {
namespace {

ProxySettings fromEnvironment(const std::map<std::string, std::string>& variables) {
  return proxySettingsFromEnvironment([&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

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
  EXPECT_EQ(proxyFor(settings, {"https", "api.github.com", "443"}), "https://secure-proxy:8443");
  EXPECT_EQ(proxyFor(settings, {"http", "api.github.com", "80"}), "http://http-proxy:3128");
  EXPECT_EQ(proxyFor(settings, {"https", "db.internal.example", "443"}), "");
  for (const char* loopback : {"localhost", "127.0.0.1", "127.9.8.7", "::1"}) {
    SCOPED_TRACE(loopback);
    EXPECT_EQ(proxyFor(settings, {"https", loopback, "443"}), "");
  }
  EXPECT_EQ(proxyFor(ProxySettings{"http-proxy:3128", "", ""}, {"https", "api.github.com", "443"}), "");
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
