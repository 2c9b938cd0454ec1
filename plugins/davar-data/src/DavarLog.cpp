#include "DavarDataInternal/DavarLog.h"

#include <cstring>

#include "platform/logging/OSLog.h"

namespace DavarData {

void davarLog(const char* file, int line, const std::string& text) {
  static const VeskPlatform::OSLog log("DavarData", "client");
  if (!VeskPlatform::OSLog::hasReader()) return;
  const char* slash = file ? std::strrchr(file, '/') : nullptr;
  const char* name = slash ? slash + 1 : (file ? file : "");
  std::string entry = "DAVAR DATA\t(";
  entry.append(name).append(":").append(std::to_string(line)).append(") ").append(text);
  log.write(VeskPlatform::OSLogType::defaultType, entry);
}

}  // namespace DavarData
