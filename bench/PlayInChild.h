#pragma once

// Benchmarks whose every run needs a fresh process (the SDK starts once per process) run
// themselves: the program is started again with its arguments followed by a file to write what it
// measured to, as a JSON text.

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeskBench {

// Runs `self` with `arguments` and the path of an output file, waits for it and returns what it
// wrote there: null when it wrote no JSON.
inline nlohmann::json playInChild(const std::string& self, std::vector<std::string> arguments) {
  char outPath[] = "/tmp/vesk-bench-play-XXXXXX";
  const int fd = ::mkstemp(outPath);
  if (fd < 0) return nullptr;
  ::close(fd);
  arguments.insert(arguments.begin(), self);
  arguments.push_back(outPath);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return nullptr;
  std::ifstream in(outPath);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(outPath);
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

}  // namespace VeskBench
