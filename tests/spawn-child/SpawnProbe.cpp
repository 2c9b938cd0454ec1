// A stand-in for the browser that the web engine's process start runs in the tests. With "report"
// it writes on descriptor 4 what it was started with (its open descriptors, where its standard
// ones lead, its process group and its parent-death signal) and exits; otherwise it reads
// descriptor 3, as the browser reads its commands, until the other end closes it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string target(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t got = ::readlink(link.c_str(), path, sizeof path - 1);
  return got > 0 ? std::string(path, static_cast<std::size_t>(got)) : "?";
}

// Every open descriptor, in order, as /proc/self/fd lists them (whatever their numbers), but for
// the one that reads the list; nothing more is open here then.
std::string openDescriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return " (no /proc/self/fd)";
  std::vector<long> open;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const long fd = std::strtol(entry->d_name, nullptr, 10);
    if (fd != ::dirfd(listing)) open.push_back(fd);
  }
  ::closedir(listing);
  std::sort(open.begin(), open.end());
  std::string text;
  for (const long fd : open) text += " " + std::to_string(fd);
  return text;
}

std::string report() {
  std::string text = "descriptors" + openDescriptors();
  text += "\nstdin " + target(0) + "\nstdout " + target(1) + "\nstderr " + target(2) + "\n";
  struct stat three = {};
  struct stat four = {};
  const bool oneSocket = ::fstat(3, &three) == 0 && ::fstat(4, &four) == 0 &&
                         S_ISSOCK(three.st_mode) && three.st_ino == four.st_ino;
  text += oneSocket ? "3 and 4 one socket\n" : "3 and 4 not one socket\n";
  text += ::getpgrp() == ::getpid() ? "own process group\n" : "the parent's process group\n";
  int signal = 0;
  ::prctl(PR_GET_PDEATHSIG, &signal);
  text += "parent-death signal " + std::to_string(signal) + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "report") == 0) {
    const std::string text = report();
    return ::write(4, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
  }
  char chunk[4096];
  while (::read(3, chunk, sizeof chunk) > 0) {
  }
  return 0;
}
