#pragma once

// Benchmarks whose every run needs a fresh process (the SDK starts once per process) run
// themselves: the program is started again with its arguments followed by a file to write what it
// measured to, as a JSON text.

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeskBench {

// Runs `self` with `arguments` and the path of an output file, waits for it and returns what it
// wrote there: null when it wrote no JSON. The child gets a temporary folder of its own as its
// TMPDIR (the output file sits in it too), which this process removes once the child has ended,
// however it ended: a child may end with _exit, skipping its own clean-up, or be killed. A child
// still running after `bound` is killed.
inline nlohmann::json playInChild(const std::string& self, std::vector<std::string> arguments,
                                  std::chrono::seconds bound = std::chrono::hours(1)) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string folder = (fs::temp_directory_path(ec) / "vesk-bench-play-XXXXXX").string();
  if (ec || !::mkdtemp(folder.data())) return nullptr;
  const std::string outPath = folder + "/measured.json";
  arguments.insert(arguments.begin(), self);
  arguments.push_back(outPath);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("TMPDIR", folder.c_str(), 1);
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
  }
  bool ended = false;
  if (child > 0) {
    // Polled in small steps, so that a child past its bound is killed rather than waited for.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (!ended) {
      const pid_t waited = ::waitpid(child, &status, WNOHANG);
      if (waited == child || (waited < 0 && errno != EINTR)) {
        ended = waited == child;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::stringstream text;
  if (ended) {
    std::ifstream in(outPath);
    text << in.rdbuf();
  }
  fs::remove_all(folder, ec);
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

}  // namespace VeskBench
