// A plain reading of a whole feed held in memory, to check the one-pass
// decoder against: the value is parsed into a tree first, and the records are
// filled from the tree afterwards. Slow and simple on purpose.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed_decoder.h"
#include "json_string.h"

namespace feedsum::reference {

struct Reading {
  bool wellFormed = false;
  std::size_t valueEnd = 0;  // when well formed
  DecodeResult result;       // when well formed
};

namespace detail {

struct Value {
  char kind = 'n';                // '"', '0' (a number), 't', 'f', 'n', '[' or '{'
  std::string text;               // a string's text, a number's literal
  std::vector<Value> items;       // an array's elements, or an object's values
  std::vector<std::string> keys;  // an object's keys, one for each value
};

class Parser {
 public:
  explicit Parser(std::string_view body) : s_(body) {}

  bool top(Value& out) {
    space();
    return value(out, 0);
  }
  std::size_t position() const { return at_; }

 private:
  bool more() const { return at_ < s_.size(); }
  char peek() const { return s_[at_]; }
  bool isDigit() const { return more() && peek() >= '0' && peek() <= '9'; }
  void space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) ++at_;
  }
  bool take(char c) {
    if (!more() || peek() != c) return false;
    ++at_;
    return true;
  }

  bool value(Value& out, int depth) {
    if (!more()) return false;
    out.kind = peek();
    switch (peek()) {
      case '[': return depth < FeedDecoder::kMaxDepth && array(out, depth + 1);
      case '{': return depth < FeedDecoder::kMaxDepth && object(out, depth + 1);
      case '"': return string(out.text);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: out.kind = '0'; return number(out.text);
    }
  }

  bool array(Value& out, int depth) {
    ++at_;
    space();
    if (take(']')) return true;
    do {
      space();
      if (!value(out.items.emplace_back(), depth)) return false;
      space();
    } while (take(','));
    return take(']');
  }

  bool object(Value& out, int depth) {
    ++at_;
    space();
    if (take('}')) return true;
    do {
      space();
      if (!more() || peek() != '"' || !string(out.keys.emplace_back())) return false;
      space();
      if (!take(':')) return false;
      space();
      if (!value(out.items.emplace_back(), depth)) return false;
      space();
    } while (take(','));
    return take('}');
  }

  bool string(std::string& text) {
    const std::size_t begin = ++at_;
    while (more() && peek() != '"') {
      const auto c = static_cast<unsigned char>(peek());
      if (c < 0x20) return false;
      ++at_;
      if (c != '\\') continue;
      if (!more()) return false;
      if (take('u')) {
        for (int i = 0; i < 4; ++i) {
          if (!more() || !std::isxdigit(static_cast<unsigned char>(peek()))) return false;
          ++at_;
        }
      } else if (std::string_view("\"\\/bfnrt").find(peek()) == std::string_view::npos) {
        return false;
      } else {
        ++at_;
      }
    }
    if (!more()) return false;
    assignJsonText(text, s_.substr(begin, at_++ - begin));
    return true;
  }

  bool number(std::string& literal) {
    const std::size_t begin = at_;
    take('-');
    if (!take('0')) {
      if (!isDigit()) return false;
      while (isDigit()) ++at_;
    }
    if (take('.')) {
      if (!isDigit()) return false;
      while (isDigit()) ++at_;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (!take('+')) take('-');
      if (!isDigit()) return false;
      while (isDigit()) ++at_;
    }
    literal = s_.substr(begin, at_ - begin);
    return true;
  }

  bool literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

inline std::string kindOf(const Value& value) {
  switch (value.kind) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    default: return "number";
  }
}

inline std::optional<std::int64_t> int64Of(const std::string& literal) {
  if (literal.find_first_of(".eE") != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(literal.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return number;
}

// Fills `record` from the members of `object`, its text kept by `list`;
// returns the first value of the wrong kind, described, if any.
template <typename Record>
std::optional<std::string> fill(EventList& list, Record& record, const Value& object, const std::string& place) {
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    const std::string& key = object.keys[i];
    const Value& value = object.items[i];
    const auto target = fieldFor(record, key);
    if (!target || value.kind == 'n') continue;
    const std::string at = place + "." + key;
    const auto refuse = [&](const char* type) {
      return "cannot decode " + kindOf(value) + " at " + at + " into " + type;
    };
    std::optional<std::string> error;
    if (auto* text = std::get_if<std::string_view*>(&*target)) {
      if (value.kind != '"') return refuse("string");
      **text = list.copyText(value.text);
    } else if (auto* flag = std::get_if<bool*>(&*target)) {
      if (value.kind != 't' && value.kind != 'f') return refuse("bool");
      **flag = value.kind == 't';
    } else if (auto* number = std::get_if<std::int64_t*>(&*target)) {
      if (value.kind != '0') return refuse("int64");
      const auto parsed = int64Of(value.text);
      if (!parsed) return "cannot decode number " + value.text + " at " + at + " into int64";
      **number = *parsed;
    } else if (auto* repo = std::get_if<Repo*>(&*target)) {
      if (value.kind != '{') return refuse("Repo");
      error = fill(list, **repo, value, at);
    } else if (auto* payload = std::get_if<Payload*>(&*target)) {
      if (value.kind != '{') return refuse("Payload");
      error = fill(list, **payload, value, at);
    }
    if (error) return error;
  }
  return std::nullopt;
}

inline DecodeResult events(const Value& top) {
  if (top.kind == 'n') return EventList{};
  if (top.kind != '[') return DecodeError{"cannot decode " + kindOf(top) + " at the top level into list of Objects"};
  EventList list;
  for (const Value& element : top.items) {
    const std::string place = "[" + std::to_string(list.size()) + "]";
    if (element.kind != 'n' && element.kind != '{') {
      return DecodeError{"cannot decode " + kindOf(element) + " at " + place + " into Objects"};
    }
    Objects& event = list.emplace_back();
    if (element.kind == '{') {
      if (auto error = fill(list, event, element, place)) return DecodeError{std::move(*error)};
    }
  }
  return list;
}

}  // namespace detail

// Reads `body` the plain way.
inline Reading read(std::string_view body) {
  detail::Parser parser(body);
  detail::Value top;
  if (!parser.top(top)) return {};
  return {true, parser.position(), detail::events(top)};
}

}  // namespace feedsum::reference
