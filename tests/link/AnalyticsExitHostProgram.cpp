// A host that registers exit work of its own and only then opens, with dlopen, a library that
// uses the analytics kit, as a game engine loads a native plug-in at run time. The kit is loaded
// after the host's exit work was registered, so its exit handlers (the last of which closes the
// event files) run before that work. The library's threads track while the host returns from
// main; its exit work tracks one more event on the same instance, after it stopped and joined
// those threads when they are its workers ("joined"), else while they go on tracking until the
// process is gone.
//
//   VeskAnalyticsExitHost <path of the library> <app root> [joined]
//
// Exits 0 when the exit work's line is in the event file once its track() returned, 3 when it is
// not, 4 when no thread of the library tracked after the close within a bound, 2 when the library
// cannot be opened.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using TrackAtExit = int (*)();
TrackAtExit gTrackAtExit = nullptr;

void hostExitWork() {
  if (gTrackAtExit == nullptr) return;
  const int result = gTrackAtExit();
  if (result != 0) std::_Exit(result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const bool joined = argc == 4 && std::strcmp(argv[3], "joined") == 0;
  if (std::atexit(hostExitWork) != 0) return 2;
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  using Start = bool (*)(const char*, bool);
  const auto start = reinterpret_cast<Start>(::dlsym(library, "veskExitHostStart"));
  gTrackAtExit = reinterpret_cast<TrackAtExit>(::dlsym(library, "veskExitHostTrackAtExit"));
  if (start == nullptr || gTrackAtExit == nullptr || !start(argv[2], joined)) return 2;
  return 0;  // the library's threads go on tracking while the process ends
}
