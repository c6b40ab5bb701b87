/*
 * Every call here turns libcurl's out-of-memory code into std::bad_alloc, so a returned code, null
 * handle or nullopt always means that the URL or part was refused.
 */
#include "curl_url.h"

#include <new>

namespace feedsum {

UrlHandle newUrlHandle() {
  UrlHandle handle(curl_url());
  if (!handle) throw std::bad_alloc();
  return handle;
}

CURLUcode setUrl(const UrlHandle& handle, const std::string& url, unsigned flags) {
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags);
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  return code;
}

UrlHandle parseUrl(const std::string& url, unsigned flags) {
  UrlHandle handle = newUrlHandle();
  // The handle made above is freed on this return, with whatever libcurl had read into it.
  if (setUrl(handle, url, flags) != CURLUE_OK) return nullptr;
  return handle;
}

std::optional<std::string> urlPart(const UrlHandle& handle, CURLUPart part, unsigned flags) {
  // An error code comes with no text, so both early exits below have nothing to free.
  char* text = nullptr;
  const CURLUcode code = curl_url_get(handle.get(), part, &text, flags);
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != CURLUE_OK) return std::nullopt;
  // The text is libcurl's to free, even if the copy fails.
  const std::unique_ptr<char, void (*)(void*)> owned(text, curl_free);
  return std::string(owned.get());
}

}  // namespace feedsum
