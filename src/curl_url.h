// libcurl's URL parser (curl_url), as the URL and proxy units use it: one
// handle type that frees itself, and the calls that read a URL and its parts.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace feedsum {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A URL as libcurl's parser holds it.
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// An empty handle. Throws std::bad_alloc when memory runs out.
UrlHandle newUrlHandle();

// Reads `url` into `handle` with curl_url_set's `flags`, relative to the URL
// already there if there is one. Returns libcurl's code; throws
// std::bad_alloc when memory runs out.
CURLUcode setUrl(const UrlHandle& handle, const std::string& url, unsigned flags);

// `url` read into a new handle with `flags`; null when libcurl cannot read
// it. Throws std::bad_alloc when memory runs out.
UrlHandle parseUrl(const std::string& url, unsigned flags);

// One part of the URL in `handle` (curl_url_get with `flags`), or nullopt
// when it has none. Throws std::bad_alloc when memory runs out.
std::optional<std::string> urlPart(const UrlHandle& handle, CURLUPart part, unsigned flags = 0);

}  // namespace feedsum
