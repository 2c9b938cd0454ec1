#include "platform/foundation/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace VeskPlatform::FileIO {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

namespace {
bool writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The file name and the folder of `path` ("." for a bare name).
std::pair<std::string, std::string> splitPath(const std::string& path) {
  std::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  if (folder.empty()) folder = ".";
  return {folder, target.filename().string()};
}

bool isRandomSuffix(const std::string& name, std::size_t from) {
  constexpr std::size_t kRandomLength = 6;  // what mkostemp fills in
  if (name.size() != from + kRandomLength) return false;
  for (std::size_t i = from; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

constexpr const char* kTemporaryMark = ".tmp-";

// "." + target + ".tmp-XXXXXX", or the older "." + target + ".XXXXXX".
bool isTemporaryCopyName(const std::string& name, const std::string& targetName) {
  const std::string stem = "." + targetName;
  if (name.compare(0, stem.size(), stem) != 0) return false;
  const std::string marked = stem + kTemporaryMark;
  if (name.compare(0, marked.size(), marked) == 0 && isRandomSuffix(name, marked.size())) {
    return true;
  }
  return name.size() > stem.size() && name[stem.size()] == '.' &&
         isRandomSuffix(name, stem.size() + 1);
}

}  // namespace

TemporaryCopy createTemporaryCopy(const std::string& path) {
  const auto [folder, name] = splitPath(path);
  TemporaryCopy copy;
  copy.path = joinPath(folder, "." + name + kTemporaryMark + "XXXXXX");
  // mkostemp creates the file 0600 (the umask can only narrow that) and never reuses a name.
  copy.fd = ::mkostemp(copy.path.data(), O_CLOEXEC);
  return copy;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string folder = splitPath(path).first;
  const TemporaryCopy copy = createTemporaryCopy(path);
  if (copy.fd < 0) return false;
  bool ok = ::fchmod(copy.fd, mode) == 0 && writeAll(copy.fd, bytes) && ::fsync(copy.fd) == 0;
  ok = (::close(copy.fd) == 0) && ok;
  if (ok) ok = ::rename(copy.path.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(copy.path.c_str());
    return false;
  }
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool appendToFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes);
  return (::close(fd) == 0) && written;
}

std::size_t removeStaleTemporaryCopies(const std::string& path) {
  const auto [folder, name] = splitPath(path);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    if (isTemporaryCopyName(entry->d_name, name)) stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::size_t removed = 0;
  for (const auto& copy : stale) {
    removed += ::unlink(joinPath(folder, copy).c_str()) == 0;
  }
  return removed;
}

std::optional<std::string> setAside(const std::string& path) {
  std::string aside = path + ".damaged";
  if (::rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
  return aside;
}

bool makeDirectories(const std::string& path, mode_t mode, bool enforceMode) {
  std::error_code ec;
  bool existed = std::filesystem::is_directory(path, ec);
  if (!existed) {
    std::filesystem::create_directories(path, ec);
    if (ec && !std::filesystem::is_directory(path)) return false;
    return ::chmod(path.c_str(), mode) == 0;
  }
  if (enforceMode) return ::chmod(path.c_str(), mode) == 0;
  return true;
}

std::string joinPath(const std::string& folder, const std::string& component) {
  if (folder.empty()) return component;
  if (folder.back() == '/') return folder + component;
  return folder + "/" + component;
}

}  // namespace VeskPlatform::FileIO
