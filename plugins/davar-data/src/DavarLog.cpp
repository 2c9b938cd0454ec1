/*
 * Turns a source position and a text into one tab-marked log line and writes it at default or
 * error level; both public functions go through the same private writer.
 */
#include "DavarDataInternal/DavarLog.h"

#include <cstring>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/logging/OSLog.h"

namespace DavarData {

namespace {

void write(const char* file, int line, const std::string& text, VeskPlatform::OSLogType type) {
  // Never destroyed: the client's threads log while the process exits too.
  static const VeskPlatform::NeverDestroyed<const VeskPlatform::OSLog> log("DavarData", "client");
  // Checked before the string is built, so a line that nobody reads costs no formatting.
  if (!VeskPlatform::OSLog::hasReader()) return;
  // Keeps the part after the last slash: "src/a/Foo.cpp" becomes "Foo.cpp", and a null file gives
  // an empty name.
  const char* slash = file ? std::strrchr(file, '/') : nullptr;
  const char* name = slash ? slash + 1 : (file ? file : "");
  std::string entry = "DAVAR DATA\t(";
  entry.append(name).append(":").append(std::to_string(line)).append(") ").append(text);
  log->write(type, entry);
}

}  // namespace

void davarLog(const char* file, int line, const std::string& text) {
  write(file, line, text, VeskPlatform::OSLogType::defaultType);
}

void davarLogError(const char* file, int line, const std::string& text) {
  write(file, line, text, VeskPlatform::OSLogType::error);
}

}  // namespace DavarData
