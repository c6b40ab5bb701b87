/*
 * Compresses text with ISA-L, feeds it to GzipDecoder in chosen pieces and checks what reaches the
 * sink behind it. RecordingSink keeps the bytes and the outcome, and reports a failure if it is
 * called again once it has stopped, ended or failed. The inflate helpers stop at the first write
 * that returns false and call end() otherwise, so a sink's refusal and a decoding fault take the
 * same way out. The tests vary where the input is cut, because the result must not depend on it.
 */
#include "gzip_decoder.h"

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>

#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.h"

namespace feedsum {
namespace {

// Compresses `data` into one gzip member.
std::string gzip(const std::string& data) {
  // Half as much again plus 1024 bytes leaves room for the header, the trailer and data that does
  // not shrink, since isal_deflate is called just once. Empty data still gets 1024 bytes.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  isal_zstream stream;
  // Sets every option to its default, so the options below have to be set after it.
  isal_deflate_init(&stream);
  stream.gzip_flag = IGZIP_GZIP;
  stream.end_of_stream = 1;
  stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<std::uint32_t>(data.size());
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = static_cast<std::uint32_t>(out.size());
  EXPECT_EQ(isal_deflate(&stream), COMP_OK);
  // COMP_OK is also returned when the output is full. The end state shows that the last block and
  // the trailer were written.
  EXPECT_EQ(stream.internal_state.state, ZSTATE_END);
  out.resize(stream.total_out);
  return out;
}

// Records what reaches it; stops wanting bytes once it holds `wanted`.
class RecordingSink final : public BodySink {
 public:
  // With the default of SIZE_MAX the sink never has enough and takes the whole body.
  explicit RecordingSink(std::size_t wanted = SIZE_MAX) : wanted_(wanted) {}
  bool write(std::string_view bytes) override {
    EXPECT_FALSE(settled()) << "written to after it settled";
    // The whole piece is kept even when it goes beyond `wanted_`, so the size at the stop may
    // exceed it. A sink that wants 1000 bytes and gets 4096 at once holds 4096 and returns false.
    bytes_.append(bytes);
    stopped_ = bytes_.size() >= wanted_;
    return !stopped_;
  }
  void end() override {
    EXPECT_FALSE(settled());
    ended_ = true;
  }
  void fail(std::string cause) override {
    EXPECT_FALSE(settled());
    failure_ = std::move(cause);
  }

