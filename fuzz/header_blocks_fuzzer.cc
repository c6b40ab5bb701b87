// Feeds the header-block reader any sequence of lines, as libcurl hands them
// over one at a time, and holds it, line by line, to a plain reading of the
// same lines: a blank line ends a block, the line after it (or the first)
// is the block's status line, and of the lines between, the first header
// of each name kept is the one the block keeps.
//
// Input layout: the lines, each up to and including its '\n'; a last line
// without one is handed over as it is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "header_blocks.h"

namespace {

using feedsum::fuzzing::check;
using Line = feedsum::HeaderBlockReader::Line;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value of `line` when it is a header called `name`: what follows the
// first ':', without the line end and the blanks around it.
std::optional<std::string> valueOf(std::string_view line, std::string_view name) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !sameIgnoringCase(line.substr(0, colon), name)) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return std::string(value);
}

// The first header called `name` among the block's lines after its first.
std::optional<std::string> firstHeader(const std::vector<std::string>& block, std::string_view name) {
  for (std::size_t i = 1; i < block.size(); ++i) {
    if (auto value = valueOf(block[i], name)) return value;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  feedsum::HeaderBlockReader reader;
  std::vector<std::string> block;  // the lines of the block being read, or of the last one, blank line aside
  bool open = false;               // the block has its status line and no blank line yet
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t newline = input.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? input.size() : newline + 1;
    const std::string_view line = input.substr(start, end - start);
    start = end;

    const Line kind = reader.take(line);
    if (line == "\n" || line == "\r\n") {
      check(kind == Line::kEnd);
      if (!open) block.clear();
      open = false;
    } else if (!open) {
      check(kind == Line::kStatus);
      block.assign(1, std::string(line));
      open = true;
    } else {
      check(kind == Line::kHeader);
      block.emplace_back(line);
    }

    check(reader.begun());
    const feedsum::HeaderBlock& read = reader.block();
    check(read.statusLine == (block.empty() ? "" : block.front()));
    check(read.location == firstHeader(block, "location"));
    check(read.contentEncoding == firstHeader(block, "content-encoding"));
  }
  check(reader.begun() == !input.empty());
  return 0;
}
