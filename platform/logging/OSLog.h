#pragma once

#include <array>
#include <functional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// The kinds of entry the system log keeps.
enum class OSLogType { debug, defaultType, error, fault };

// "debug", "default", "error", "fault".
VESKPLATFORM_EXPORT const char* toString(OSLogType type);

// A handle on the system log for one subsystem and category. Entries go to standard error, one
// write per entry: "<type> [<subsystem>:<category>] <text>\n". Thread-safe.
class VESKPLATFORM_EXPORT OSLog {
 public:
  OSLog(std::string subsystem, std::string category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  void write(OSLogType type, const std::string& text) const;

  struct Entry {
    std::string subsystem;
    std::string category;
    OSLogType type;
    std::string text;
  };
  using Observer = std::function<void(const Entry&)>;

  // Sees every entry, on the writing thread, besides the output (a host reads the log this way).
  // An empty observer removes it.
  static void setObserver(Observer observer);
  // Where entries are written (standard error by default); -1 writes nothing.
  static void setOutputDescriptor(int fd);
  // Whether an entry written now would reach anyone (an output descriptor or an observer), so that
  // a writer can skip making an entry nobody reads.
  static bool hasReader();

 private:
  std::string subsystem_;
  std::string category_;
  std::array<std::string, 4> prefixes_;  // "<type> [<subsystem>:<category>] " for each type
};

}  // namespace VeskPlatform
