#include "simdjson_normal_feed_decoder.h"

#include <string_view>

namespace feedsum {
namespace {

using simdjson::ondemand::object;
using simdjson::ondemand::raw_json_string;
using simdjson::ondemand::value;

// Written with simdjson's exceptions, its default and the form its
// documentation teaches: the code reads straight through, and the cost is
// paid only when a feed fails.
class RecordFiller {
 public:
  explicit RecordFiller(EventList& events) : events_(events) {}

  void fillEvents(simdjson::ondemand::array array) {
    for (object event : array) fillEvent(event, events_.emplace_back());
  }

 private:
  // Keys are compared as they stand in the input, without unescaping them:
  // simdjson's fast path for known keys.
  void fillEvent(object event, Objects& out) {
    for (simdjson::ondemand::field member : event) {
      const raw_json_string key = member.key();
      value& v = member.value();
      if (key == "id") {
        fillText(v, out.UserId);
      } else if (key == "type") {
        fillText(v, out.Type);
      } else if (key == "repo") {
        fillRepo(v, out.Repo);
      } else if (key == "payload") {
        fillPayload(v, out.Payload);
      } else if (key == "public") {
        if (!isNull(v)) out.Public = v.get_bool();
      } else if (key == "created_at") {
        fillText(v, out.CreatedAt);
      }
    }
  }

  void fillRepo(value& repo, Repo& out) {
    if (isNull(repo)) return;
    for (simdjson::ondemand::field member : repo.get_object()) {
      const raw_json_string key = member.key();
      value& v = member.value();
      if (key == "id") {
        if (!isNull(v)) out.Id = v.get_int64();
      } else if (key == "name") {
        fillText(v, out.Name);
      } else if (key == "url") {
        fillText(v, out.Url);
      }
    }
  }

  void fillPayload(value& payload, Payload& out) {
    if (isNull(payload)) return;
    for (simdjson::ondemand::field member : payload.get_object()) {
      const raw_json_string key = member.key();
      value& v = member.value();
      if (key == "ref") {
        fillText(v, out.Ref);
      } else if (key == "ref_type") {
        fillText(v, out.RefType);
      } else if (key == "full_ref") {
        fillText(v, out.FullRef);
      } else if (key == "master_branch") {
        fillText(v, out.MasterBranch);
      } else if (key == "description") {
        fillText(v, out.Desc);
      } else if (key == "pusher_type") {
        fillText(v, out.PusherType);
      }
    }
  }

  // The text points into the parser's buffer, which the next document
  // reuses: the list keeps a copy.
  void fillText(value& v, std::string_view& field) {
    if (isNull(v)) return;
    const std::string_view text = v.get_string();
    field = events_.copyText(text);
  }

  static bool isNull(value& v) {
    const bool null = v.is_null();
    return null;
  }

  EventList& events_;
};

}  // namespace

DecodeResult SimdjsonNormalFeedDecoder::decode(const simdjson::padded_string& body) {
  try {
    EventList events;
    simdjson::ondemand::document document = parser_.iterate(body);
    RecordFiller(events).fillEvents(document.get_array());
    return events;
  } catch (const simdjson::simdjson_error& error) {
    return DecodeError{error.what()};
  }
}

}  // namespace feedsum
