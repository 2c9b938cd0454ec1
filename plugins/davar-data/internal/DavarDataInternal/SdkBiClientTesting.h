#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DavarData/DavarDataExport.h"
#include "DavarDataInternal/DataCollect.h"

namespace DavarData {

// What the library's own tests see of the reporting client and set before starting it.
class SdkBiClientTesting {
 public:
  // Options of the collector the next successful start creates (cache folder, upload transport).
  static void setCollectorOptions(DataCollectOptions options);
  // Sees every message the send step hands to the collector, on the sending thread, just before
  // the collector takes it. Empty: none.
  static void setSentMessageObserver(std::function<void(const nlohmann::json&)> observer);

  static std::shared_ptr<DataCollect> collector();
  static std::optional<std::string> sessionId();
  static std::optional<std::string> channelId();
  static std::optional<std::string> appId();
  static std::string sdkVersion();
  static std::string qjVersion();
  static int isRunning();
  // The address of a strategy request for this channel and app id under the app bundle's
  // settings, or none when the settings refuse it (logged as the request would).
  static std::optional<std::string> reportStrategyAddress(const std::optional<std::string>& channel,
                                                          const std::optional<std::string>& appId);
};

}  // namespace DavarData
