// How libcurl's URL parser reads an address, for the fuzz targets that hold
// our own reading of addresses (proxies, redirects) to it.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace feedsum::fuzzing {

// The parts of an address as libcurl reads them; each empty when absent.
struct LibcurlUrl {
  std::string user;
  std::string password;
  std::string host;
  std::string port;  // only when the address writes one
};

// `url` as curl_url_set reads it with `flags`; nullopt when it cannot.
inline std::optional<LibcurlUrl> readWithLibcurl(const std::string& url, unsigned flags) {
  const std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return std::nullopt;
  const auto part = [&handle](CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK) return std::string();
    std::string value(text);
    curl_free(text);
    return value;
  };
  return LibcurlUrl{part(CURLUPART_USER), part(CURLUPART_PASSWORD), part(CURLUPART_HOST), part(CURLUPART_PORT)};
}

}  // namespace feedsum::fuzzing
