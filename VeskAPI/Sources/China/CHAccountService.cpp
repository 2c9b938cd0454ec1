#include "China/CHAccountService.h"

#include <algorithm>

#include "China/Controller/AutoLoginController.h"
#include "China/VeskViewController.h"
#include "DaduDIDCallBack.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LoginStartEvent.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"

namespace VeskAPI {

namespace {
// The stored history list: the JSON text of [{"passport", "token"}, ...], newest first, kept in
// the keychain item store because it carries login tokens.
const char* const kHistoryKey = "save_user_infos";

// The stored entries, or none when the item is missing, unreadable, not JSON or not an array of
// objects (one stray element spoils the whole list, as it cannot be told apart from damage).
std::vector<nlohmann::json> storedHistory() {
  auto stored = Util::keychain().getString(kHistoryKey);
  if (!stored.ok() || !stored.value) return {};
  auto list = nlohmann::json::parse(*stored.value, nullptr, false);
  if (!list.is_array()) return {};
  const bool allObjects =
      std::all_of(list.begin(), list.end(), [](const nlohmann::json& e) { return e.is_object(); });
  if (!allObjects) return {};
  return std::vector<nlohmann::json>(list.begin(), list.end());
}

const VeskPlatform::Logger& loginLogger() {
  static const VeskPlatform::Logger* const logger = new VeskPlatform::Logger(VeskLogger::login());
  return *logger;
}

void trackLogin(const ThinkingStep& step, std::optional<nlohmann::json> code,
                std::optional<std::string> msg, bool isAutoLogin) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, std::move(code),
                                   std::move(msg),
                                   std::make_shared<ThinkingDataModel>(isAutoLogin));
}
}  // namespace

CHAccountService& CHAccountService::shared() {
  static CHAccountService* const service = new CHAccountService();  // lives for the process
  return *service;
}

std::vector<std::shared_ptr<CHUserModel>> CHAccountService::historyUserArr() const {
  std::lock_guard<std::mutex> lock(historyMutex_);
  return historyUserArr_;
}

void CHAccountService::loadHistoryUsers() {
  currentUser_->load();
  const auto entries = storedHistory();
  std::lock_guard<std::mutex> lock(historyMutex_);
  for (const auto& entry : entries) {
    auto user = std::make_shared<CHUserModel>();
    user->setup(entry);
    const auto passport = user->passportID();
    const bool known =
        std::any_of(historyUserArr_.begin(), historyUserArr_.end(),
                    [&](const auto& kept) { return kept->passportID() == passport; });
    if (!known) historyUserArr_.push_back(std::move(user));
  }
}

void CHAccountService::tokenLogin(const Result<PassportResponse>& outcome) {
  if (!outcome.ok()) {
    // The Passport call has already shown "网络错误" for a failed exchange.
    const std::string description = outcome.error ? outcome.error->description : std::string();
    error(loginLogger(), "token登录失败 step2", {{"error-description", description}});
    DaduDIDCallBack::onLoginFailure(Util::commonCallbackJson(
        VeskCode::NetError, std::string("网络错误"), VeskCode::Null, std::string()));
    return;
  }

  const PassportResponse& reply = *outcome.value;
  if (!reply.succeeded()) {
    error(loginLogger(), "token登录失败 step1", {{"code", reply.code}, {"message", reply.msg}});
    VeskHUD::toast(reply.msg);
    DaduDIDCallBack::onLoginFailure(
        Util::commonCallbackJson(reply.code, reply.msg, VeskCode::Null, std::string()));
    trackLogin(CHThinkingSteps::tq_login_do_login_fail, nlohmann::json(reply.code), reply.msg,
               true);
    return;
  }

  info(loginLogger(), "token登录成功", {{"account-type", reply.accountType.value_or(0)}});
  const auto& user = currentUser();
  if (reply.token) user->setToken(*reply.token);
  if (reply.passportId) user->setPassportID(*reply.passportId);
  user->setIsRegist(false);
  user->save();
  VeskViewController::present(std::make_shared<AutoLoginController>());
  trackLogin(CHThinkingSteps::tq_login_do_login_success, std::nullopt, std::nullopt, true);
  EventDispatcher::shared().dispatch(std::make_shared<LoginStartEvent>(user->accountType()));
}

}  // namespace VeskAPI
