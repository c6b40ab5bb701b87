/*
 * Puts a DeadlineSink in front of a recording sink and checks what reaches it: the bytes and the
 * end while the deadline is an hour ahead, only the failure text once it has passed, and a read
 * failure unchanged.
 */
#include "body_sink.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace feedsum {
namespace {

struct Recorder final : BodySink {
  // Accepts whatever comes, so a false from the DeadlineSink in front can only be its own verdict.
  bool write(std::string_view bytes) override {
    bytes_ += bytes;
    return true;
  }
  void end() override { ended = true; }
  void fail(std::string cause) override { failure = std::move(cause); }

  std::string bytes_;
  bool ended = false;
  std::optional<std::string> failure;
};

TEST(DeadlineSink, PassesTheBodyOnWhileTheDeadlineHolds) {
  Recorder out;
  DeadlineSink sink(out, DeadlineSink::Clock::now() + std::chrono::hours(1), "late");
  EXPECT_TRUE(sink.write("[1, "));
  EXPECT_TRUE(sink.write("2]"));
  sink.end();
  EXPECT_EQ(out.bytes_, "[1, 2]");
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(out.failure, std::nullopt);
}

TEST(DeadlineSink, FailsTheBodyOnceTheDeadlineHasPassed) {
  Recorder out;
  // With the deadline already 1 ms in the past, the very first write is late and the test needs no
  // waiting.
  DeadlineSink sink(out, DeadlineSink::Clock::now() - std::chrono::milliseconds(1), "timed out");
  EXPECT_FALSE(sink.write("[1, 2]"));
  EXPECT_EQ(out.bytes_, "");
  EXPECT_EQ(out.failure, "timed out");
}

TEST(DeadlineSink, PassesAReadFailureOn) {
  Recorder out;
  DeadlineSink sink(out, DeadlineSink::Clock::now() + std::chrono::hours(1), "late");
  sink.fail("connection broken");
  EXPECT_EQ(out.failure, "connection broken");
}

}  // namespace
}  // namespace feedsum
