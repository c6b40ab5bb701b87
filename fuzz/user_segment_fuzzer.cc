// Takes arbitrary bytes as the user name and checks that the address of its
// feed holds them as exactly one path segment, from which they decode back
// unchanged: a user name must never reach another path or another host.
//
// Input layout: the whole input is the user name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "url.h"

namespace {

using feedsum::fuzzing::check;

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Lower-case digits would be a second spelling of the same byte.
int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view user(reinterpret_cast<const char*>(data), size);
  const std::string segment = feedsum::percentEncodeSegment(user);

  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (isUnreserved(segment[i])) {
      decoded += segment[i];
      continue;
    }
    check(segment[i] == '%' && i + 2 < segment.size());
    const int high = upperHexValue(segment[i + 1]);
    const int low = upperHexValue(segment[i + 2]);
    check(high >= 0 && low >= 0);
    const char byte = static_cast<char>(high * 16 + low);
    check(!isUnreserved(byte));  // an unreserved byte keeps its one spelling
    decoded += byte;
    i += 2;
  }
  check(decoded == user);

  const std::string url = feedsum::eventsUrl(user);
  check(url == "https://api.github.com/users/" + segment + "/events");
  const auto parts = feedsum::splitUrl(url);
  check(parts && parts->scheme == "https" && parts->host == feedsum::kApiHost && parts->port == "443");
  return 0;
}
