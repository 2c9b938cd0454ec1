#pragma once

#include <string>

#include <nlohmann/json.hpp>

#define VESK_NAVER_EXPORT __attribute__((visibility("default")))

namespace VeskNaverLogin {

// The settings of the Naver login module, as the Global start-up hands them over: the client id,
// the client secret and the client app name of the game's Naver application.
class VESK_NAVER_EXPORT NaverOptions {
 public:
  NaverOptions() = default;
  // Each field takes the value of its key ("app_id", "app_key", "app_name") when the settings
  // object holds it as a text; otherwise (missing, null, another kind, not an object) it stays "".
  explicit NaverOptions(const nlohmann::json& settings);

  std::string appId;    // the connection's consumer key
  std::string appKey;   // the connection's consumer secret: never logged
  std::string appName;  // the connection's app name
};

}  // namespace VeskNaverLogin
