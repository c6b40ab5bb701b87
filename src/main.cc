// feedsum USER: summarises the public event feed of one account.
// This file is the one place where the process ends.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "feed_decoder.h"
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

}  // namespace

int main(int argc, char** argv) {
  const std::string user = argc > 1 ? argv[1] : "";
  feedsum::FeedDecoder decoder;
  const feedsum::FetchResult fetched =
      feedsum::fetchFeed(feedsum::eventsUrl(user), feedsum::fetchSettingsFromEnvironment(), decoder);
  if (const auto* failure = std::get_if<feedsum::FetchFailure>(&fetched)) panic(failure->message);

  const feedsum::FinalResponse& resp = std::get<feedsum::FinalResponse>(fetched);
  if (resp.status != 200) panic("err: statuscode failure: " + resp.statusText);

  feedsum::DecodeResult decoded = decoder.takeResult();
  if (const auto* error = std::get_if<feedsum::DecodeError>(&decoded)) failDecoding(error->description);

  const feedsum::EventList& obj = std::get<feedsum::EventList>(decoded);
  const std::vector<feedsum::Output> vars = feedsum::indexObjects(obj);
  if (const auto line = feedsum::creationReport(obj, vars)) {
    std::fwrite(line->data(), 1, line->size(), stdout);
  }
  return kExitSuccess;
}
