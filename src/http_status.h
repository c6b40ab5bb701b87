// The status text of a response, as the command reports it.
#pragma once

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

}  // namespace feedsum
