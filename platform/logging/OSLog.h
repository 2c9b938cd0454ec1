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

// A handle on the system log for one subsystem and category. Entries go to the output, the SDK's
// console (standard error by default), one write per entry: "<type> [<subsystem>:<category>]
// <text>\n". Thread-safe.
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
  // The SDK's console: where entries and plain console lines (print) are written, standard error
  // by default; a negative descriptor writes nothing. Every console write of the SDK's libraries
  // goes here, so this one descriptor decides all of it (a game sets it through
  // VeskAPI::VeskLogger::setConsoleOutput). Any thread; takes effect from the next write.
  static void setOutputDescriptor(int fd);
  // The console descriptor now; -1 when nothing is written.
  static int outputDescriptor();
  // Writes one plain line, the text and a line end in a single write, to the console: a note that
  // is no system-log entry (the log file's own diagnostics, the reporting client's warnings).
  // Touches no static object that has a destructor, so code running while the process exits may
  // call it.
  static void print(const std::string& text);
  // Whether an entry written now would reach anyone (an output descriptor or an observer), so that
  // a writer can skip making an entry nobody reads.
  static bool hasReader();

 private:
  std::string subsystem_;
  std::string category_;
  std::array<std::string, 4> prefixes_;  // "<type> [<subsystem>:<category>] " for each type
};

}  // namespace VeskPlatform
