// Inflates a gzip-encoded body as it arrives and hands the plain bytes on to
// the next sink, a slice at a time, so a small body that inflates to a huge
// one is never held whole and can be stopped part-way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "body_sink.h"

namespace feedsum {

// A sink that takes gzip data and writes what it inflates to `out`. Several
// members in a row are one body, as gzip readers commonly allow. Data that
// is not gzip, a wrong checksum or length, and a body that stops inside a
// member fail `out` with "corrupt gzip body: " and the reason, but only once
// every byte inflated before the fault has been written to `out`: an `out`
// that wants no more by then never sees the fault, however the data was
// split. Running out of memory fails `out` with "out of memory". Nothing is
// thrown.
class GzipDecoder final : public BodySink {
 public:
  // `out` must outlive the decoder.
  explicit GzipDecoder(BodySink& out);
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder() override;

  // Inflates `compressed` and writes the output to `out`. Returns false once
  // `out` wants no more, or the data turned out to be corrupt (`out` has then
  // been failed).
  bool write(std::string_view compressed) override;

  // Ends `out`, or fails it when the body stopped inside a member.
  void end() override;

  // Fails `out` with `cause`.
  void fail(std::string cause) override;

 private:
  struct Inflater;

  bool inflate(std::string_view compressed);
  bool corrupt(const char* reason);
  bool runOutOfMemory();
  bool magicMatches(const std::uint8_t* input, std::size_t size);

  BodySink& out_;
  std::unique_ptr<Inflater> inflater_;
  bool started_ = false;       // some compressed bytes have arrived
  bool memberEnded_ = false;   // the last member so far is complete
  std::size_t magicSeen_ = 0;  // leading bytes of the current member found right
};

}  // namespace feedsum
