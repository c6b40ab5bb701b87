#include "feed_decoder.h"

#include <new>

namespace feedsum {
namespace {

// Made once the records have been given back, so there is memory for it;
// should there be none, the short form fits the string's own small buffer
// in the usual standard libraries.
std::string outOfMemoryDescription(std::size_t events) {
  try {
    return "out of memory after " + std::to_string(events) + (events == 1 ? " event" : " events");
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

}  // namespace

bool FeedDecoder::write(std::string_view piece) {
  if (!reading()) return false;
  // The records are filled inside the HTTP client's callbacks, which nothing
  // may unwind through: running out of memory is an outcome like any other.
  try {
    return walker_.walk(piece, builder_);
  } catch (const std::bad_alloc&) {
    runOutOfMemory();
    return false;
  }
}

void FeedDecoder::end() {
  if (!reading()) return;
  try {
    walker_.end(builder_);
  } catch (const std::bad_alloc&) {
    runOutOfMemory();
  }
}

void FeedDecoder::fail(std::string cause) {
  if (reading()) readFailure_ = std::move(cause);
}

DecodeResult FeedDecoder::takeResult() {
  if (reading()) end();
  if (outOfMemoryAfter_) return DecodeError{outOfMemoryDescription(*outOfMemoryAfter_)};
  if (readFailure_) return DecodeError{std::move(*readFailure_)};
  if (walker_.outcome() == JsonWalker<RecordBuilder>::Outcome::kFailed) return DecodeError{walker_.takeError()};
  if (auto wrongKind = builder_.takeWrongKind()) return DecodeError{std::move(*wrongKind)};
  return builder_.takeEvents();
}

bool FeedDecoder::reading() const {
  return walker_.outcome() == JsonWalker<RecordBuilder>::Outcome::kReading && !readFailure_ && !outOfMemoryAfter_;
}

// What was built is given back at once, so that the rest of the run has
// memory to end with.
void FeedDecoder::runOutOfMemory() {
  outOfMemoryAfter_ = builder_.eventCount();
  builder_.release();
  walker_.release();
}

DecodeResult decodeFeed(std::string_view body) {
  FeedDecoder decoder;
  if (decoder.write(body)) decoder.end();
  return decoder.takeResult();
}

}  // namespace feedsum
