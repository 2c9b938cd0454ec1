#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/logging/LogLevel.h"
#include "VeskPlatform/logging/MetadataValue.h"

namespace VeskPlatform {

// Where a logger's records go. Records arrive synchronously on whatever thread logs, so an
// implementation must accept calls from several threads at once.
class VESKPLATFORM_EXPORT LogHandler {
 public:
  virtual ~LogHandler() = default;

  // One record. `metadata` is the record's own metadata (absent or empty when it has none); `file`,
  // `function` and `line` name the call site; `source` names the module that logged. The views are
  // valid for the duration of the call only.
  virtual void log(LogLevel level, const std::string& message,
                   const std::optional<Metadata>& metadata, std::string_view source,
                   std::string_view file, std::string_view function, unsigned line) = 0;

  // The handler's own metadata, added to every record it writes.
  virtual Metadata metadata() const = 0;
  virtual void setMetadata(Metadata metadata) = 0;
  virtual std::optional<MetadataValue> metadataValue(const std::string& key) const;
  // Sets one key; an absent value removes it.
  virtual void setMetadataValue(const std::string& key, std::optional<MetadataValue> value);

  // The lowest level this handler accepts; the logger filters with it before calling `log`.
  virtual LogLevel logLevel() const = 0;
  virtual void setLogLevel(LogLevel level) = 0;
};

}  // namespace VeskPlatform
