/*
 * Feeds header lines one at a time to HeaderBlockReader and checks which block it holds afterwards
 * and what it takes each line for. A line's meaning depends on its place: the first line of a
 * block is its status line whatever it says, and a blank line closes the block. The next line then
 * starts a new block that keeps nothing of the one before.
 */
#include "header_blocks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace feedsum {
namespace {

using Line = HeaderBlockReader::Line;

TEST(HeaderBlockReader, BlockBeginsOnlyAfterABlankLine) {
  struct Case {
    std::string what;
    std::vector<std::string> lines;
    // The status line is kept with its line ending, while the values of the two headers come
    // without theirs.
    HeaderBlock last;  // the block read last
  };
  const std::vector<Case> cases = {
      {"a header that looks like a status line",
       {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "HTTP/1.1: x\r\n", "\r\n"},
       {"HTTP/1.1 302 Found\r\n", "/next", std::nullopt}},
      {"a header that looks like a whole status line",
       {"HTTP/1.1 404 Not Found\r\n", "HTTP/1.1 200 OK: x\r\n", "\r\n"},
       {"HTTP/1.1 404 Not Found\r\n", std::nullopt, std::nullopt}},
      {"an HTTP/2 look-alike after the encoding",
       {"HTTP/1.1 200 OK\r\n", "Content-Encoding: gzip\r\n", "HTTP/2: x\r\n", "\r\n"},
       {"HTTP/1.1 200 OK\r\n", std::nullopt, "gzip"}},
      {"interim response: nothing of it is kept",
       {"HTTP/1.1 100 Continue\r\n", "Location: /interim\r\n", "Content-Encoding: gzip\r\n", "\r\n",
        "HTTP/1.1 200 OK\r\n", "\r\n"},
       {"HTTP/1.1 200 OK\r\n", std::nullopt, std::nullopt}},
      {"the first of repeated headers wins",
       {"HTTP/2 301 \r\n", "location: /a\r\n", "LOCATION: /b\r\n", "content-encoding: gzip\r\n",
        "content-encoding: br\r\n", "\r\n"},
       {"HTTP/2 301 \r\n", "/a", "gzip"}},
      {"bare line feeds",
       {"HTTP/1.0 302 Moved\n", "Location:/x\n", "\n"},
       {"HTTP/1.0 302 Moved\n", "/x", std::nullopt}},
      {"block still open", {"HTTP/1.1 200 OK\r\n", "Location: /x\r\n"}, {"HTTP/1.1 200 OK\r\n", "/x", std::nullopt}},
      {"a blank line where the status line belongs ends an empty block",
       {"HTTP/1.1 200 OK\r\n", "Location: /x\r\n", "\r\n", "\r\n"},
       {"", std::nullopt, std::nullopt}},
      {"a status line that is no status line is still the block's first line",
       {"garbage\r\n", "Location: /x\r\n"},
       {"garbage\r\n", "/x", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new reader for each case, since block() still shows the last block after its blank line
    // and would carry over.
    HeaderBlockReader reader;
    for (const std::string& line : c.lines) reader.take(line);
    EXPECT_EQ(reader.block().statusLine, c.last.statusLine);
    EXPECT_EQ(reader.block().location, c.last.location);
    EXPECT_EQ(reader.block().contentEncoding, c.last.contentEncoding);
  }
}

TEST(HeaderBlockReader, SaysWhatEachLineWas) {
  HeaderBlockReader reader;
  EXPECT_FALSE(reader.begun());
  EXPECT_EQ(reader.take("HTTP/1.1 103 Early Hints\r\n"), Line::kStatus);
  EXPECT_TRUE(reader.begun());
  // The block opened above has had no blank line yet, so even a perfect status line counts as a
  // header here.
  EXPECT_EQ(reader.take("HTTP/1.1 200 OK\r\n"), Line::kHeader);
  EXPECT_EQ(reader.take("\r\n"), Line::kEnd);
  EXPECT_EQ(reader.take("HTTP/1.1 200 OK\r\n"), Line::kStatus);
  // A line that starts with a space is reported as a header of its own.
  EXPECT_EQ(reader.take(" folded\r\n"), Line::kHeader);
  EXPECT_EQ(reader.take("\n"), Line::kEnd);
  // The block is already closed, so this blank line opens and ends an empty one and gives kEnd
  // again.
  EXPECT_EQ(reader.take("\n"), Line::kEnd);
}

}  // namespace
}  // namespace feedsum
