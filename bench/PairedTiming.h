#pragma once

// Figures that a loaded machine cannot bend: an operation is timed against its reference in
// interleaved pairs, one of each in turn, so a change of load touches both sides of a pair alike,
// and the figure is the median of the per-pair ratios. Where the kernel allows it, the user-space
// instructions of an operation are counted too, which load does not change at all.

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace VeskBench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The user-space instructions the calling thread runs between start() and stop(), counted with
// perf_event_open where the kernel allows it (a virtual machine without a performance unit, or
// kernel.perf_event_paranoid > 2, does not).
class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  void start() {
    if (fd_ < 0) return;
    ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  // The count since start(), or -1 where none is made.
  std::int64_t stop() {
    if (fd_ < 0) return -1;
    ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    std::uint64_t count = 0;
    if (::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return -1;
    return static_cast<std::int64_t>(count);
  }

 private:
  int fd_ = -1;
};

// One run of an operation: its wall time and, where counted, its instructions (-1 otherwise).
struct Sample {
  double microseconds = 0;
  std::int64_t instructions = -1;
};

// The pairs of one benchmark. report() sets its counters: "ratio" (median of the per-pair ratios
// of wall time), "measured_us" and "reference_us" (medians of each side), "pairs"; and, when every
// run was counted, "measured_instructions", "reference_instructions" and "instructions_ratio".
class InterleavedPairs {
 public:
  void add(const Sample& measured, const Sample& reference) {
    measured_.push_back(measured.microseconds);
    reference_.push_back(reference.microseconds);
    if (reference.microseconds > 0) ratios_.push_back(measured.microseconds / reference.microseconds);
    if (measured.instructions > 0 && reference.instructions > 0) {
      measuredInstructions_.push_back(static_cast<double>(measured.instructions));
      referenceInstructions_.push_back(static_cast<double>(reference.instructions));
      instructionRatios_.push_back(static_cast<double>(measured.instructions) /
                                   static_cast<double>(reference.instructions));
    } else {
      uncounted_ = true;
    }
  }

  void report(benchmark::State& state) const {
    if (ratios_.empty()) return;
    state.counters["ratio"] = median(ratios_);
    state.counters["measured_us"] = median(measured_);
    state.counters["reference_us"] = median(reference_);
    state.counters["pairs"] = static_cast<double>(ratios_.size());
    if (uncounted_) return;
    state.counters["measured_instructions"] = median(measuredInstructions_);
    state.counters["reference_instructions"] = median(referenceInstructions_);
    state.counters["instructions_ratio"] = median(instructionRatios_);
  }

 private:
  std::vector<double> measured_, reference_, ratios_;
  std::vector<double> measuredInstructions_, referenceInstructions_, instructionRatios_;
  bool uncounted_ = false;
};

// Runs `operation` `batch` times; the wall time of one run on average.
template <typename Operation>
Sample timeBatch(int batch, Operation& operation) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < batch; ++i) operation();
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return {took.count() / batch, -1};
}

// One pair per iteration of `state`: `batch` runs of `measured` and `batch` runs of `reference`,
// the side that goes first alternating from pair to pair. The benchmark's own time is the
// measured side's (use it with UseManualTime()).
template <typename Measured, typename Reference>
void timeInterleavedPairs(benchmark::State& state, int batch, Measured measured,
                          Reference reference) {
  InterleavedPairs pairs;
  bool measuredFirst = true;
  for (auto _ : state) {
    Sample m, r;
    if (measuredFirst) {
      m = timeBatch(batch, measured);
      r = timeBatch(batch, reference);
    } else {
      r = timeBatch(batch, reference);
      m = timeBatch(batch, measured);
    }
    measuredFirst = !measuredFirst;
    pairs.add(m, r);
    state.SetIterationTime(m.microseconds / 1e6);
  }
  pairs.report(state);
}

}  // namespace VeskBench
