#pragma once

#include <cstdint>
#include <string>

namespace VeskAPI {

// What the handler factory reads when it makes a category logger's handler. Only the two switches
// ever change (as the configuration the SDK fetches sets them); the file settings stay as below.
struct VeskLoggerOptions {
  bool logCollectEnabled = true;                        // hand every line to the game's delegate
  bool logFileEnabled = true;                           // also write the rotating log file
  std::uint64_t logMaxFileByteSize = 10485760;          // live file limit, bytes
  std::uint8_t logMaxArchivedFilesCount = 3;            // archives kept after a rotation
  std::string logFilePath = "DaduDID/Log/dadudid.log";  // relative to the app's Documents folder
};

}  // namespace VeskAPI
