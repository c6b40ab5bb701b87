#include "simdjson_feed_decoder.h"

#include <string>
#include <string_view>
#include <vector>

#include "baseline_fields.h"

namespace feedsum {
namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::value;

// The decoder uses simdjson's exceptions: the code reads straight through,
// and the cost is paid only when a feed fails.
template <typename Result>
void require(Result&& result) {
  if (result.error() != simdjson::SUCCESS) throw simdjson::simdjson_error(result.error());
}

// True, with the null consumed, when `v` is null, which fills nothing.
bool takeNull(value& v) {
  const json_type type = v.type();
  if (type != json_type::null) return false;
  const bool isNull = v.is_null();
  if (!isNull) throw simdjson::simdjson_error(simdjson::INCORRECT_TYPE);
  return true;
}

// The text is copied into the list: On-Demand's view of it lives only until
// the next string is read.
void readString(value v, std::string_view& field, EventList& events) {
  if (takeNull(v)) return;
  const std::string_view text = v.get_string();
  field = events.copyText(text);
}

void readBool(value v, bool& field) {
  if (takeNull(v)) return;
  field = v.get_bool();
}

void readInt64(value v, std::int64_t& field) {
  if (takeNull(v)) return;
  field = v.get_int64();
}

}  // namespace

DecodeResult SimdjsonFeedDecoder::decode(const simdjson::padded_string& body) {
  try {
    simdjson::ondemand::document document = parser_.iterate(body);
    EventList events;
    const json_type type = document.type();
    if (type == json_type::null) {
      require(document.is_null());
    } else {
      fillEvents(document.get_array(), events);
    }
    // A location left to point at means bytes beyond the value.
    if (document.current_location().error() == simdjson::SUCCESS) return DecodeError{"trailing content"};
    return events;
  } catch (const simdjson::simdjson_error& error) {
    return DecodeError{error.what()};
  }
}

void SimdjsonFeedDecoder::fillEvents(simdjson::ondemand::array elements, EventList& events) {
  for (value element : elements) {
    Objects& event = events.emplace_back();
    if (!takeNull(element)) fillEvent(element.get_object(), event, events);
  }
}

void SimdjsonFeedDecoder::fillEvent(simdjson::ondemand::object event, Objects& out, EventList& events) {
  using baseline::EventField;
  for (simdjson::ondemand::field field : event) {
    const std::string_view key = field.unescaped_key();
    switch (baseline::eventField(key)) {
      case EventField::kUserId: readString(field.value(), out.UserId, events); break;
      case EventField::kType: readString(field.value(), out.Type, events); break;
      case EventField::kRepo: fillRepo(field.value(), out.Repo, events); break;
      case EventField::kPayload: fillPayload(field.value(), out.Payload, events); break;
      case EventField::kPublic: readBool(field.value(), out.Public); break;
      case EventField::kCreatedAt: readString(field.value(), out.CreatedAt, events); break;
      case EventField::kOther: passOver(field.value()); break;
    }
  }
}

void SimdjsonFeedDecoder::fillRepo(value repo, Repo& out, EventList& events) {
  using baseline::RepoField;
  if (takeNull(repo)) return;
  for (simdjson::ondemand::field field : repo.get_object()) {
    const std::string_view key = field.unescaped_key();
    switch (baseline::repoField(key)) {
      case RepoField::kId: readInt64(field.value(), out.Id); break;
      case RepoField::kName: readString(field.value(), out.Name, events); break;
      case RepoField::kUrl: readString(field.value(), out.Url, events); break;
      case RepoField::kOther: passOver(field.value()); break;
    }
  }
}

void SimdjsonFeedDecoder::fillPayload(value payload, Payload& out, EventList& events) {
  if (takeNull(payload)) return;
  for (simdjson::ondemand::field field : payload.get_object()) {
    const std::string_view key = field.unescaped_key();
    if (std::string_view* const target = baseline::payloadField(out, key)) {
      readString(field.value(), *target, events);
    } else {
      passOver(field.value());
    }
  }
}

// Leaves a value the records do not need. On-Demand skips it by itself when
// iteration moves on; validating means reading every scalar in it.
void SimdjsonFeedDecoder::passOver(value v) {
  const json_type type = v.type();
  switch (type) {
    case json_type::object:
      for (simdjson::ondemand::field field : v.get_object()) {
        require(field.unescaped_key());
        passOver(field.value());
      }
      break;
    case json_type::array:
      for (value element : v.get_array()) passOver(element);
      break;
    case json_type::string: require(v.get_string()); break;
    case json_type::number: require(v.get_number()); break;
    case json_type::boolean: require(v.get_bool()); break;
    case json_type::null: takeNull(v); break;
  }
}

}  // namespace feedsum
