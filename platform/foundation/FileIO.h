#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace VeskPlatform::FileIO {

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// Writes `bytes` to `path` atomically: a temporary file in the same folder with mode `mode`, fsync,
// rename over the target, fsync of the folder. A crash leaves either the old or the new content.
bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode);

// Creates a folder and its missing parents; the last component gets `mode` (existing folders are
// tightened to it when `enforceMode`). Returns false when the folder cannot be made.
bool makeDirectories(const std::string& path, mode_t mode, bool enforceMode = false);

std::string joinPath(const std::string& folder, const std::string& component);

}  // namespace VeskPlatform::FileIO
