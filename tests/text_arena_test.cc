#include "text_arena.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "allocation_counter.h"

namespace feedsum {
namespace {

// Texts of many sizes, some far larger than any usual block, each filled
// with a byte of its own so that one written over another shows.
std::vector<std::string> textsOfManySizes() {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::size_t size = i % 100 == 99 ? 300000 + i : i % 37;
    texts.emplace_back(size, static_cast<char>('a' + i % 26));
  }
  return texts;
}

TEST(TextArena, TextsStayWhereTheyAreAsTheArenaGrowsAndMoves) {
  const std::vector<std::string> texts = textsOfManySizes();
  TextArena arena;
  std::vector<std::string_view> views;
  for (const std::string& text : texts) views.push_back(arena.copy(text));
  ASSERT_EQ(views.size(), texts.size());
  const std::string_view first = views.front();

  // Moving hands the blocks over, and the views with them.
  TextArena moved(std::move(arena));
  EXPECT_EQ(arena.blockBytes(), 0u);
  views.push_back(moved.copy("after the move"));
  TextArena assigned;
  assigned.copy("held before, freed by the assignment");
  assigned = std::move(moved);
  views.push_back(assigned.copy("after the assignment"));

  EXPECT_EQ(views.front().data(), first.data());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(views[i], texts[i]);
  }
  EXPECT_EQ(views[texts.size()], "after the move");
  EXPECT_EQ(views[texts.size() + 1], "after the assignment");
}

TEST(TextArena, AnOpenTextGrowsAcrossBlocksWithoutDisturbingTheClosedOnes) {
  TextArena arena;
  const std::string_view before = arena.copy("closed before");
  std::string expected;
  for (std::size_t i = 0; expected.size() < 1500000; ++i) {
    const std::string piece(i % 5000, static_cast<char>('a' + i % 26));
    arena.append(piece.data(), piece.size());
    arena.push_back('|');
    expected += piece + "|";
  }
  const std::string_view grown = arena.close();
  const std::string_view after = arena.copy("closed after");
  EXPECT_EQ(grown, expected);
  EXPECT_EQ(before, "closed before");
  EXPECT_EQ(after, "closed after");
  EXPECT_TRUE(arena.close().empty());
}

TEST(TextArena, HoldsLittleMoreThanItsTexts) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
  };
  std::vector<std::string> small;
  for (int i = 0; i < 100000; ++i) small.push_back(std::string(static_cast<std::size_t>(i % 60), 'x'));
  const std::vector<Case> cases = {
      {"nothing but empty texts", std::vector<std::string>(1000)},
      {"one huge text", {std::string(5000000, 'h')}},
      {"many small texts", small},
      {"huge texts between small ones", {"a", std::string(3000000, 'h'), "b", std::string(700000, 'h'), "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextArena arena;
    std::size_t total = 0;
    for (const std::string& text : c.texts) {
      arena.copy(text);
      total += text.size();
    }
    // What a block leaves unused when the next text does not fit, and the
    // headers: a few percent, or the first block for a few texts.
    EXPECT_LE(arena.blockBytes(), total + total / 16 + 8 * 1024);
    if (total == 0) {
      EXPECT_EQ(arena.blockBytes(), 0u);
    }
  }
}

TEST(TextArena, RunningOutOfMemoryKeepsWhatItHeldAndClearGivesAllBack) {
  const std::string huge(1000000, 'x');
  const std::size_t before = allocatedBytes();
  {
    TextArena arena;
    const std::string_view kept = arena.copy(std::string(100000, 'k'));
    {
      const AllocationLimit limit(0);
      EXPECT_THROW(arena.copy(huge), std::bad_alloc);
    }
    arena.append("open", 4);
    {
      const AllocationLimit limit(0);
      EXPECT_THROW(arena.append(huge.data(), huge.size()), std::bad_alloc);
    }
    EXPECT_EQ(kept, std::string(100000, 'k'));
    arena.append("ed", 2);
    EXPECT_EQ(arena.close(), "opened");
    EXPECT_EQ(arena.copy("still usable"), "still usable");
    arena.clear();
    EXPECT_EQ(allocatedBytes(), before);
    EXPECT_EQ(arena.copy("usable after clear"), "usable after clear");
  }
  EXPECT_EQ(allocatedBytes(), before);
}

}  // namespace
}  // namespace feedsum
