// The header blocks of a response, read from the lines that libcurl hands
// over one at a time: the blocks of interim responses (1xx), then the final
// response's. A block begins with its status line, at the start or after
// the blank line that ends the block before it, and never at any other
// line: a header that happens to begin with "HTTP/" is a header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace feedsum {

// What the fetch keeps of one header block.
struct HeaderBlock {
  std::string statusLine;                      // the block's first line, line end included
  std::optional<std::string> location;         // the value of its first Location header
  std::optional<std::string> contentEncoding;  // the value of its first Content-Encoding header
};

// Reads the lines of a response's header blocks.
class HeaderBlockReader {
 public:
  // What a line was to the block it belongs to.
  enum class Line { kStatus, kHeader, kEnd };

  // Takes the next line, line end included, as libcurl's header callback
  // gets it. A blank line ("\r\n" or "\n") always ends the current block;
  // the line after it, or the very first, is the status line of a new one.
  Line take(std::string_view line);

  // The block being read, or the last one ended; empty before any line.
  const HeaderBlock& block() const { return block_; }

  // True once any line has arrived.
  bool begun() const { return begun_; }

 private:
  void startBlock(std::string_view statusLine);

  HeaderBlock block_;
  bool atBlockStart_ = true;
  bool begun_ = false;
};

}  // namespace feedsum
