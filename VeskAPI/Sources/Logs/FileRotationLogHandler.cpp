#include "VeskAPI/FileRotationLogHandler.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "Logs/LogText.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Clock.h"

namespace VeskAPI {

using LogText::printDiagnostic;
using VeskPlatform::LogLevel;
using VeskPlatform::Metadata;

// One per live file path, shared by every handler of that path: the lock held over rotation and
// append, and the descriptor open for appending (-1 while closed).
struct FileRotationLogHandler::SharedFile {
  std::mutex mutex;
  int fd = -1;
  // Whether `fd` was found linked to the live file, and the live file's size: read from the file
  // when it is opened and at most once a second after that (`checkedAt`), and in between advanced
  // by what this process appends under the lock (absent when the live file cannot be found). A
  // file deleted or replaced by someone else is noticed at the next look; lines written before it
  // go to the old file.
  bool linked = false;
  std::optional<std::uint64_t> size;
  std::optional<VeskPlatform::Clock::TimePoint> checkedAt;
  // Whether the console was told that lines cannot be written to the file: a full disk fails every
  // line, and one console line per line logged would flood the game's console. Set by the first
  // failure, cleared by the next line written whole; a failure after that is told again.
  bool failureReported = false;

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    linked = false;
    checkedAt.reset();
  }
  ~SharedFile() { close(); }
};

