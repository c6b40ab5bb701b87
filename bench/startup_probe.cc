// startup_probe STEP: the first steps of a feedsum run, stopping after STEP,
// so that the difference between the whole-process times of two steps is
// the cost of the later one (bench/startup_bench.js takes them):
//   loaded  the shared libraries that libcurl needs are loaded and their
//           constructors have run; nothing else
//   init    and curl_global_init has initialised libcurl and its TLS library
// Built as startup_bare, without libcurl, it only starts and ends.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef FEEDSUM_PROBE_BARE
#include <curl/curl.h>
#endif

int main(int argc, char** argv) {
#ifndef FEEDSUM_PROBE_BARE
  const char* step = argc > 1 ? argv[1] : "";
  if (std::strcmp(step, "init") == 0) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  } else if (std::strcmp(step, "loaded") != 0) {
    std::fputs("usage: startup_probe loaded|init\n", stderr);
    return 2;
  }
#else
  (void)argc;
  (void)argv;
#endif
  // As feedsum ends: without the exit-time teardown.
  std::_Exit(0);
}
