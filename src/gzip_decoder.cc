#include "gzip_decoder.h"

#include <isa-l/igzip_lib.h>

#include <new>

namespace feedsum {
namespace {

// Output is handed on in slices this large: small enough to stay in the
// processor's cache between the inflater and the next sink, large enough
// that the calls cost nothing.
constexpr std::uint32_t kSliceBytes = 128 * 1024;

// Short enough for the string's own small buffer in the usual standard
// libraries, so failing the next sink with it needs no memory.
constexpr const char* kOutOfMemory = "out of memory";

// Every gzip member begins with these two bytes.
constexpr std::uint8_t kMagic[] = {0x1f, 0x8b};

// The words for each way a gzip stream can be corrupt.
const char* corruptionReason(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid block type";
    case ISAL_INVALID_SYMBOL: return "invalid code";
    case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER: return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
    default: return "invalid data";
  }
}

}  // namespace

struct GzipDecoder::Inflater {
  Inflater() { start(); }

  void start() {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP;
  }

  inflate_state state{};
  char slice[kSliceBytes];
};

GzipDecoder::GzipDecoder(BodySink& out) : out_(out), inflater_(std::make_unique<Inflater>()) {}

GzipDecoder::~GzipDecoder() = default;

bool GzipDecoder::write(std::string_view compressed) {
  // Called from inside the HTTP client's callbacks, which nothing may unwind
  // through: the only allocation here describes corrupt data.
  try {
    return inflate(compressed);
  } catch (const std::bad_alloc&) {
    return runOutOfMemory();
  }
}

bool GzipDecoder::inflate(std::string_view compressed) {
  if (compressed.empty()) return true;
  started_ = true;
  inflate_state& state = inflater_->state;
  state.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(compressed.data()));
  state.avail_in = static_cast<std::uint32_t>(compressed.size());
  if (!magicMatches(state.next_in, state.avail_in)) return corrupt("incorrect header check");
  for (;;) {
    if (memberEnded_) {
      if (state.avail_in == 0) return true;
      // The next member follows in the same input.
      std::uint8_t* const next = state.next_in;
      const std::uint32_t available = state.avail_in;
      inflater_->start();
      state.next_in = next;
      state.avail_in = available;
      memberEnded_ = false;
      magicSeen_ = 0;
      if (!magicMatches(next, available)) return corrupt("incorrect header check");
    }
    state.next_out = reinterpret_cast<std::uint8_t*>(inflater_->slice);
    state.avail_out = kSliceBytes;
    const int code = isal_inflate(&state);
    // What was inflated before a fault goes on first: the same bytes arriving
    // in smaller pieces would have reached the next sink before the fault
    // did, and a sink that has all it wants never sees the fault at all.
    const std::size_t produced = kSliceBytes - state.avail_out;
    if (produced > 0 && !out_.write(std::string_view(inflater_->slice, produced))) return false;
    if (code < 0) return corrupt(corruptionReason(code));
    memberEnded_ = state.block_state == ISAL_BLOCK_FINISH;
    // A slice that was not filled means the input is used up (or the member
    // ended, which the top of the loop handles).
    if (!memberEnded_ && state.avail_out > 0 && state.avail_in == 0) return true;
  }
}

// The inflater waits for a whole header before it judges one; what follows a
// member is known not to be gzip as soon as its first bytes are not.
bool GzipDecoder::magicMatches(const std::uint8_t* input, std::size_t size) {
  for (std::size_t i = 0; magicSeen_ < sizeof kMagic && i < size; ++i, ++magicSeen_) {
    if (input[i] != kMagic[magicSeen_]) return false;
  }
  return true;
}

void GzipDecoder::end() {
  if (!started_ || memberEnded_) return out_.end();
  try {
    corrupt("unexpected EOF");
  } catch (const std::bad_alloc&) {
    runOutOfMemory();
  }
}

void GzipDecoder::fail(std::string cause) { out_.fail(std::move(cause)); }

bool GzipDecoder::corrupt(const char* reason) {
  out_.fail(std::string("corrupt gzip body: ") + reason);
  return false;
}

bool GzipDecoder::runOutOfMemory() {
  out_.fail(kOutOfMemory);
  return false;
}

}  // namespace feedsum
