#pragma once

namespace VeskTesting {

// Puts the SDK's process-wide state back as a new process has it, so that the next test of a test
// program run whole can start the SDK again (one test per process needs none of it): the timers
// left on the main queue, the game's delegate, the start-up outcome (a start-up runs once per
// process), the event dispatcher with the handlers that the last test and the modules it started
// registered, the configuration record, the China user record with its flags and the history
// accounts, the game's root controller, the Passport configuration and the Global account. Call it between tests, before the next test lays out its app (it works in a scratch
// app folder of its own, which it removes), on the main thread.
void resetSdkProcessState();

}  // namespace VeskTesting
