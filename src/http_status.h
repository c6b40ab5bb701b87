// The status text of a response, as the command reports it, and the
// reading of the response's header lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace feedsum {

// The status text of an HTTP/1.x status line: what follows the protocol
// version, leading blanks dropped, exactly as sent but for the line end.
std::string statusTextFromLine(std::string_view statusLine);

// The status text for a response that carries no reason phrase (HTTP/2):
// the code, a blank, and the standard reason phrase, which is empty for a
// code that has none.
std::string standardStatusText(long code);

// The standard reason phrase for `code`, or "" when it has none.
std::string_view reasonPhrase(long code);

// The status text of a response with status `code` whose status line is
// `statusLine`: under HTTP/1.x taken from the line (statusTextFromLine), under
// HTTP/2, which carries no reason phrase, the standard one
// (standardStatusText).
std::string statusText(std::string_view statusLine, long code);

// The value of the header line `line` (as libcurl hands it over, line end
// included) when the header's name is `name` in any letter case: without
// the line end and the blanks around it, and a view into `line`. nullopt
// for a header of another name or a line that is no header.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name);

}  // namespace feedsum
