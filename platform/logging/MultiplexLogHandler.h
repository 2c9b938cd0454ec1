#pragma once

#include <memory>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/logging/LogHandler.h"

namespace VeskPlatform {

// Forwards every record to a fixed list of handlers, in list order, each filtering by its own
// level.
class VESKPLATFORM_EXPORT MultiplexLogHandler final : public LogHandler {
 public:
  explicit MultiplexLogHandler(std::vector<std::shared_ptr<LogHandler>> handlers);

  void log(LogLevel level, const std::string& message, const std::optional<Metadata>& metadata,
           std::string_view source, std::string_view file, std::string_view function,
           unsigned line) override;

  // The handlers' metadata merged in list order (a later handler's value wins on an equal key);
  // setting it sets every handler's.
  Metadata metadata() const override;
  void setMetadata(Metadata metadata) override;
  void setMetadataValue(const std::string& key, std::optional<MetadataValue> value) override;
  // The lowest level of the handlers; setting it sets every handler's.
  LogLevel logLevel() const override;
  void setLogLevel(LogLevel level) override;

  const std::vector<std::shared_ptr<LogHandler>>& handlers() const { return handlers_; }

 private:
  const std::vector<std::shared_ptr<LogHandler>> handlers_;
};

}  // namespace VeskPlatform
