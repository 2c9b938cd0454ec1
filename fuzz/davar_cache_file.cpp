// The reporting client's cache files as the sender reads them back after a crash or from a folder
// someone else wrote into: any bytes give whole JSON values only (a torn tail is dropped, never a
// crash); and the messages read back, written again as a new file, read back the same, whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DavarDataInternal/CacheFiles.h"
#include "FuzzApp.h"

namespace CacheFiles = DavarData::CacheFiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(VeskFuzz::asText(data, size));
  const auto read = CacheFiles::parseContent(bytes);
  if (!read.messages.is_array()) std::abort();
  std::vector<nlohmann::json> messages;
  for (const auto& message : read.messages) messages.push_back(message);
  if (messages.empty()) return 0;
  const auto again = CacheFiles::parseContent(CacheFiles::encodeMessages(messages, true));
  if (again.tornTail || again.messages != read.messages) std::abort();
  return 0;
}
