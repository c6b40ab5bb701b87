#include "feed.h"

#include <array>
#include <optional>

#include "ascii.h"
#include "byte_scan.h"
#include "json_validator.h"

namespace feedsum {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

unsigned readHex4(const char* p) {
  return static_cast<unsigned>(hexValue(p[0]) << 12 | hexValue(p[1]) << 8 | hexValue(p[2]) << 4 | hexValue(p[3]));
}

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool inRange(char c, unsigned low, unsigned high) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence at p, or 0 when the byte at p
// does not begin one. The caller's string ends in an ASCII quote, which stops
// every look-ahead before the end of the input.
int utf8SequenceLength(const char* p) {
  const auto lead = static_cast<unsigned char>(p[0]);
  if (lead >= 0xC2 && lead <= 0xDF) return inRange(p[1], 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(p[1], low, high) && inRange(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(p[1], low, high) && inRange(p[2], 0x80, 0xBF) && inRange(p[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

char simpleEscape(char c) {
  switch (c) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;  // '"', '\\' and '/' stand for themselves
  }
}

bool isHighSurrogate(unsigned cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool isLowSurrogate(unsigned cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// True when `key` equals `name` (lower-case ASCII letters and low lines)
// under simple case folding. Besides the ASCII capitals, two characters fold
// onto ASCII letters: U+017F LATIN SMALL LETTER LONG S onto s and U+212A
// KELVIN SIGN onto k.
bool foldEquals(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (const char want : name) {
    if (i == key.size()) return false;
    const char c = key[i];
    if (asciiLower(c) == want) {
      ++i;
    } else if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == key.size();
}

// The index of the field that `key` fills, or names.size() for none: a field
// whose name matches byte for byte wins; failing that, the first that matches
// under case folding.
template <std::size_t N>
std::size_t matchField(std::string_view key, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (key == names[i]) return i;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (foldEquals(key, names[i])) return i;
  }
  return N;
}

constexpr std::array<std::string_view, 6> kEventKeys = {"id", "type", "repo", "payload", "public", "created_at"};
constexpr std::array<std::string_view, 3> kRepoKeys = {"id", "name", "url"};
constexpr std::array<std::string_view, 6> kPayloadKeys = {"ref",    "ref_type",    "full_ref",
                                                          "master_branch", "description", "pusher_type"};

const char* kindName(char first) {
  switch (first) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    default: return "number";
  }
}

// Reads an integer literal of the signed 64-bit range: an optional minus
// sign and decimal digits, nothing else.
std::optional<std::int64_t> parseInt64(std::string_view literal) {
  const bool negative = !literal.empty() && literal.front() == '-';
  if (negative) literal.remove_prefix(1);
  if (literal.empty()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (const char c : literal) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

// Where a value stands, for failure descriptions: the element index and the
// keys (their raw text between the quotes) that lead to it.
struct Place {
  std::size_t index = 0;
  bool inArray = false;
  std::string_view key;
  std::string_view subKey;
};

// Fills records from a value that the validator has found well-formed, so
// the structure need not be checked again: only the kinds of values are.
class Filler {
 public:
  explicit Filler(std::string_view value, const std::vector<ContainerSpan>* spans = nullptr)
      : begin_(value.data()), p_(value.data()), end_(value.data() + value.size()), spans_(spans) {}

  DecodeResult run(std::size_t expectedEvents) {
    std::vector<Objects> events;
    skipSpace();
    if (*p_ == '[') {
      events.reserve(expectedEvents);
      fillEvents(events);
    } else if (*p_ != 'n') {
      refuse(Place{}, "list of Objects");
    }
    if (error_) return DecodeError{std::move(*error_)};
    return events;
  }

 private:
  void skipSpace() { p_ = scan::skipSpace(p_, end_); }

  // Moves past the ':' after a key, or the ',' or closing bracket after a
  // member or element, and any white space around it.
  void skipSeparator() {
    skipSpace();
    ++p_;
    skipSpace();
  }

  // Reads the separator after a member or element; true when another follows.
  bool nextMember() {
    skipSpace();
    if (*p_++ != ',') return false;
    skipSpace();
    return true;
  }

  // Opens an object or array at p_; false when it is empty (and now passed).
  bool openContainer() {
    ++p_;
    skipSpace();
    if (*p_ == '}' || *p_ == ']') {
      ++p_;
      return false;
    }
    return true;
  }

  void fillEvents(std::vector<Objects>& events) {
    if (!openContainer()) return;
    std::size_t index = 0;
    do {
      const Place place{index++, true, {}, {}};
      if (*p_ == '{') {
        fillEvent(events.emplace_back(), place);
      } else if (*p_ == 'n') {
        events.emplace_back();
        p_ += 4;
      } else {
        refuse(place, "Objects");
      }
    } while (nextMember());
  }

  // Walks the members of the object at p_: each key goes into `key` (the
  // failure place) and the index of the field it matches in `names` to
  // `fill`; members that match no field are passed over.
  template <std::size_t N, typename Fill>
  void forEachMember(const std::array<std::string_view, N>& names, std::string_view& key, Fill fill) {
    if (!openContainer()) return;
    do {
      key = readKey();
      skipSeparator();
      const std::size_t field = matchField(keyText_, names);
      if (field < N) {
        fill(field);
      } else {
        skipValue();
      }
    } while (nextMember());
  }

  void fillEvent(Objects& event, Place place) {
    forEachMember(kEventKeys, place.key, [&](std::size_t field) {
      switch (field) {
        case 0: return fillString(event.UserId, place);
        case 1: return fillString(event.Type, place);
        case 2: return fillRepo(event.Repo, place);
        case 3: return fillPayload(event.Payload, place);
        case 4: return fillBool(event.Public, place);
        default: return fillString(event.CreatedAt, place);
      }
    });
  }

  void fillRepo(Repo& repo, Place place) {
    if (*p_ != '{') return fillNothing(place, "Repo");
    forEachMember(kRepoKeys, place.subKey, [&](std::size_t field) {
      if (field == 0) return fillInt64(repo.Id, place);
      fillString(field == 1 ? repo.Name : repo.Url, place);
    });
  }

  void fillPayload(Payload& payload, Place place) {
    if (*p_ != '{') return fillNothing(place, "Payload");
    std::string* const fields[] = {&payload.Ref,          &payload.RefType, &payload.FullRef,
                                   &payload.MasterBranch, &payload.Desc,    &payload.PusherType};
    forEachMember(kPayloadKeys, place.subKey, [&](std::size_t field) { fillString(*fields[field], place); });
  }

  void fillString(std::string& field, const Place& place) {
    if (*p_ == '"') return decodeString(field);
    fillNothing(place, "string");
  }

  void fillBool(bool& field, const Place& place) {
    if (*p_ == 't' || *p_ == 'f') {
      field = *p_ == 't';
      p_ += field ? 4 : 5;
      return;
    }
    fillNothing(place, "bool");
  }

  void fillInt64(std::int64_t& field, const Place& place) {
    if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return fillNothing(place, "int64");
    const char* const start = p_;
    skipScalar();
    const std::string_view literal(start, static_cast<std::size_t>(p_ - start));
    if (const auto number = parseInt64(literal)) {
      field = *number;
    } else if (!error_) {
      error_ = "cannot decode number " + std::string(literal) + " at " + describe(place) + " into int64";
    }
  }

  // A value that fills nothing: null, which leaves the field as it was, or a
  // value of a kind the field cannot take, which is refused.
  void fillNothing(const Place& place, const char* type) {
    if (*p_ == 'n') {
      p_ += 4;
      return;
    }
    refuse(place, type);
  }

  // Records the first value of the wrong kind and passes over it.
  void refuse(const Place& place, const char* type) {
    if (!error_) {
      error_ = std::string("cannot decode ") + kindName(*p_) + " at " + describe(place) + " into " + type;
    }
    skipValue();
  }

  std::string describe(const Place& place) {
    if (!place.inArray) return "the top level";
    std::string text(1, '[');
    text += std::to_string(place.index);
    text += ']';
    for (const std::string_view raw : {place.key, place.subKey}) {
      if (raw.data() == nullptr) break;
      Filler reader(std::string_view(raw.data() - 1, raw.size() + 2));
      std::string key;
      reader.decodeString(key);
      text += "." + key;
    }
    return text;
  }

  // Reads the key at p_ and leaves its decoded text in keyText_; returns the
  // key's raw text between the quotes.
  std::string_view readKey() {
    const char* const start = p_ + 1;
    const char* const close = scan::find<scan::Stop::kQuoteOrEscape>(start, end_);
    if (*close == '"') {
      keyText_ = std::string_view(start, static_cast<std::size_t>(close - start));
      p_ = close + 1;
    } else {
      decodeString(keyBuffer_);
      keyText_ = keyBuffer_;
    }
    return std::string_view(start, static_cast<std::size_t>(p_ - 1 - start));
  }

  // Decodes the string at p_ into `out`, replacing what it held.
  void decodeString(std::string& out) {
    const char* run = ++p_;
    const char* stop = scan::find<scan::Stop::kStringDecode>(run, end_);
    out.assign(run, stop);
    for (p_ = stop; *p_ != '"'; p_ = stop) {
      if (*p_ == '\\') {
        decodeEscape(out);
      } else {
        decodeNonAscii(out);
      }
      run = p_;
      stop = scan::find<scan::Stop::kStringDecode>(run, end_);
      out.append(run, stop);
    }
    ++p_;
  }

  // Copies a run of well-formed multi-byte UTF-8 at p_, or replaces the one
  // byte that begins no such sequence.
  void decodeNonAscii(std::string& out) {
    const char* const start = p_;
    while (static_cast<unsigned char>(*p_) >= 0x80) {
      const int length = utf8SequenceLength(p_);
      if (length == 0) break;
      p_ += length;
    }
    out.append(start, p_);
    if (p_ == start) {
      out += kReplacement;
      ++p_;
    }
  }

  void decodeEscape(std::string& out) {
    if (p_[1] != 'u') {
      out += simpleEscape(p_[1]);
      p_ += 2;
      return;
    }
    unsigned cp = readHex4(p_ + 2);
    p_ += 6;
    if (isHighSurrogate(cp) && p_[0] == '\\' && p_[1] == 'u' && isLowSurrogate(readHex4(p_ + 2))) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (readHex4(p_ + 2) - 0xDC00);
      p_ += 6;
    } else if (isHighSurrogate(cp) || isLowSurrogate(cp)) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }

  void skipValue() {
    switch (*p_) {
      case '"': return skipString();
      case '{':
      case '[': return skipContainer();
      default: return skipScalar();
    }
  }

  void skipString() {
    ++p_;
    for (;;) {
      p_ = scan::find<scan::Stop::kQuoteOrEscape>(p_, end_);
      if (*p_ == '"') break;
      p_ += 2;
    }
    ++p_;
  }

  // Jumps over the container at p_ when the layout lists it; false when it
  // does not.
  bool jumpOverListedContainer() {
    if (spans_ == nullptr) return false;
    const auto offset = static_cast<std::size_t>(p_ - begin_);
    while (nextSpan_ < spans_->size() && (*spans_)[nextSpan_].begin < offset) ++nextSpan_;
    if (nextSpan_ == spans_->size() || (*spans_)[nextSpan_].begin != offset) return false;
    p_ = begin_ + (*spans_)[nextSpan_].end;
    return true;
  }

  void skipContainer() {
    if (jumpOverListedContainer()) return;
    int depth = 0;
    do {
      p_ = scan::find<scan::Stop::kBracketOrQuote>(p_, end_);
      if (*p_ == '"') {
        skipString();
        continue;
      }
      const char bracket = *p_++;
      depth += bracket == '[' || bracket == '{' ? 1 : -1;
    } while (depth > 0);
  }

  // Passes over a number or a literal.
  void skipScalar() {
    while (p_ < end_ && *p_ != ',' && *p_ != ']' && *p_ != '}' && !scan::detail::isSpace(static_cast<unsigned char>(*p_))) {
      ++p_;
    }
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  const std::vector<ContainerSpan>* const spans_;
  std::size_t nextSpan_ = 0;
  std::string_view keyText_;
  std::string keyBuffer_;
  std::optional<std::string> error_;
};

}  // namespace

DecodeResult decodeEvents(std::string_view value, const ValueLayout& layout) {
  return Filler(value, &layout.largeContainers).run(layout.topLevelElements);
}

DecodeResult decodeFeed(std::string_view body) {
  JsonValidator validator;
  validator.feed(body);
  if (validator.finish() == ScanVerdict::kFailed) return DecodeError{validator.error()};
  return decodeEvents(body.substr(0, validator.valueEnd()), validator.layout());
}

}  // namespace feedsum