  // Each callback checks this before it changes any state, so a second outcome, or bytes after the
  // first one, shows up as a test failure.
  bool settled() const { return stopped_ || ended_ || failure_; }
  const std::string& bytes() const { return bytes_; }
  bool ended() const { return ended_; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::size_t wanted_;
  std::string bytes_;
  bool stopped_ = false;
  bool ended_ = false;
  // Stays empty unless fail() is called, which keeps "no failure" apart from a failure with an
  // empty cause.
  std::optional<std::string> failure_;
};

// Compresses `data` into the start of a gzip member: its blocks end on a
// byte boundary (a sync flush), and neither a last block nor a trailer
// follows.
std::string gzipUnfinished(const std::string& data) {
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.gzip_flag = IGZIP_GZIP;
  // end_of_stream keeps its default of 0, so no block is marked as the last. The flush pads to a
  // whole byte, which lets a test append a byte that is read as the start of the next block.
  stream.flush = SYNC_FLUSH;
  stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<std::uint32_t>(data.size());
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = static_cast<std::uint32_t>(out.size());
  EXPECT_EQ(isal_deflate(&stream), COMP_OK);
  EXPECT_EQ(stream.avail_in, 0u);
  out.resize(stream.total_out);
  return out;
}

// Feeds `compressed` cut at each of `cuts` (ascending offsets), then ends
// the body unless the sink stopped.
void inflateCutAt(const std::string& compressed, const std::vector<std::size_t>& cuts, RecordingSink& sink) {
  GzipDecoder decoder(sink);
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    // Cuts must ascend, or `cut - at` would wrap around. After a false the sink has settled, so
    // calling end() as well would count as a second outcome.
    if (!decoder.write(std::string_view(compressed).substr(at, cut - at))) return;
    at = cut;
  }
  // The rest after the last cut. Without cuts this is the whole body, and for an empty body it is
  // an empty write followed by end().
  if (!decoder.write(std::string_view(compressed).substr(at))) return;
  decoder.end();
}

// Feeds `compressed` in pieces of `piece` bytes (all at once when 0), then
// ends the body unless the sink stopped.
void inflateInPieces(const std::string& compressed, std::size_t piece, RecordingSink& sink) {
  std::vector<std::size_t> cuts;
  if (piece != 0) {
    // Ten bytes in pieces of four are cut at 4 and 8. The offset stays below the size, so eight
    // bytes are cut at 4 alone and no empty piece follows.
    for (std::size_t at = piece; at < compressed.size(); at += piece) cuts.push_back(at);
  }
  inflateCutAt(compressed, cuts, sink);
}

std::string sampleText() {
  std::string text;
  // The factor makes the numbers jump (0, 7919, 5831, ...) so that the records differ. The text
  // comes to at least 600,000 bytes.
  for (int i = 0; i < 20000; ++i) text += "{\"type\": \"PushEvent\", \"n\": " + std::to_string(i * 7919 % 10007) + "},";
  return text;
}

TEST(GzipDecoder, InflatesMembersHoweverTheyAreSplit) {
  const std::string text = sampleText();
  struct Case {
    std::string name;
    std::string compressed;
    std::string plain;
  };
  std::string named = gzip("named member");
  // Byte 3 of a gzip header holds the flags. The name goes in at offset 10, right after the fixed
  // header, and the explicit length of 10 keeps the zero byte that ends it.
  named[3] |= 0x08;  // FNAME: a file name follows the fixed header
  named.insert(10, std::string("feed.json\0", 10));
  const std::vector<Case> cases = {
      {"one member", gzip(text), text},
      {"two members in a row", gzip(text) + gzip("tail"), text + "tail"},
      {"an empty member between", gzip("a") + gzip("") + gzip("b"), "ab"},
      {"a member with a file name", named, "named member"},
      {"no body at all", "", ""},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {0, 1, 7, 4096}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      RecordingSink sink;
      inflateInPieces(c.compressed, piece, sink);
      EXPECT_EQ(sink.failure(), std::nullopt);
      EXPECT_TRUE(sink.ended());
      EXPECT_EQ(sink.bytes(), c.plain);
    }
  }
}

TEST(GzipDecoder, DescribesCorruptData) {
  const std::string good = gzip(sampleText());
  std::string badData = good;
  // Spares the 10 header bytes and the 8 trailer bytes. The first three bits of 0xFF announce a
  // last block of type 3, which deflate reserves.
  for (std::size_t i = 10; i < badData.size() - 8; ++i) badData[i] = '\xff';
  std::string badCrc = good;
  // The trailer is the checksum in four bytes, then the length in four, so this changes the
  // checksum and the next change hits the length. Byte 2 of the header, changed last, names the
  // method, where 8 is deflate.
  badCrc[badCrc.size() - 8] ^= 1;
  std::string badLength = good;
  badLength[badLength.size() - 1] ^= 1;
  std::string badMethod = good;
  badMethod[2] = 7;
  struct Case {
    std::string name;
    std::string compressed;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"not gzip at all", "[{\"type\": \"x\"}]", "corrupt gzip body: incorrect header check"},
      {"corrupt compressed data", badData, "corrupt gzip body: invalid block type"},
      {"wrong checksum", badCrc, "corrupt gzip body: incorrect data check"},
      {"wrong length", badLength, "corrupt gzip body: incorrect data check"},
      {"unknown method", badMethod, "corrupt gzip body: unknown compression method"},
      {"cut short", good.substr(0, good.size() / 2), "corrupt gzip body: unexpected EOF"},
      {"cut inside the trailer", good.substr(0, good.size() - 3), "corrupt gzip body: unexpected EOF"},
      {"cut inside the header", good.substr(0, 5), "corrupt gzip body: unexpected EOF"},
      {"garbage after a member", gzip("[]") + "garbage", "corrupt gzip body: incorrect header check"},
  };
  for (const Case& c : cases) {
    // Pieces of 3 bytes split both the header and the trailer, so each cause must also be found
    // when its bytes arrive in separate writes.
    for (const std::size_t piece : {0, 3}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      RecordingSink sink;
      inflateInPieces(c.compressed, piece, sink);
      EXPECT_EQ(sink.failure(), c.cause);
      EXPECT_FALSE(sink.ended());
    }
  }
}

