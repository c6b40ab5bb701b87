/*
 * Turns a response's status into the text that is reported, and picks single values out of raw
 * header lines. An HTTP/1.x status line supplies its own text, cut out of the line as sent; for
 * other lines the text is built from the numeric code and a fixed table. The functions keep no
 * state between calls. Header values come back as views into the caller's line, so they must be
 * copied if they are to outlive it.
 */
#include "http_status.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ascii.h"

namespace feedsum {
namespace {

// The reason phrases of the IANA status code registry.
constexpr std::array<std::pair<long, std::string_view>, 62> kReasonPhrases = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

}  // namespace

// A linear search, so the table's order does not matter to it, though a new entry needs the
// array's stated size raised. The view points at a string literal and stays valid for the whole
// run.
std::string_view reasonPhrase(long code) {
  const auto* found = std::find_if(kReasonPhrases.begin(), kReasonPhrases.end(),
                                   [code](const auto& entry) { return entry.first == code; });
  return found == kReasonPhrases.end() ? std::string_view{} : found->second;
}

// The blank is added even when the table has no phrase, so 299 gives "299 " with the blank at its
// end.
std::string standardStatusText(long code) { return std::to_string(code) + " " + std::string(reasonPhrase(code)); }

std::string statusTextFromLine(std::string_view statusLine) {
  // The two-byte line end is tried first; testing for "\n" first would leave the "\r" in the text.
  if (statusLine.size() >= 2 && statusLine.substr(statusLine.size() - 2) == "\r\n") {
    statusLine.remove_suffix(2);
  } else if (!statusLine.empty() && statusLine.back() == '\n') {
    statusLine.remove_suffix(1);
  }
  // The first blank ends the protocol version: "HTTP/1.1 404 Not Found" gives "404 Not Found". A
  // line without a blank gives an empty text.
  const std::size_t blank = statusLine.find(' ');
  if (blank == std::string_view::npos) return "";
  statusLine.remove_prefix(blank + 1);
  while (!statusLine.empty() && statusLine.front() == ' ') statusLine.remove_prefix(1);
  return std::string(statusLine);
}

std::string statusText(std::string_view statusLine, long code) {
  // A line shorter than seven bytes, even an empty one, is compared as it is and falls to the
  // standard text.
  const bool hasReasonPhrase = statusLine.substr(0, 7) == "HTTP/1.";
  return hasReasonPhrase ? statusTextFromLine(statusLine) : standardStatusText(code);
}

std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  // The length test must come first, as it keeps the index inside the line. The colon has to
  // follow the name directly, so "Location : x" is no match, while "Location:" matches with an
  // empty value.
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  if (!equalsIgnoringAsciiCase(line.substr(0, name.size()), name)) return std::nullopt;
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  return trimBlanks(value);
}

}  // namespace feedsum
