// Where the bytes of a response body go as they arrive. The fetch hands the
// body to a sink and knows nothing of what the bytes mean; the sink's owner
// decides, and the sink alone says when it has had enough.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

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

// Passes a body on to `out` while a deadline holds. Once it has passed, the
// next piece is refused and `out` failed with `lateCause`, so whatever `out`
// does with the bytes never runs past the deadline by more than one piece.
class DeadlineSink final : public BodySink {
 public:
  using Clock = std::chrono::steady_clock;

  // `out` must outlive the sink.
  DeadlineSink(BodySink& out, Clock::time_point deadline, std::string lateCause)
      : out_(out), deadline_(deadline), lateCause_(std::move(lateCause)) {}

  bool write(std::string_view bytes) override {
    if (Clock::now() < deadline_) return out_.write(bytes);
    out_.fail(std::move(lateCause_));
    return false;
  }
  void end() override { out_.end(); }
  void fail(std::string cause) override { out_.fail(std::move(cause)); }

 private:
  BodySink& out_;
  const Clock::time_point deadline_;
  std::string lateCause_;
};

}  // namespace feedsum