// A fault met after the next sink has all it wants must not change the
// verdict, however the compressed bytes arrive; met while it still wants
// more, it fails the sink once every byte inflated before it has gone on.
TEST(GzipDecoder, AFaultAfterTheNextSinkHasItsValueIsNeverActedOn) {
  const std::string plain = sampleText();
  const std::string good = gzip(plain);
  std::string badCrc = good;
  badCrc[badCrc.size() - 8] ^= 1;
  std::string badLength = good;
  badLength[badLength.size() - 1] ^= 1;
  // A last block of the reserved type 3, right after the blocks that hold
  // `plain`.
  const std::string badBlock = gzipUnfinished(plain) + "\x07";
  struct Fault {
    const char* name;
    std::string compressed;
    std::size_t faultBytes;  // how many bytes at the end show the fault
    std::string cause;
  };
  // The trailer counts as 8 fault bytes. The bad block shows in one: 0x07 is 111 in binary, where
  // the lowest bit marks the last block and the next two give type 3.
  const std::vector<Fault> faults = {
      {"wrong checksum", badCrc, 8, "corrupt gzip body: incorrect data check"},
      {"wrong length", badLength, 8, "corrupt gzip body: incorrect data check"},
      {"invalid block after the data", badBlock, 1, "corrupt gzip body: invalid block type"},
  };
  struct Value {
    const char* name;
    std::size_t wanted;  // bytes after which the next sink wants no more
  };
  const std::vector<Value> values = {
      {"value complete at the end of the data", plain.size()},
      {"value complete inside the data", plain.size() / 2},
      {"value still open", SIZE_MAX},
  };
  for (const Fault& fault : faults) {
    const std::size_t size = fault.compressed.size();
    const std::size_t faultAt = size - fault.faultBytes;
    struct Arrival {
      const char* name;
      std::vector<std::size_t> cuts;
    };
    std::vector<Arrival> arrivals = {
        {"in one piece", {}},
        {"the fault in a later piece", {faultAt}},
        {"the fault split across pieces", {faultAt + fault.faultBytes / 2}},
        {"the fault in one piece with the data's end", {faultAt - 100}},
        {"the last 64 bytes one at a time", {}},
    };
    // Fills the last entry above, which therefore has to stay last. The bytes before these cuts
    // arrive together, then 64 single bytes follow.
    for (std::size_t at = size - 64; at < size; ++at) arrivals.back().cuts.push_back(at);
    for (const Value& value : values) {
      for (const Arrival& arrival : arrivals) {
        SCOPED_TRACE(std::string(fault.name) + ", " + value.name + ", " + arrival.name);
        RecordingSink sink(value.wanted);
        inflateCutAt(fault.compressed, arrival.cuts, sink);
        EXPECT_FALSE(sink.ended());
        EXPECT_TRUE(plain.starts_with(sink.bytes())) << "inflated bytes that are not the data's";
        // A sink that never has enough must get all of the text and then the cause. One that got
        // its value first must see no failure.
        if (value.wanted == SIZE_MAX) {
          EXPECT_EQ(sink.failure(), fault.cause);
          EXPECT_EQ(sink.bytes().size(), plain.size());
        } else {
          EXPECT_EQ(sink.failure(), std::nullopt);
          EXPECT_GE(sink.bytes().size(), value.wanted);
        }
      }
    }
  }
}

TEST(GzipDecoder, StopsInflatingWhenTheSinkWantsNoMore) {
  // A small body that inflates to 64 MB: only a slice or so is inflated
  // once the sink has what it wants.
  const std::string compressed = gzip(std::string(64 << 20, ' '));
  // 64 << 20 is 67,108,864 spaces. With under 1 MiB of input, a decoder that went on inflating
  // would far exceed the limit on the sink's bytes below.
  ASSERT_LT(compressed.size(), 1u << 20);
  RecordingSink sink(1000);
  GzipDecoder decoder(sink);
  EXPECT_FALSE(decoder.write(compressed));
  EXPECT_GE(sink.bytes().size(), 1000u);
  EXPECT_LE(sink.bytes().size(), 1u << 20);
}

TEST(GzipDecoder, RunningOutOfMemoryFailsTheNextSinkWithoutThrowing) {
  const std::string cutShort = gzip(sampleText()).substr(0, 100);
  {
    RecordingSink sink;
    GzipDecoder decoder(sink);
    // Declared outside the limited block so that it is checked after the limit is lifted, when
    // gtest can allocate for a message again.
    bool wantsMore = true;
    {
      const AllocationLimit noMore(0);
      wantsMore = decoder.write("not gzip");
    }
    EXPECT_FALSE(wantsMore);
    EXPECT_EQ(sink.failure(), "out of memory");
  }
  {
    RecordingSink sink;
    GzipDecoder decoder(sink);
    EXPECT_TRUE(decoder.write(cutShort));
    {
      const AllocationLimit noMore(0);
      // The body is cut short, but the lack of memory is reported in place of the unexpected EOF.
      decoder.end();
    }
    EXPECT_EQ(sink.failure(), "out of memory");
  }
}

TEST(GzipDecoder, PassesAReadFailureOn) {
  RecordingSink sink;
  GzipDecoder decoder(sink);
  // Twelve bytes are the 10 byte header and the first two of the data, so the failure arrives in
  // the middle of a member. Its cause must pass through unchanged, without the words used for
  // corrupt data.
  EXPECT_TRUE(decoder.write(gzip("[1, 2, 3]").substr(0, 12)));
  decoder.fail("connection broken while the body was being read: reset");
  EXPECT_EQ(sink.failure(), "connection broken while the body was being read: reset");
}

}  // namespace
}  // namespace feedsum
