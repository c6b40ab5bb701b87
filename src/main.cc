// feedsum USER: summarises the public event feed of one account.
// This file is the one place where the process ends.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "feed.h"
#include "fetch.h"
#include "summary.h"
#include "url.h"

namespace {

// How the process ends.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitDecodeFailure = 1,
  kExitPanic = 2,
};

// The abnormal end: no final response, or a status other than 200.
[[noreturn]] void panic(const std::string& message) {
  const std::string line = "panic: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::exit(kExitPanic);
}

// The logged end: a body that cannot be read or decoded.
[[noreturn]] void failDecoding(const std::string& description) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  const std::string line = std::string(stamp) + " Failed to decode json: " + description + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::_Exit(kExitDecodeFailure);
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

}  // namespace

int main(int argc, char** argv) {
  const std::string user = argc > 1 ? argv[1] : "";
  feedsum::FetchResult fetched = feedsum::fetchFeed(feedsum::eventsUrl(user), feedsum::fetchSettingsFromEnvironment());
  if (const auto* failure = std::get_if<feedsum::FetchFailure>(&fetched)) panic(failure->message);

  const feedsum::FeedResponse& resp = std::get<feedsum::FeedResponse>(fetched);
  if (resp.status != 200) panic("err: statuscode failure: " + resp.statusText);
  if (!resp.readError.empty()) failDecoding(resp.readError);
  if (resp.validator.verdict() == feedsum::ScanVerdict::kFailed) failDecoding(resp.validator.error());

  feedsum::DecodeResult decoded =
      feedsum::decodeEvents(resp.body.view().substr(0, resp.validator.valueEnd()), resp.validator.layout());
  if (const auto* error = std::get_if<feedsum::DecodeError>(&decoded)) failDecoding(error->description);

  const std::vector<feedsum::Objects>& obj = std::get<std::vector<feedsum::Objects>>(decoded);
  const std::vector<feedsum::Output> vars = feedsum::indexObjects(obj);
  if (const auto line = feedsum::creationReport(obj, vars)) {
    std::fwrite(line->data(), 1, line->size(), stdout);
  }
  succeed();
}
