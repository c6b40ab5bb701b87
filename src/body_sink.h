// Where the bytes of a response body go as they arrive. The fetch hands the
// body to a sink and knows nothing of what the bytes mean; the sink's owner
// decides, and the sink alone says when it has had enough.
#pragma once

#include <string>
#include <string_view>

namespace feedsum {

// Takes a body in pieces. A sink is settled once write() has returned false,
// or end() or fail() has been called; a settled sink is never called again.
class BodySink {
 public:
  virtual ~BodySink() = default;

  // Takes the next bytes of the body; they are only valid during the call.
  // Returns false once the sink wants no more bytes: the transfer then stops.
  virtual bool write(std::string_view bytes) = 0;

  // The body ended cleanly after the bytes written so far.
  virtual void end() = 0;

  // Reading the body failed; `cause` says why, in words for a person.
  virtual void fail(std::string cause) = 0;
};

}  // namespace feedsum
