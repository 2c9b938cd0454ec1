#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/APIResult.h"

namespace VeskAPI {

// Whether a Passport configuration reply has been accepted: false at process start, true after a
// reply with code 1, false again after a failed request or any other reply. Read by the China
// login, which asks for the configuration again while it is false. Any thread.
std::atomic<bool>& isPassportConfigLoaded();

// The Passport configuration state of the China flavour: the address of the web captcha page.
// Filled by the China start-up and by a login that finds the configuration missing; read by the
// captcha flow.
class GlobalPassportConfig {
 public:
  GlobalPassportConfig() = delete;

  // The captcha page address from the last accepted reply; "" before one (or when it named none).
  static std::string captchaH5Url();

  // Applies the outcome of the Passport configuration call (on the main queue, where the call
  // completes):
  // - failed request or a reply that is not an object: completion(false), then the loaded flag
  //   false;
  // - code 1: flag true, captchaH5Url from the text "config"."captcha_h5_url" (else ""),
  //   completion(true);
  // - any other code, or no integer "code": toast of the reply's "msg" text, completion(false),
  //   then the flag false.
  static void update(const Result<std::optional<nlohmann::json>>& outcome,
                     const std::function<void(bool)>& completion);
};

}  // namespace VeskAPI
