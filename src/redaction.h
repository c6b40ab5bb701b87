// No secret in any message: where a URL or a proxy value is quoted, the
// password of its user information is shown as "***". Each kind of text has
// its own rule for where its user information stands, named below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace feedsum {

// Where the authority of a URL or Location starts, read as loosely as any
// URL parser might read it: after leading control bytes and blanks, then
// either "scheme:" (libcurl lets a scheme begin with a digit) and any run of
// '/' and '\' (none included: "https:u:p@host"), or, without a scheme, a
// run of at least two of them; npos when the text has no authority.
std::size_t urlAuthorityStart(std::string_view url);

// Where the authority of a proxy variable's value starts: after
// "scheme://" (a letter, then letters, digits, '+', '-' or '.'), leading
// blanks aside; at 0 when the value has no such scheme. A value without one
// is an http proxy's address, so "user:pass@proxy:3128" is all authority,
// and so is "http:/user:pass@proxy", which libcurl would read as the user
// "http" with the password "/user:pass".
std::size_t proxyValueAuthorityStart(std::string_view value);

// `url` as a message may quote it: as given, but with the password of its
// user information replaced by "***" ("https://alice:***@example.com/x").
// The authority starts where urlAuthorityStart says and ends at the first
// '/', '?' or '#' after it; the user information is what comes before its
// last '@', and the password what follows the first ':' there. Text without
// an authority, or without a password in it, is returned as it is.
std::string redactedUrl(std::string_view url);

// A proxy variable's value as a message may quote it: as written, but with
// any password replaced by "***". Everything from proxyValueAuthorityStart
// up to the value's last '@' counts as user information, so that a password
// holding '/', '?', '#' or '@' (which makes the value malformed) is hidden
// whole too; the price is that a proxy URL with an '@' in its path would be
// shown mangled.
std::string redactedProxyValue(std::string_view value);

}  // namespace feedsum
