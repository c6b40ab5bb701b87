// Checks the status text taken from an arbitrary status line, and the text
// made up for a response that has no reason phrase, whatever its code.
//
// Input layout: the first byte picks the line end ("\r\n", "\n" or none);
// the rest is the line without it. The same rest, read as the bytes of a
// long (zero-padded), is the code for the made-up text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "http_status.h"

namespace {

using feedsum::fuzzing::check;

// The line end that the text stops before: a bare CR is part of the text.
std::string_view lineEndOf(std::string_view line) {
  if (line.ends_with("\r\n")) return "\r\n";
  if (line.ends_with('\n')) return "\n";
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kLineEnds[] = {"\r\n", "\n", ""};
  const std::string_view lineEnd = kLineEnds[data[0] % 3];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string line = std::string(rest) + std::string(lineEnd);
  const std::string text = feedsum::statusTextFromLine(line);
  // The text is a suffix of the line that stops before the line end.
  check(line.ends_with(text + std::string(lineEndOf(line))));
  check(!text.starts_with(' '));

  // A well-formed line gives back its reason exactly, whatever bytes it holds.
  std::string reason;
  for (const char c : rest) {
    if (c != '\r' && c != '\n' && !(reason.empty() && c == ' ')) reason += c;
  }
  for (const std::string_view start : {"HTTP/1.1 ", "HTTP/1.0 ", "HTTP/1.1   "}) {
    for (const std::string_view end : kLineEnds) {
      check(feedsum::statusTextFromLine(std::string(start) + reason + std::string(end)) == reason);
    }
  }

  long code = 0;
  std::memcpy(&code, rest.data(), std::min(rest.size(), sizeof code));
  const std::string made = feedsum::standardStatusText(code);
  const std::string_view phrase = feedsum::reasonPhrase(code);
  check(made == std::to_string(code) + " " + std::string(phrase));
  check(phrase.empty() || (code >= 100 && code <= 599));
  check(phrase.find_first_of("\r\n") == std::string_view::npos);
  return 0;
}
