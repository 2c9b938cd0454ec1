/*
 * Keeps collected messages in append-only files named by a time in seconds, so that they outlive
 * the process until they are read back. A file is an unfinished JSON array: encodeMessages writes
 * the opening bracket and the separators, createExclusive and appendWhole put those bytes on disk,
 * and the closing bracket is added only in memory by parseContent. Both writers report success
 * only after the file is synced, and undo a failed write by deleting the file or cutting it back.
 * listOldestFirst finds the files again through their names. The only shared state is the two
 * atomic test hooks.
 */
#include "DavarDataInternal/CacheFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"

namespace DavarData::CacheFiles {

namespace {

// Writes all of `bytes` (one write unless the system cuts it short).
bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal that arrives before anything was written is no failure; the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    // Without progress the loop would never end, so a zero-byte write counts as a failure.
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::atomic<SyncFunction> syncFunction{nullptr};
std::atomic<FolderObserver> folderObserver{nullptr};

void observeFolder(const std::string& directory) {
  if (const FolderObserver observer = folderObserver.load()) observer(directory);
}

// Makes what was written to `fd` durable: fsync, or the function a test put in its place.
int syncFile(int fd) {
  // Loaded once into a local, so a hook reset by another thread between the test and the call
  // cannot lead to a null call.
  const SyncFunction sync = syncFunction.load();
  return sync ? sync(fd) : ::fsync(fd);
}

// A new file's directory entry needs a sync of its own to survive a power loss. This is best
// effort: a folder that cannot be opened or synced does not fail the caller.
void syncFolder(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncFile(fd);
  ::close(fd);
}

bool parseDigits(const std::string& text, std::size_t from, std::size_t to, std::int64_t* out) {
  // Eighteen digits always fit in 64 signed bits, so the sum below cannot overflow. An empty range
  // is refused too.
  if (to <= from || to - from > 18) return false;
  std::int64_t value = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  *out = value;
  return true;
}

// End (one past the closing brace) of the JSON object that starts at `start`, or npos when the text
// ends first. Braces inside strings do not count.
std::size_t objectEnd(const std::string& text, std::size_t start) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // For {"a":[1]} the depth runs 1, 2, 1, 0 and the result is 9. The two kinds of bracket are
      // not told apart; a mismatch is left for the JSON parser to reject.
      if (--depth == 0) return i + 1;
    }
  }
  return std::string::npos;
}

bool isSpaceOrComma(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ','; }

}  // namespace

void setSyncFunction(SyncFunction sync) { syncFunction.store(sync); }

void setFolderObserver(FolderObserver observer) { folderObserver.store(observer); }

std::string defaultDirectory() {
  return VeskPlatform::FileIO::joinPath(VeskPlatform::AppContainer::documentsDirectory(),
                                        kFolderName);
}

bool ensureDirectory(const std::string& directory) {
  observeFolder(directory);
  return VeskPlatform::FileIO::makeDirectories(directory, 0700, true);
}

// Reads back what makeName writes. After the prefix, "170" gives 170 seconds and "170_2" adds
// serial 2, while "170_" and "170_0" are refused, since makeName leaves out a zero serial.
std::optional<CacheFileName> parseName(const std::string& name) {
  const std::string prefix = kNamePrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::size_t start = prefix.size();
  const std::size_t underscore = name.find('_', start);
  CacheFileName parsed;
  if (underscore == std::string::npos) {
    if (!parseDigits(name, start, name.size(), &parsed.seconds)) return std::nullopt;
    return parsed;
  }
  if (!parseDigits(name, start, underscore, &parsed.seconds) ||
      !parseDigits(name, underscore + 1, name.size(), &parsed.serial) || parsed.serial == 0)
    return std::nullopt;
  return parsed;
}

std::string makeName(std::int64_t seconds, std::int64_t serial) {
  std::string name = kNamePrefix + std::to_string(seconds);
  if (serial > 0) name += "_" + std::to_string(serial);
  return name;
}

