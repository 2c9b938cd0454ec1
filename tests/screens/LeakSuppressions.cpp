// The pages of this program are also drawn to pictures. The system's fontconfig loses a few
// hundred bytes once per process while it reads its configuration, the first time pango lays out a
// text. The leak checker of the sanitizer runs reads these suppressions from the program itself; it
// must be defined in the executable, once, so this file carries it for the screen tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
