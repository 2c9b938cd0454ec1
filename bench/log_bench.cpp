// Cost of one log line through a category logger with the log file on, against a bare write(2) of
// the same bytes to an O_APPEND file, timed in interleaved pairs. The system log's entries are built, observed and then
// discarded before its own output write (a device's system log is a memory buffer, not a write(2)
// per entry): the figure measures the SDK's own work (both lines built, metadata, locking, the size
// check, the file append), not a terminal. The file handler prints diagnostics on standard output
// when it rotates, so run.sh reads the results from --benchmark_out rather than from standard
// output.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "PairedTiming.h"
#include "VeskAPI/VeskAPI.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "platform/foundation/AppContainer.h"
#include "platform/logging/OSLog.h"

namespace {

const char* const kMessage = "purchase verified for order 20240301-000123, delivering goods";

std::string gFolder;
std::string gLogPath;
std::string gLineBytes;  // one line of the log file, CR LF included

// The one call site of every measured line, so that the line made in setUp and the lines made in
// the loop have the same caller text and therefore the same length.
void logLine(const VeskPlatform::Logger& logger) { VeskAPI::info(logger, kMessage); }

void setUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
  gFolder = mkdtemp(tmpl.data()) ? tmpl : "vesk-bench";
  VeskPlatform::AppContainer::setRoot(gFolder + "/root");
  VeskPlatform::OSLog::setOutputDescriptor(-1);
  VeskAPI::VeskLogger::initHandlers();

  // One line through the logger gives the exact bytes the bare write repeats.
  logLine(VeskAPI::VeskLogger::login());
  gLogPath = VeskPlatform::AppContainer::documentsDirectory() + "/DaduDID/Log/dadudid.log";
  std::ifstream in(gLogPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  gLineBytes = bytes.str();
}

// A batch of log lines against a batch of bare writes of the same bytes, in interleaved pairs.
void BM_LogLine(benchmark::State& state) {
  const auto& logger = VeskAPI::VeskLogger::login();
  const std::string path = gFolder + "/bare.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  std::uint64_t written = 0;
  auto bareWrite = [&] {
    benchmark::DoNotOptimize(::write(fd, gLineBytes.data(), gLineBytes.size()));
    // Keep the file near the log file's size limit, as the rotation does for the logger.
    if ((written += gLineBytes.size()) > 10485760) {
      benchmark::DoNotOptimize(::ftruncate(fd, 0));
      written = 0;
    }
  };
  VeskBench::timeInterleavedPairs(state, 16, [&logger] { logLine(logger); }, bareWrite);
  ::close(fd);
}

BENCHMARK(BM_LogLine)->UseManualTime()->Iterations(4000);

}  // namespace

int main(int argc, char** argv) {
  setUp();
  // Read by bench/run.sh: "<benchmark> <goal>".
  benchmark::AddCustomContext("pair:log line / bare write", "BM_LogLine 2");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return 0;
}