std::vector<std::string> listOldestFirst(const std::string& directory) {
  observeFolder(directory);
  std::vector<std::pair<CacheFileName, std::string>> found;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (auto parsed = parseName(name)) found.emplace_back(*parsed, name);
    }
    ::closedir(dir);
  }
  // readdir returns entries in no particular order.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& f : found) names.push_back(std::move(f.second));
  return names;
}

// Two messages a and b with `first` set give "[a\n,b\n"; a later c without it gives ",c\n", which
// continues the same array. An empty list gives no text at all, not even the bracket.
std::string encodeMessages(const std::vector<nlohmann::json>& messages, bool first) {
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    out += (first && i == 0) ? '[' : ',';
    out += VeskPlatform::JSONText::dump(messages[i]);
    out += '\n';
  }
  return out;
}

std::optional<std::string> createExclusive(const std::string& directory, std::int64_t seconds,
                                           const std::string& bytes) {
  for (std::int64_t serial = 0; serial < 100000; ++serial) {
    const std::string name = makeName(seconds, serial);
    const std::string path = VeskPlatform::FileIO::joinPath(directory, name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // The name is taken, perhaps by a file from the same second, so the next serial is tried.
      // Any other error would repeat for every serial and ends the search.
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    ::fchmod(fd, 0600);
    const bool ok = writeAll(fd, bytes) && syncFile(fd) == 0;
    ::close(fd);
    // A partly written file must not stay behind, or a later listing would pick it up.
    if (!ok) {
      ::unlink(path.c_str());
      return std::nullopt;
    }
    syncFolder(directory);
    return name;
  }
  return std::nullopt;
}

bool appendWhole(const std::string& directory, const std::string& name, const std::string& bytes) {
  const std::string path = VeskPlatform::FileIO::joinPath(directory, name);
  // Without O_CREAT a vanished file makes the append fail, instead of starting a new file that
  // lacks its opening bracket.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The size before the write is the point to cut back to, which holds only while nobody else
  // appends to this file.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  // A failed or short write, and a write that could not be synced, are cut back off: the file
  // ends after its last whole message, and the caller keeps the messages for its next write, so
  // none of them ends up in the file twice.
  const bool ok = writeAll(fd, bytes) && syncFile(fd) == 0;
  if (!ok && ::ftruncate(fd, st.st_size) == 0) (void)syncFile(fd);
  ::close(fd);
  return ok;
}

ReadResult parseContent(const std::string& bytes) {
  ReadResult result;
  // The usual case: the file plus "]" is the array.
  auto whole = VeskPlatform::JSONText::parse(bytes + "]");
  if (!whole.is_discarded() && whole.is_array()) {
    result.messages = std::move(whole);
    return result;
  }
  // A damaged file: keep every whole message object, drop what cannot be read.
  std::size_t pos = 0;
  while (pos < bytes.size() && isSpaceOrComma(bytes[pos])) ++pos;
  if (pos < bytes.size() && bytes[pos] == '[') ++pos;
  while (pos < bytes.size()) {
    while (pos < bytes.size() && isSpaceOrComma(bytes[pos])) ++pos;
    if (pos >= bytes.size()) break;
    // With no object start here there is no reliable place to resume, so the rest is given up.
    if (bytes[pos] != '{') {
      result.tornTail = true;
      break;
    }
    const std::size_t end = objectEnd(bytes, pos);
    if (end == std::string::npos) {
      result.tornTail = true;
      break;
    }
    auto message = VeskPlatform::JSONText::parse(std::string_view(bytes).substr(pos, end - pos));
    // The braces balanced but the text is not valid JSON. Only this piece is dropped, and the scan
    // goes on behind it, so tornTail can also mean damage in the middle.
    if (message.is_discarded() || !message.is_object()) {
      result.tornTail = true;
    } else {
      result.messages.push_back(std::move(message));
    }
    pos = end;
  }
  return result;
}

// None means that the file could not be read; a damaged file still gives a result with whatever
// messages were recovered.
std::optional<ReadResult> readMessages(const std::string& path) {
  const auto bytes = VeskPlatform::FileIO::readFile(path);
  if (!bytes) return std::nullopt;
  return parseContent(*bytes);
}

}  // namespace DavarData::CacheFiles