namespace {

std::shared_ptr<FileRotationLogHandler::SharedFile> sharedFileFor(const std::string& path) {
  static std::mutex registryMutex;
  // Deliberately never destroyed: handlers may still log while static objects are torn down.
  static auto* registry =
      new std::map<std::string, std::weak_ptr<FileRotationLogHandler::SharedFile>>();
  std::lock_guard<std::mutex> lock(registryMutex);
  for (auto it = registry->begin(); it != registry->end();) {
    it = it->second.expired() ? registry->erase(it) : std::next(it);
  }
  auto& slot = (*registry)[path];
  auto shared = slot.lock();
  if (!shared) {
    shared = std::make_shared<FileRotationLogHandler::SharedFile>();
    slot = shared;
  }
  return shared;
}

// How long the live file's facts are trusted without looking at the file again.
constexpr auto kLiveFileCheckInterval = std::chrono::seconds(1);

// Link count and size of an open file. statx asking for just these two is several times cheaper
// than a full fstat right after a write on ext4.
bool openFileFacts(int fd, bool& linked, std::uint64_t& size) {
  struct statx facts {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_NLINK | STATX_SIZE, &facts) == 0) {
    linked = facts.stx_nlink > 0;
    size = facts.stx_size;
    return true;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  linked = st.st_nlink > 0;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::string errorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::string parentFolder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string threadDescription() {
  std::ostringstream text;
  text << "<Thread: " << std::this_thread::get_id() << ">";
  return text.str();
}

// Renames without ever replacing an existing file at `to` (fails with EEXIST instead).
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing target the same way.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

struct Archive {
  std::string path;
  struct timespec modified;
  std::optional<std::uint64_t> generation;  // the numeric extension, when it is one
  std::string name;
};

std::optional<std::uint64_t> numericExtension(const std::string& extension) {
  if (extension.empty() || extension.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : extension) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

FileRotationLogHandler::FileRotationLogHandler(std::string label, const std::string& filePath,
                                               std::string filePermission,
                                               DaduDIDRotationConfig rotationConfig,
                                               Metadata metadata)
    : label_(std::move(label)),
      filePermission_(std::move(filePermission)),
      rotationConfig_(rotationConfig),
      metadata_(std::move(metadata)) {
  std::string documents = VeskPlatform::AppContainer::documentsDirectory();
  while (documents.size() > 1 && documents.back() == '/') documents.pop_back();
  std::size_t start = filePath.find_first_not_of('/');
  fileURL_ = documents + "/" + (start == std::string::npos ? "" : filePath.substr(start));

  levelMembers_ = LogText::makeLevelTexts([this](const char* level) {
    std::string members = std::string("\",\"level\":\"") + level + "\",\"label\":";
    LogText::appendJSONString(members, label_);  // level names are plain letters
    return members.append(",\"caller\":\"");
  });
  hasOwnMetadata_.store(!metadata_.empty());

  if (fileURL_.back() == '/') throw FileError::isNotFile(fileURL_);
  validatePermission(fileURL_, filePermission_);

  shared_ = sharedFileFor(fileURL_);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  openFile();
}

FileRotationLogHandler::~FileRotationLogHandler() = default;

void FileRotationLogHandler::validatePermission(const std::string& fileURL,
                                                const std::string& permission) {
  bool valid = !permission.empty();
  unsigned value = 0;
  for (char c : permission) {
    if (!valid) break;
    if (c < '0' || c > '7') {
      valid = false;
    } else {
      value = value * 8 + static_cast<unsigned>(c - '0');
      if (value >= 512) valid = false;
    }
  }
  if (!valid) throw FileError::invalidPermission(fileURL, permission);
}

void FileRotationLogHandler::log(LogLevel level, const std::string& message,
                                 const std::optional<Metadata>& metadata, std::string_view,
                                 std::string_view file, std::string_view, unsigned line) {
  if (LogText::threadIsEnding()) return;  // the process (or this thread) is exiting
  // Built in this thread's buffer, which keeps its capacity between lines; nothing this handler
  // calls while the line is in use logs again.
  thread_local std::string text;
  text.clear();
  text.append("{\"time\":\"");
  LogText::appendRecordTime(text);  // digits, "-", ":", "." and "+" only
  text.append(LogText::levelText(levelMembers_, level));
  LogText::appendJSONContent(text, LogText::callerFile(file));
  LogText::appendCaller(text, "", line);
  text.append("\",\"msg\":\"");
  LogText::appendJSONContent(text, message);
  text.push_back('"');
  text.append(metadataText(metadata));
  text.push_back('}');

  // Size check, append and size check again under the file's lock, so that no other handler of
  // this file appends or rotates in between.
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    refreshLiveFile();
    rotateFiles();
    appendLine(text);
    rotateFiles();
  }
  if (text.capacity() > LogText::kKeptBufferCapacity) std::string().swap(text);
}

std::string FileRotationLogHandler::metadataText(const std::optional<Metadata>& metadata) const {
  const bool recordHasMetadata = metadata && !metadata->empty();
  if (!recordHasMetadata && !hasOwnMetadata_.load(std::memory_order_relaxed)) return "";
  Metadata merged;
  {
    std::lock_guard<std::mutex> lock(metadataMutex_);
    if (metadata_.empty() && (!metadata || metadata->empty())) return "";
    merged = metadata_;
  }
  if (metadata) {
    for (const auto& [key, value] : *metadata) merged[key] = value;
  }
  std::string text;
  std::string valueText;
  for (const auto& [key, value] : merged) {
    text.push_back(',');
    LogText::appendJSONString(text, key);
    text.push_back(':');
    valueText.clear();
    LogText::appendMetadataText(valueText, key, value);
    LogText::appendJSONString(text, valueText);
  }
  return text;
}

Metadata FileRotationLogHandler::metadata() const {
  std::lock_guard<std::mutex> lock(metadataMutex_);
  return metadata_;
}

void FileRotationLogHandler::setMetadata(Metadata metadata) {
  std::lock_guard<std::mutex> lock(metadataMutex_);
  metadata_ = std::move(metadata);
  hasOwnMetadata_.store(!metadata_.empty(), std::memory_order_relaxed);
}

std::optional<std::uint64_t> FileRotationLogHandler::fileSize(const std::string& fileURL) {
  struct stat st {};
  if (::stat(fileURL.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void FileRotationLogHandler::refreshLiveFile() {
  const auto now = VeskPlatform::Clock::currentNow();
  if (shared_->fd >= 0 && shared_->linked && shared_->checkedAt &&
      now - *shared_->checkedAt < kLiveFileCheckInterval) {
    return;  // looked at less than a second ago; the size is kept up to date by our appends
  }
  shared_->checkedAt = now;
  bool linked = false;
  std::uint64_t size = 0;
  if (shared_->fd >= 0 && openFileFacts(shared_->fd, linked, size) && linked) {
    shared_->linked = true;
    shared_->size = size;
    return;
  }
  // Closed, or the live file was deleted under the descriptor: look at the path itself.
  shared_->linked = false;
  shared_->size = fileSize(fileURL_);
}

std::optional<std::uint64_t> FileRotationLogHandler::liveFileSize() const { return shared_->size; }

bool FileRotationLogHandler::ensureOpen() {
  if (shared_->fd >= 0 && shared_->linked) return true;
  shared_->close();  // the live file was deleted: make a new one
  try {
    openFile();
    return true;
  } catch (const FileError& error) {
    reportAppendFailure(error.description());
    return false;
  }
}

void FileRotationLogHandler::reportAppendFailure(const std::string& error) {
  if (shared_->failureReported) return;
  shared_->failureReported = true;
  printDiagnostic("error in appending data in a file, error: " + error +
                  ", file: " + FileError::locationText(fileURL_));
}

void FileRotationLogHandler::appendLine(std::string& line) {
  if (!ensureOpen()) return;
  // Line and CR LF in one write: with O_APPEND the kernel places them together at the end.
  line.append("\r\n");
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(shared_->fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      reportAppendFailure(errorText(written < 0 ? errno : EIO));
      return;
    }
    if (shared_->size) *shared_->size += static_cast<std::uint64_t>(written);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  shared_->failureReported = false;
}

void FileRotationLogHandler::rotateFiles() {
  auto size = liveFileSize();
  if (!size || *size <= rotationConfig_.maxFileSize) return;
  rotateOldArchivedFiles();
  archiveTargetFile();
  removeExtraArchivedFiles(fileURL_, rotationConfig_.maxArchivedFilesCount);
  printDiagnostic("will openFile in rotateFiles");
  shared_->close();
  try {
    openFile();
  } catch (const FileError& error) {
    printDiagnostic("error in openFile while rotating, error: " + error.description());
  }
}

std::vector<std::string> FileRotationLogHandler::ascArchivedFileURLs(const std::string& fileURL) {
  const std::string folder = parentFolder(fileURL);
  const std::string liveName = lastComponent(fileURL);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    printDiagnostic("error in ascArchivedFileURLs, error: " + errorText(errno));
    return {};
  }
  std::vector<Archive> archives;
  bool failed = false;
  int failure = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    auto dot = name.rfind('.');
    if (name == liveName || dot == std::string::npos || dot == 0 || dot + 1 == name.size())
      continue;
    if (name.compare(0, dot, liveName) != 0 || dot != liveName.size()) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      failed = true;
      failure = errno;
      break;
    }
    if (!S_ISREG(st.st_mode)) continue;
    archives.push_back({path, st.st_mtim, numericExtension(name.substr(dot + 1)), name});
  }
  ::closedir(dir);
  if (failed) {
    printDiagnostic("error in ascArchivedFileURLs, error: " + errorText(failure));
    return {};
  }
  // Listing order: numbered archives from the highest number down, then the others by name. The
  // modification dates decide; on equal dates the listing order stands.
  std::sort(archives.begin(), archives.end(), [](const Archive& a, const Archive& b) {
    if (a.generation && b.generation) return *a.generation > *b.generation;
    if (a.generation != b.generation) return a.generation.has_value();
    return a.name < b.name;
  });
  std::stable_sort(archives.begin(), archives.end(), [](const Archive& a, const Archive& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    return a.modified.tv_nsec < b.modified.tv_nsec;
  });
  std::vector<std::string> paths;
  paths.reserve(archives.size());
  for (auto& archive : archives) paths.push_back(std::move(archive.path));
  return paths;
}

void FileRotationLogHandler::rotateOldArchivedFiles() {
  const auto archives = ascArchivedFileURLs(fileURL_);
  const std::size_t count = archives.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t generation = count - i + 1;
    const std::string target = fileURL_ + "." + std::to_string(generation);
    printDiagnostic("generationNumber: " + std::to_string(generation) +
                    ", rotatedFileURL: " + FileError::locationText(target));
    if (target == archives[i]) continue;  // already there
    if (!renameNoReplace(archives[i], target)) {
      if (errno == EEXIST) continue;  // an archive holds that name: leave this one where it is
      printDiagnostic("error in rotating old archive files, error: " + errorText(errno));
      return;
    }
  }
}

void FileRotationLogHandler::archiveTargetFile() {
  if (!renameNoReplace(fileURL_, fileURL_ + ".1")) {
    printDiagnostic("error in archiving the target file, error: " + errorText(errno));
  }
}

void FileRotationLogHandler::removeExtraArchivedFiles(const std::string& fileURL,
                                                      std::uint8_t maxCount) {
  const auto archives = ascArchivedFileURLs(fileURL);
  if (archives.size() <= maxCount) return;
  const std::size_t extra = archives.size() - maxCount;
  for (std::size_t i = 0; i < extra; ++i) {
    const std::string text = FileError::locationText(archives[i]);
    printDiagnostic(text + " will be removed...");
    if (::unlink(archives[i].c_str()) != 0) {
      printDiagnostic("error in removing extra archived files, error: " + errorText(errno));
      return;
    }
    printDiagnostic(text + " has been removed");
  }
}

void FileRotationLogHandler::openFile() {
  bool linked = false;
  std::uint64_t size = 0;
  // Another handler of this file has it open already and it is still there: that descriptor
  // proves it can be written, so this handler (a category logger made later) shares it.
  if (shared_->fd >= 0 && openFileFacts(shared_->fd, linked, size) && linked) {
    printDiagnostic("filePath exists, filePath: " + fileURL_);
    shared_->linked = true;
    shared_->size = size;
    return;
  }

  struct stat st {};
  if (::stat(fileURL_.c_str(), &st) == 0) {
    // The file is there, so its folder is too.
    printDiagnostic("filePath exists, filePath: " + fileURL_);
  } else {
    const std::string folder = parentFolder(fileURL_);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw FileError::creatingDirectoryFailed(folder + "/");
    const auto mode = static_cast<mode_t>(std::stoul(filePermission_, nullptr, 8));
    int fd = ::open(fileURL_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) throw FileError::creatingFileFailed(fileURL_);
    if (fd >= 0) {
      ::fchmod(fd, mode);  // exactly the given bits, whatever the umask
      ::close(fd);
      printDiagnostic("succeeded in creating filePath" + threadDescription());
    }
  }

  int fd = ::open(fileURL_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) throw FileError::openingForWritingFailed(fileURL_);
  shared_->close();
  shared_->fd = fd;
  shared_->linked = openFileFacts(fd, linked, size) && linked;
  shared_->size = shared_->linked ? std::optional<std::uint64_t>(size) : std::nullopt;
}

}  // namespace VeskAPI
