/*
 * Checks that a Body's first byte keeps its address through thousands of appends, that reserved
 * room can be filled directly and then committed, and that a Body moved from is empty and usable
 * again.
 */
#include "body.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace feedsum {
namespace {

TEST(Body, KeepsEveryByteInPlaceWhileItGrows) {
  Body body;
  std::string expected;
  const char* first = nullptr;
  for (int i = 0; i < 3000; ++i) {
    // Piece i is its decimal digits and then i times 'x', which adds up to 4,509,390 bytes over
    // the loop.
    const std::string piece = std::to_string(i) + std::string(static_cast<std::size_t>(i % 7000), 'x');
    ASSERT_TRUE(body.append(piece.data(), piece.size()));
    expected += piece;
    if (first == nullptr) first = body.view().data();
  }
  EXPECT_EQ(body.view(), expected);
  EXPECT_EQ(body.view().data(), first);
}

TEST(Body, GivesRoomToWriteIntoDirectly) {
  Body body;
  ASSERT_TRUE(body.reserveMore(5 * 1024 * 1024));
  ASSERT_GE(body.spareSize(), 5u * 1024 * 1024);
  body.spare()[0] = 'a';
  // The last reserved byte is touched too, so the room must be writable to its end.
  body.spare()[5 * 1024 * 1024 - 1] = 'z';
  body.commit(5 * 1024 * 1024);
  EXPECT_EQ(body.view().front(), 'a');
  EXPECT_EQ(body.view().back(), 'z');

  Body moved = std::move(body);
  EXPECT_EQ(moved.size(), 5u * 1024 * 1024);
  EXPECT_EQ(body.size(), 0u);
  EXPECT_TRUE(body.append("b", 1));
  EXPECT_EQ(body.view(), "b");
}

}  // namespace
}  // namespace feedsum
