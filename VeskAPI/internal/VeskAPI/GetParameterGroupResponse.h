#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The server-side switches of the crash reporter and of the union-platform module.
struct GetParameterGroupResponse {
  struct Result {
    // "sentry_config": a free-form object (Booleans, texts, integers, doubles, objects, arrays).
    nlohmann::json sentryConfig = nlohmann::json::object();
    // "douyin_uop_config": absent when missing, null or not an object.
    std::optional<nlohmann::json> douyinUOPConfig;

    // True only when sentryConfig["enable"] is the text "1".
    bool sentryEnabled() const;
    // True only when douyinUOPConfig["enable"] is the JSON Boolean true.
    bool douyinUOPEnabled() const;

    static std::optional<Result> fromJSON(const nlohmann::json& value);
  };

  std::string code;  // "0" means success
  std::string reason;
  Result result;

  bool succeeded() const { return code == "0"; }

  // Every member is required; "sentry_config" must be an object.
  static std::optional<GetParameterGroupResponse> fromJSON(const nlohmann::json& value);
};

}  // namespace VeskAPI
