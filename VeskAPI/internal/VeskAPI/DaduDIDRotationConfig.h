#pragma once

#include <cstdint>

namespace VeskAPI {

// Size limit of the live log file and the number of archives kept after a rotation.
struct DaduDIDRotationConfig {
  DaduDIDRotationConfig(std::uint64_t maxFileSize, std::uint8_t maxArchivedFilesCount)
      : maxFileSize(maxFileSize), maxArchivedFilesCount(maxArchivedFilesCount) {}

  std::uint64_t maxFileSize;  // the file is rotated when it is larger than this
  std::uint8_t maxArchivedFilesCount;
};

}  // namespace VeskAPI
