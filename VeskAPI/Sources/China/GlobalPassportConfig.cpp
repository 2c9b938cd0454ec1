#include "China/GlobalPassportConfig.h"

#include <mutex>

#include "NetWorking/API/JSONCoding.h"
#include "VeskAPI/VeskHUD.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI {

namespace {
std::mutex& captchaMutex() {
  static std::mutex mutex;
  return mutex;
}
// Never destroyed: the address is read on any thread, also while the process exits.
std::string& captchaSlot() {
  static VeskPlatform::NeverDestroyed<std::string> address;
  return *address;
}

void finish(const std::function<void(bool)>& completion, bool accepted) {
  if (completion) completion(accepted);
}
}  // namespace

std::atomic<bool>& isPassportConfigLoaded() {
  static std::atomic<bool> loaded{false};
  return loaded;
}

std::string GlobalPassportConfig::captchaH5Url() {
  std::lock_guard<std::mutex> lock(captchaMutex());
  return captchaSlot();
}

void GlobalPassportConfig::update(const Result<std::optional<nlohmann::json>>& outcome,
                                  const std::function<void(bool)>& completion) {
  // A failed call or a reply that is not an object: nothing to show, ask again next time.
  if (!outcome.ok() || !outcome.value->has_value() || !(*outcome.value)->is_object()) {
    finish(completion, false);
    isPassportConfigLoaded() = false;
    return;
  }
  const JSONCodingReader fields(**outcome.value);
  const nlohmann::json* code = fields.member("code");
  const auto codeValue = code ? jsonInt64(*code) : std::nullopt;

  if (codeValue == 1) {
    const nlohmann::json* config = fields.member("config");
    std::string address;
    if (config && config->is_object()) {
      address = JSONCodingReader(*config).textIfText("captcha_h5_url").value_or("");
    }
    {
      std::lock_guard<std::mutex> lock(captchaMutex());
      captchaSlot() = std::move(address);
    }
    isPassportConfigLoaded() = true;  // after the address, so whoever sees true finds it
    finish(completion, true);
    return;
  }

  // A refusal, or a reply without an integer "code": the server's message is shown and the
  // configuration must be asked for again before the next login.
  VeskHUD::toast(fields.textIfText("msg").value_or(""));
  finish(completion, false);
  isPassportConfigLoaded() = false;
}

}  // namespace VeskAPI
