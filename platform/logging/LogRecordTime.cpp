#include "platform/logging/LogRecordTime.h"

namespace VeskPlatform {

namespace {

struct ThreadRecord {
  std::uint64_t lastRecord = 0;  // the number given to this thread's latest record
  std::uint64_t record = 0;      // the record being handled; 0 outside a logger's call
  std::uint64_t readFor = 0;     // the record `time` was read for
  Clock::WallTime time;
};

thread_local ThreadRecord current;

}  // namespace

Clock::WallTime LogRecordTime::now() {
  ThreadRecord& state = current;
  if (state.record != 0 && state.readFor == state.record) return state.time;
  const Clock::WallTime time = Clock::currentWallNow();
  if (state.record != 0) {
    state.readFor = state.record;
    state.time = time;
  }
  return time;
}

LogRecordTime::Scope::Scope()
    : previousRecord_(current.record),
      previousReadFor_(current.readFor),
      previousTime_(current.time) {
  current.record = ++current.lastRecord;
}

LogRecordTime::Scope::~Scope() {
  current.record = previousRecord_;
  current.readFor = previousReadFor_;
  current.time = previousTime_;
}

}  // namespace VeskPlatform
