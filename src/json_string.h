// The text of JSON strings: escapes resolved, and every byte that is not part
// of well-formed UTF-8 replaced by U+FFFD, so the result is always UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace feedsum {

// Appends to `out` the text that `raw`, the bytes between the quotes of a
// JSON string, stands for. `raw` must already be known to be well formed:
// every escape complete and valid, no raw control byte. A \u escape of a
// surrogate without its partner gives U+FFFD; a high surrogate followed by an
// escape that is not a low surrogate gives U+FFFD, and the second escape is
// decoded on its own.
void appendJsonText(std::string& out, std::string_view raw);

// Replaces the contents of `out` with the text of `raw` (see appendJsonText).
inline void assignJsonText(std::string& out, std::string_view raw) {
  out.clear();
  appendJsonText(out, raw);
}

}  // namespace feedsum
