#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "DemoOutput.h"

namespace VeskDemo {

// Where the demo learns of the analytics events the SDK tracks. The analytics kit stand-in writes
// each tracked event as one JSON line in files under the app root's Library/Analytics/ folder;
// poll() waits until the kit has written what was tracked so far, then prints the complete lines
// added since the last poll (none while the folder is absent). Main thread.
class TrackedEvents {
 public:
  explicit TrackedEvents(DemoOutput& output) : output_(output) {}
  void poll();

 private:
  DemoOutput& output_;
  std::map<std::string, std::uintmax_t> offsets_;  // bytes already read, per file
};

}  // namespace VeskDemo
