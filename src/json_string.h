// The text of JSON strings: escapes resolved, and every byte that is not part
// of well-formed UTF-8 replaced by U+FFFD, so the result is always UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "text_arena.h"

namespace feedsum {

// Appends to `out` the text that `raw`, the bytes between the quotes of a
// JSON string, stands for. `raw` must already be known to be well formed:
// every escape complete and valid, no raw control byte. A \u escape of a
// surrogate without its partner gives U+FFFD; a high surrogate followed by an
// escape that is not a low surrogate gives U+FFFD, and the second escape is
// decoded on its own.
void appendJsonText(std::string& out, std::string_view raw);

// The same, appended to the open text of `out`, written straight into the
// arena. Throws std::bad_alloc when the arena cannot grow.
void appendJsonText(TextArena& out, std::string_view raw);

// The text of `raw` (see appendJsonText) as a text of `texts`, which must
// have no open text. Throws std::bad_alloc when the arena cannot grow.
inline std::string_view storeJsonText(TextArena& texts, std::string_view raw) {
  // Most strings hold no escape and no byte to repair: their text is `raw`
  // itself, and room for exactly that many bytes is all they take.
  texts.reserve(raw.size());
  appendJsonText(texts, raw);
  return texts.close();
}

// Replaces the contents of `out` with the text of `raw` (see appendJsonText).
inline void assignJsonText(std::string& out, std::string_view raw) {
  out.clear();
  appendJsonText(out, raw);
}

}  // namespace feedsum
