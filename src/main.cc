// feedsum USER: summarises the public event feed of one account.
// This file is the one place where the process ends.

#include <cstdio>
#include <string>

namespace {

// How the process ends.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitDecodeFailure = 1,
  kExitPanic = 2,
};

[[noreturn]] void panic(const std::string& message) {
  std::fprintf(stderr, "panic: %s\n", message.c_str());
  std::exit(kExitPanic);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string user = argc > 1 ? argv[1] : "";
  panic("Get \"https://api.github.com/users/" + user + "/events\": fetching is not built yet");
}
