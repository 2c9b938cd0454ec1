/*
 * Implements the SDK calls for the Global region by checking the game's JSON and passing it to the
 * account service, the purchase service or a plug-in module. Each call runs on its own, but the
 * login modules get their keys from the shared configuration record, which the start-up must have
 * set first. Unreadable login and purchase texts are answered through DaduDIDCallBack and so are
 * tracked, while bind, delete and share failures go straight to the delegate. Sharing has a single
 * exit, shareCompletion, for both early failures and the module's answer.
 */
#include "Global/DaduDIDGB.h"

#include "DaduDIDCallBack.h"
#include "Global/GBAccount.h"
#include "Global/GBAccountService.h"
#include "Global/GBPayService.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DaduDIDPlatformType.h"
#include "VeskAPI/RouterManager.h"
#include "VeskAPI/ShareModel.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskLogger.h"
#include "VeskAPI/VeskShareType.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIApplication.h"

namespace VeskAPI {

namespace {

// An optional sign, then at least one ASCII digit, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Rejects both "" and a lone sign.
  if (i == text.size()) return std::nullopt;
  unsigned long long magnitude = 0;
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tests before multiplying, so the magnitude never passes the limit. For 9223372036854775808
    // without a sign, the last digit 8 makes the right side 922337203685477579, the magnitude is
    // already 922337203685477580, and the text is refused; a last digit of 7 passes.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // This magnitude doesn't fit a positive signed 64-bit value, so it can't be converted and then
    // negated like the others.
    return magnitude == 9223372036854775808ULL ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

// The platform named by "accountType", read as a decimal text (login) or a JSON integer (bind).
// Issue decision: both forms are accepted for both calls.
std::optional<DaduDIDPlatformType> platformOf(const std::optional<nlohmann::json>& dict) {
  if (!dict) return std::nullopt;
  const auto it = dict->find("accountType");
  if (it == dict->end()) return std::nullopt;
  std::optional<std::int64_t> raw;
  if (it->is_string()) {
    raw = decimalInteger(it->get<std::string>());
  } else if (it->is_number_integer()) {
    raw = it->get<std::int64_t>();
  }
  // "7" and 7 both give platform 7. The text "7a", the fraction 7.0 and the unlisted number 4 all
  // give an empty result, which callers treat as unreadable parameters.
  return raw ? daduDIDPlatformTypeFromRaw(*raw) : std::nullopt;
}

const char* const kUnreadable = "参数解析错误";

}  // namespace

DaduDIDGB::DaduDIDGB() : logger_(VeskLogger::defaultLogger()) {}

// Both parameters are ignored: startGlobal has already applied the toast options and reports the
// outcome itself.
void DaduDIDGB::sdkInitialize(const DaduDIDOptions&, std::shared_ptr<DaduDIDCallBackDelegate>) {
  // The file was read moments ago by the start-up; read it again and fill the same record.
  if (auto file = Util::getConfigFileDict()) {
    if (auto config = configModel()) config->loadConfig(*file);
  }
  const std::string distinctId = ThinkingDataManager::getThinkingDistinctID().value_or("");
  GBPayService::shared().initStoreKit(true, 5);
  auto config = configModel();
  // The purchase service is initialised by now; only the two login modules depend on the record.
  if (!config) return;
  RouterManager::initThirdPart(VeskModuleName::lineLogin,
                               {{"channel_id", config->lineAppChannelId}}, distinctId);
  RouterManager::initThirdPart(VeskModuleName::naverLogin,
                               {{"app_id", config->p_naver_client_id},
                                {"app_key", config->p_naver_client_secret},
                                {"app_name", config->p_naver_client_app_name}},
                               distinctId);
}

void DaduDIDGB::accountLogin(const std::string& json,
                             std::shared_ptr<VeskPlatform::UIViewController>) {
  const auto platform = platformOf(parseObject(json));
  if (!platform) {
    DaduDIDCallBack::onLoginFailure(
        Util::commonCallbackJson(VeskCode::LoginFailed, std::string(kUnreadable)));
    return;
  }
  // A guest has no outside provider to authorise with, so this kind alone uses the device login.
  if (*platform == DaduDIDPlatformType::GUEST) {
    GBAccountService::shared().deviceLogin();
  } else {
    // The flag separates the two uses of this service call: true here for a login, false in
    // accountBind.
    GBAccountService::shared().thirdPartyAuth(*platform, true);
  }
}

std::optional<std::string> DaduDIDGB::getUserInfo() {
  auto& account = GBAccount::shared();
  // Built from whatever the record holds, so before a login the values passed are 0 for the ids,
  // "" for the token and true for newUser.
  return Util::jsonData({{"uid", account.userID()},
                         {"cpUid", account.cpUid()},
                         {"accessToken", account.token()},
                         {"newUser", account.newUser()},
                         {"relateType", account.relateType()}});
}

void DaduDIDGB::accountLogout() { GBAccountService::shared().logout(); }

void DaduDIDGB::pay(const std::string& json) {
  const auto dict = parseObject(json);
  // Only the text's form is checked here; the members go to the purchase service unexamined.
  if (!dict) {
    DaduDIDCallBack::onPayFailure(Util::paySuccessOrFailJson(
        VeskCode::PayFailed, std::string(kUnreadable), VeskCode::Null, std::string(), std::string(),
        std::string(), nlohmann::json::object()));
    return;
  }
  GBPayService::shared().startBuy(*dict);
}

void DaduDIDGB::accountBind(const std::string& json) {
  const auto platform = platformOf(parseObject(json));
  if (!platform) {
    if (auto delegate = sdkDelegate()) {
      delegate->onAccountBindFailureWithResult(
          Util::commonCallbackJson(VeskCode::LoginFailed, std::string(kUnreadable)));
    }
    return;
  }
  GBAccountService::shared().thirdPartyAuth(*platform, false);
}

void DaduDIDGB::accountDelete(const std::string& json) {
  const auto dict = parseObject(json);
  if (!dict) {
    if (auto delegate = sdkDelegate()) {
      delegate->onAccountDeleteFailureWithResult(
          Util::commonCallbackJson(VeskCode::UnknonwError, std::string(kUnreadable)));
    }
    return;
  }
  GBAccountService::shared().deleteAccount(*dict);
}

void DaduDIDGB::socialShare(const std::string& json) {
  const auto dict = parseObject(json);
  if (!dict) {
    shareCompletion(VeskCode::ShareFailed, std::string(kUnreadable), std::nullopt);
    return;
  }
  auto model = std::make_shared<ShareModel>(*dict);
  // Only the exact text "facebook" selects Facebook; every other value, an empty one included,
  // goes to LINE.
  const auto type = model->platform == "facebook" ? VeskShareType::facebook : VeskShareType::line;
  if (!RouterManager::moduleClass(VeskModuleName::share)) {
    // Without the share module nothing would ever answer; the game still gets its failure.
    shareCompletion(VeskCode::ShareFailed, std::string("分享失败"),
                    VeskError{VeskCode::Null, "VeskShare 模块加载失败"});
    return;
  }
  RouterManager::shareWith(
      type, model,
      [](std::int64_t code, std::optional<std::string> message, std::optional<VeskError> error,
         std::shared_ptr<AuthModel>) { shareCompletion(code, message, error); });
}

void DaduDIDGB::shareCompletion(std::int64_t code, const std::optional<std::string>& message,
                                const std::optional<VeskError>& error) {
  auto delegate = sdkDelegate();
  if (!delegate) return;
  // Only two codes are told apart. Any code other than ShareFailed and Success reaches the game as
  // a cancellation, so a new failure code needs its own branch here. Without an error object the
  // failure carries VeskCode::Null and an empty description.
  if (code == VeskCode::ShareFailed) {
    delegate->onSocialShareFailureWithResult(
        Util::commonCallbackJson(VeskCode::ShareFailed, message.value_or(""),
                                 error ? std::optional<std::int64_t>(error->code)
                                       : std::optional<std::int64_t>(VeskCode::Null),
                                 error ? error->localizedDescription : std::string()));
  } else if (code == VeskCode::Success) {
    delegate->onSocialShareSuccess();
  } else {
    delegate->onSocialShareCancel();
  }
}

void DaduDIDGB::openBrowser(const std::string& json) {
  const auto dict = parseObject(json);
  // This call has no failure callback, so an unreadable text, a missing "url" or a refused address
  // simply ends it.
  if (!dict) return;
  const auto it = dict->find("url");
  if (it == dict->end() || !it->is_string()) return;
  const auto url = VeskPlatform::URL::make(it->get<std::string>());
  if (!url) return;
  // Only web addresses leave the app from here.
  const auto scheme = url->scheme();
  if (scheme != "http" && scheme != "https") return;
  auto& application = VeskPlatform::UIApplication::shared();
  if (application.canOpenURL(*url)) application.open(*url, nlohmann::json::object());
}

}  // namespace VeskAPI
