#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/ConfigModel.h"

// What the Global account and pay services read of the configuration and of the dictionaries they
// receive. Internal to the core.
namespace VeskAPI::GBServerSettings {

struct ServerConfig {
  std::string host;  // the SDK server's address, ending in "/"
  std::string appId;
  std::string planId;
};

// The SDK server settings of the loaded configuration; empty texts before it is loaded.
inline ServerConfig serverConfig() {
  auto config = configModel();
  if (!config) return {};
  return {config->sdk_host_domain, config->sdk_app_id, config->sdk_plan_id};
}

// The member `key` of `dict` when it is a text, else the empty text.
inline std::string textMember(const nlohmann::json& dict, const char* key) {
  if (!dict.is_object()) return {};
  const auto it = dict.find(key);
  return it != dict.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace VeskAPI::GBServerSettings
