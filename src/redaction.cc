#include "redaction.h"

#include <algorithm>

#include "ascii.h"

namespace feedsum {
namespace {

bool isSlash(char c) { return c == '/' || c == '\\'; }

// A run of scheme bytes followed by ':' at the start of `text`: the
// position after the ':', or 0 when there is none.
std::size_t afterScheme(std::string_view text, bool letterFirst) {
  std::size_t colon = 0;
  while (colon < text.size() && isSchemeByte(text[colon])) ++colon;
  if (colon == 0 || colon == text.size() || text[colon] != ':') return 0;
  if (letterFirst && !isAsciiLetter(text.front())) return 0;
  return colon + 1;
}

std::size_t afterSlashes(std::string_view text, std::size_t from) {
  while (from < text.size() && isSlash(text[from])) ++from;
  return from;
}

// `text` with the password of the user information that stands at
// [userinfoBegin, userinfoEnd) replaced by "***": whatever follows the first
// ':' there. Unchanged when that holds no ':' or nothing after it.
std::string withPasswordMasked(std::string_view text, std::size_t userinfoBegin, std::size_t userinfoEnd) {
  const std::size_t colon = text.substr(0, userinfoEnd).find(':', userinfoBegin);
  if (colon == std::string_view::npos || colon + 1 == userinfoEnd) return std::string(text);
  std::string masked(text.substr(0, colon + 1));
  masked += "***";
  masked += text.substr(userinfoEnd);
  return masked;
}

}  // namespace

std::size_t urlAuthorityStart(std::string_view url) {
  std::size_t start = 0;
  // A URL parser that forgives, a browser's for one, drops these first.
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
  const std::string_view rest = url.substr(start);
  if (const std::size_t scheme = afterScheme(rest, false); scheme > 0) return start + afterSlashes(rest, scheme);
  const std::size_t slashes = afterSlashes(rest, 0);
  return slashes >= 2 ? start + slashes : std::string_view::npos;
}

std::size_t proxyValueAuthorityStart(std::string_view value) {
  const std::string_view trimmed = trimBlanks(value);
  const std::size_t lead = static_cast<std::size_t>(trimmed.data() - value.data());
  const std::size_t scheme = afterScheme(trimmed, true);
  if (scheme == 0 || trimmed.substr(scheme, 2) != "//") return 0;
  return lead + scheme + 2;
}

std::string redactedUrl(std::string_view url) {
  const std::size_t authority = urlAuthorityStart(url);
  if (authority == std::string_view::npos) return std::string(url);
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.substr(0, authorityEnd).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return withPasswordMasked(url, authority, at);
}

std::string redactedProxyValue(std::string_view value) {
  const std::size_t start = proxyValueAuthorityStart(value);
  // A password typed as it is may hold '/', '?', '#' or '@', and then make
  // the value malformed; reading up to the last '@' hides it whole all the
  // same, and covers the user information libcurl itself would find.
  const std::size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(value);
  return withPasswordMasked(value, start, at);
}

}  // namespace feedsum
