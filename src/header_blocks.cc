#include "header_blocks.h"

#include "http_status.h"

namespace feedsum {
namespace {

bool isBlankLine(std::string_view line) { return line == "\r\n" || line == "\n"; }

// Keeps the value of the header `name` in `kept` when `line` is such a
// header and none came before it in the block: a repeated one cannot
// override the first.
void keepFirst(std::string_view line, std::string_view name, std::optional<std::string>& kept) {
  if (kept) return;
  if (const auto value = headerValue(line, name)) kept.emplace(*value);
}

}  // namespace

HeaderBlockReader::Line HeaderBlockReader::take(std::string_view line) {
  begun_ = true;
  if (isBlankLine(line)) {
    if (atBlockStart_) startBlock("");
    atBlockStart_ = true;
    return Line::kEnd;
  }
  if (atBlockStart_) {
    startBlock(line);
    atBlockStart_ = false;
    return Line::kStatus;
  }
  keepFirst(line, "location", block_.location);
  keepFirst(line, "content-encoding", block_.contentEncoding);
  return Line::kHeader;
}

void HeaderBlockReader::startBlock(std::string_view statusLine) {
  block_.statusLine = statusLine;
  block_.location.reset();
  block_.contentEncoding.reset();
}

}  // namespace feedsum
