// feedsum USER: summarises the public event feed of one account.
// This file is the one place where the process ends.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "feed_decoder.h"
#include "fetch.h"
#include "summary.h"
#include "terminal_text.h"
#include "url.h"

namespace {

// How the process ends.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitDecodeFailure = 1,
  kExitPanic = 2,
};

// Gathers a line for standard error, which is unbuffered, so that a line
// with many escaped bytes still goes out in a few writes.
class ErrorLine {
 public:
  ErrorLine() = default;
  ErrorLine(const ErrorLine&) = delete;
  ErrorLine& operator=(const ErrorLine&) = delete;

  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used_ == sizeof buffer_) flush();
      const std::size_t taken = std::min(bytes.size(), sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, bytes.data(), taken);
      used_ += taken;
      bytes.remove_prefix(taken);
    }
  }

  void flush() {
    std::fwrite(buffer_, 1, used_, stderr);
    used_ = 0;
  }

 private:
  char buffer_[4096];
  std::size_t used_ = 0;
};

// Writes `parts` to standard error as one line. A message may quote bytes a
// server chose, so control bytes are shown escaped wherever the line goes.
// Nothing is allocated, so that the run can end this way when memory has run
// out.
void writeError(std::initializer_list<std::string_view> parts) {
  ErrorLine line;
  for (const std::string_view part : parts) {
    feedsum::writeEscapingControls(part, [&line](std::string_view piece) { line.add(piece); });
  }
  line.add("\n");
  line.flush();
}

// The abnormal end: no final response, or a status other than 200. The
// message comes in parts, so that none needs to be joined in memory.
[[noreturn]] void panic(std::string_view message, std::string_view detail = {}, std::string_view more = {}) {
  writeError({"panic: ", message, detail, more});
  std::exit(kExitPanic);
}

// The logged end: the local date and time, then the message.
[[noreturn]] void failLogged(std::string_view message, std::string_view detail = {}) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  writeError({std::string_view(stamp, stampLength), " ", message, detail});
  std::_Exit(kExitDecodeFailure);
}

// A body that cannot be read or decoded.
[[noreturn]] void failDecoding(std::string_view description) { failLogged("Failed to decode json: ", description); }

// A standard descriptor that starts closed would be given to the next file
// or socket opened, and the report or a message would go into that. Each
// closed one gets /dev/null opened for reading, so that writing to it still
// fails. Returns why that was impossible, if it was.
std::optional<std::string> occupyClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, and the lower ones are open by now.
    if (open("/dev/null", O_RDONLY) == -1) return std::string("cannot open /dev/null: ") + std::strerror(errno);
  }
  return std::nullopt;
}

// The report line as it is written: byte for byte into a pipe or a file,
// where a program reads it, but with control bytes escaped on a terminal,
// where a repository name from the feed could otherwise drive the screen.
std::string shownReport(std::string_view line) {
  if (isatty(STDOUT_FILENO) == 0) return std::string(line);
  const bool endsLine = !line.empty() && line.back() == '\n';
  if (endsLine) line.remove_suffix(1);
  return feedsum::escapeControls(line) + (endsLine ? "\n" : "");
}

// Writes the report line to standard output and flushes it. Returns the
// system's description of the error when the line was not written whole.
std::optional<std::string> writeReport(std::string_view line) {
  const std::string shown = shownReport(line);
  errno = 0;
  if (std::fwrite(shown.data(), 1, shown.size(), stdout) == shown.size() && std::fflush(stdout) == 0) {
    return std::nullopt;
  }
  return std::strerror(errno != 0 ? errno : EIO);
}

// The successful end, once the report (if any) is written. Standard output
// is flushed and the process ends at once: the exit-time teardown of the TLS
// library's global state only frees what the system takes back anyway, and
// costs about 0.4 ms of CPU in a run of 9. Sanitizer builds end through
// exit(), so that the leak check at exit still runs.
[[noreturn]] void succeed() {
  std::fflush(stdout);
#if FEEDSUM_CHECK_LEAKS_AT_EXIT
  std::exit(kExitSuccess);
#else
  std::_Exit(kExitSuccess);
#endif
}

// Room that running out of memory needs in order to end the run in words.
// A thrown exception is allocated on the heap, and when that fails, in an
// emergency pool of some 73 KB that libstdc++ allocates as the program
// starts; under an address-space limit that lets the program load but not
// that pool, the first std::bad_alloc could not even be thrown and the run
// would abort. So more than the pool takes is set aside before anything can
// throw: a run that cannot have it ends at once, and a run that can had
// room for the pool too. Each allocation that fails then gives one block
// back just before std::bad_alloc is thrown, for the exception itself
// should the pool be missing all the same. The blocks are larger than the
// allocator's per-size caches take, so that a freed one serves an
// allocation of any smaller size.
constexpr std::size_t kReserveBlocks = 24;
constexpr std::size_t kReserveBlockBytes = 4096;
void* reserveBlocks[kReserveBlocks];
std::size_t reserveBlocksHeld = 0;

void onOutOfMemory() {
  if (reserveBlocksHeld > 0) std::free(reserveBlocks[--reserveBlocksHeld]);
  throw std::bad_alloc();
}

// Sets the reserve aside and has operator new use it. False when memory is
// too short for the reserve itself.
bool keepRoomForRunningOutOfMemory() {
  for (; reserveBlocksHeld < kReserveBlocks; ++reserveBlocksHeld) {
    reserveBlocks[reserveBlocksHeld] = std::malloc(kReserveBlockBytes);
    if (reserveBlocks[reserveBlocksHeld] == nullptr) return false;
  }
  std::set_new_handler(onOutOfMemory);
  return true;
}

// The run from the argument vector to its end; it never returns.
[[noreturn]] void run(int argc, char** argv) {
  if (const auto error = occupyClosedStandardDescriptors())
    failLogged("cannot guard a closed standard descriptor: ", *error);
  const std::string user = argc > 1 ? argv[1] : "";
  feedsum::FeedDecoder decoder;
  const std::string url = feedsum::eventsUrl(user);
  const feedsum::FetchResult fetched = feedsum::fetchFeed(url, feedsum::fetchSettingsFromEnvironment(), decoder);
  if (const auto* failure = std::get_if<feedsum::FetchFailure>(&fetched)) {
    if (failure->message.empty()) panic("Get \"", url, "\": out of memory");
    panic(failure->message);
  }

  const feedsum::FinalResponse& resp = std::get<feedsum::FinalResponse>(fetched);
  if (resp.status != 200) panic("err: statuscode failure: ", resp.statusText);

  feedsum::DecodeResult decoded = decoder.takeResult();
  if (const auto* error = std::get_if<feedsum::DecodeError>(&decoded)) failDecoding(error->description);

  const feedsum::EventList& obj = std::get<feedsum::EventList>(decoded);
  const std::vector<feedsum::Output> vars = feedsum::indexObjects(obj);
  if (const auto line = feedsum::creationReport(obj, vars)) {
    if (const auto error = writeReport(*line)) failLogged("cannot write the report: ", *error);
  }
  succeed();
}

}  // namespace

int main(int argc, char** argv) {
  if (!keepRoomForRunningOutOfMemory()) failLogged("out of memory");
  // The decoding gives out of memory as its own outcome; this is for the
  // rest of the run: the start, the summary and the report.
  try {
    run(argc, argv);
  } catch (const std::bad_alloc&) {
    failLogged("out of memory");
  }
}
