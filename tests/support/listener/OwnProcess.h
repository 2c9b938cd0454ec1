#pragma once

// Tests whose subject is what a new process does (a start-up that runs once per process, a logger
// that keeps the handler of its first use) cannot share a process with the tests before them. Run
// whole, a test program hands such a test to a new process of itself that runs that test alone,
// and takes its outcome; under ctest, where every test has a process of its own, nothing changes.
#include <gtest/gtest.h>

namespace VeskTesting {

// True when the running test has just been run in a new process of this program (its output is
// above, a failure there is reported here as a fatal failure): the caller then ends the test at
// once. False when this process is new enough for the test: the first test of the process, or the
// handed-over one.
bool handedToAProcessOfItsOwn();

// Whether the running test was handed to a process of its own, however it went there: this
// process set none of its fixture up. For a TearDown that must not touch what was never made
// (IsSkipped() is false when the test failed there). A derived fixture's SetUp returns after its
// base's when IsSkipped() or HasFatalFailure().
bool ranInAProcessOfItsOwn();

}  // namespace VeskTesting

// First line of a fixture's SetUp or of a test body. The handed-over test shows as skipped in the
// whole run, with where it ran; its failure is a fatal failure here, so the test's body does not
// run in this process either way.
#define VESK_TEST_IN_A_PROCESS_OF_ITS_OWN()                          \
  do {                                                               \
    if (::VeskTesting::handedToAProcessOfItsOwn())                   \
      GTEST_SKIP() << "ran in a process of its own, as under ctest"; \
  } while (false)
