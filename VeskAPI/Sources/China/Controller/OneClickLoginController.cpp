#include "China/Controller/OneClickLoginController.h"

#include <nlohmann/json.hpp>

#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/MainQueue.h"

namespace VeskAPI {

using VeskPlatform::CarrierLoginKit;

namespace {
const VeskPlatform::Logger& loginLogger() {
  static const VeskPlatform::Logger* const logger = new VeskPlatform::Logger(VeskLogger::login());
  return *logger;
}

// Runs on the main queue with the kit's pre-fetch answer.
void preGetPhoneFinished(const CarrierLoginKit::Result& result) {
  if (result.code == 1000) {
    std::string number;
    if (result.data && result.data->is_object()) {
      const auto it = result.data->find("number");
      if (it != result.data->end() && it->is_string()) number = it->get<std::string>();
    }
    // The carrier hands out the number already masked.
    info(loginLogger(), "预取号成功", {{"phone-number", number}});
    return;
  }
  warning(loginLogger(), "预取号失败");
  ThinkingDataManager::onEventWith(
      ThinkingEventType::LOGIN_PROCESS_EVENT, CHThinkingSteps::tq_open_one_click_login_error,
      nlohmann::json(result.code), OneClickLoginController::failedInfo(result));
}
}  // namespace

void OneClickLoginController::preGetPhone() {
  CarrierLoginKit::shared().preGetPhonenumber([](const CarrierLoginKit::Result& result) {
    VeskPlatform::MainQueue::shared().async([result] { preGetPhoneFinished(result); });
  });
}

std::string OneClickLoginController::failedInfo(const CarrierLoginKit::Result& result) {
  const nlohmann::json dict = {
      {"code", result.code},
      {"message", result.message.value_or("")},
      {"innerCode", result.innerCode},
      {"innerDesc", result.innerDesc.value_or("")},
      {"errorDesc", result.error ? result.error->localizedDescription : std::string()},
  };
  warning(loginLogger(), "carrier kit result", dict);
  return Util::jsonData(dict).value_or("");
}

}  // namespace VeskAPI
