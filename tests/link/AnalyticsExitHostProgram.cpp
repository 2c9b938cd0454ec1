// A host that registers exit work of its own and only then opens, with dlopen, a library that
// uses the analytics kit, as a game engine loads a native plug-in at run time. The kit is loaded
// after the host's exit work was registered, so its exit handlers (the last of which closes the
// event files) run before that work. The library's threads track until the process is gone; the
// host returns from main, and its exit work tracks one more event on the same instance.
//
//   VeskAnalyticsExitHost <path of the library> <app root>
//
// Exits 0 when the exit work's line is in the event file once its track() returned, 3 when it is
// not, 2 when the library cannot be opened.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

using TrackAtExit = bool (*)();
TrackAtExit gTrackAtExit = nullptr;

void hostExitWork() {
  if (gTrackAtExit != nullptr && !gTrackAtExit()) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::atexit(hostExitWork) != 0) return 2;
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  using Start = bool (*)(const char*);
  const auto start = reinterpret_cast<Start>(::dlsym(library, "veskExitHostStart"));
  gTrackAtExit = reinterpret_cast<TrackAtExit>(::dlsym(library, "veskExitHostTrackAtExit"));
  if (start == nullptr || gTrackAtExit == nullptr || !start(argv[2])) return 2;
  return 0;  // the library's threads go on tracking while the process ends
}
