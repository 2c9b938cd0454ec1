#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DavarData/DavarDataExport.h"

// The cache files of the reporting client: messages accepted by the collector wait on disk, in
// the folder "zurur_ir" of the app's Documents folder, until the sender has delivered them.
//
// A file is named "cache_<unix seconds>" (a second file opened in the same second, or after the
// clock stepped back onto an existing name, gets "cache_<seconds>_<n>", n = 1, 2, ...). Its
// content is a JSON array without its closing bracket: "[" and the first message, then "," and
// each further message, every message compact on a line of its own:
//     [{"msgId":"A"}\n,{"msgId":"B"}\n
// Appending "]" gives the array. Each cycle of messages is added with one write (continued when
// the system takes only part of it) and synced. A process killed while it writes leaves every
// message of earlier writes whole, but the cycle under way can end torn: the kernel may stop a
// write that a kill meets between two pages, and nothing is cut back then. The reader keeps the
// whole messages of a torn file and drops only the unfinished tail. Files are made exclusively,
// mode 0600, in a 0700 folder.
namespace DavarData::CacheFiles {

inline constexpr const char* kFolderName = "zurur_ir";
inline constexpr const char* kNamePrefix = "cache_";

// The call that makes a file's writes durable: fsync unless a test puts a function of its own
// in its place (nullptr: fsync again), to see how the files take a failed sync.
using SyncFunction = int (*)(int fd);
void setSyncFunction(SyncFunction sync);

// Called with the folder before each folder step (making it, listing it), on the thread that takes
// the step: tests see which thread does the folder work, and may hold it there. nullptr: none.
using FolderObserver = void (*)(const std::string& directory);
void setFolderObserver(FolderObserver observer);

// <Documents>/zurur_ir of the app container.
std::string defaultDirectory();
// Creates the folder (and its parents) with mode 0700; false when it cannot be made.
bool ensureDirectory(const std::string& directory);

// The parts of a name the client makes; none for any other name.
struct CacheFileName {
  std::int64_t seconds = 0;
  std::int64_t serial = 0;  // 0 for "cache_<seconds>"
  bool operator<(const CacheFileName& o) const {
    return seconds != o.seconds ? seconds < o.seconds : serial < o.serial;
  }
};
std::optional<CacheFileName> parseName(const std::string& name);
std::string makeName(std::int64_t seconds, std::int64_t serial = 0);

// The names of the client's cache files in `directory`, oldest first (by the time in the name,
// then its serial); other entries are left alone.
std::vector<std::string> listOldestFirst(const std::string& directory);

// The bytes that add `messages` (JSON objects) to a file: with `first`, "[" before the first one.
std::string encodeMessages(const std::vector<nlohmann::json>& messages, bool first);

// Creates a new file for the time `seconds` (never replacing an existing one) holding `bytes`,
// written with one write, then synced with its folder. Returns the name, or none on failure (no
// file is left behind then).
std::optional<std::string> createExclusive(const std::string& directory, std::int64_t seconds,
                                           const std::string& bytes);
// Adds `bytes` at the end of an existing file with one write (continued when the system takes only
// part of it) and syncs it. A write that fails (even part-way) or cannot be synced is cut back to
// the file's size before it, so the file keeps its earlier messages and none of `bytes` (should the
// cut fail too, the part written stays, and its whole messages end up on disk twice when the
// caller, which keeps the messages of a failed write, writes them again). A kill during the write
// is not cut back: the file can end in part of `bytes`, torn inside a message, and readMessages
// keeps the whole messages before the tear (those of `bytes` written whole included) and drops the
// rest. False when the file cannot be opened (for example removed from outside), written or synced.
bool appendWhole(const std::string& directory, const std::string& name, const std::string& bytes);

// Reads a file: its whole messages in file order (a JSON array). A torn tail (a message cut by a
// crash) is dropped; messages before it are kept. None when the file cannot be read.
struct ReadResult {
  nlohmann::json messages = nlohmann::json::array();
  bool tornTail = false;  // something after the last whole message was dropped
};
std::optional<ReadResult> readMessages(const std::string& path);
// The same from the bytes of a file.
ReadResult parseContent(const std::string& bytes);

}  // namespace DavarData::CacheFiles
