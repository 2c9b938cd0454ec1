#include "China/CHAccountService.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "China/CHUserStore.h"
#include "China/Controller/AutoLoginController.h"
#include "China/Controller/BindPhoneController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/RealNameController.h"
#include "China/VeskViewController.h"
#include "DaduDIDCallBack.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "ThirdParty/Apple/SignIn/AppleLoginManager.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LoginStartEvent.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/UtilKeychain.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/JSONText.h"

namespace VeskAPI {

namespace {
// The stored history list: the JSON text of [{"passport", "token"}, ...], newest first, kept in
// the keychain item store because it carries login tokens.
const char* const kHistoryKey = "save_user_infos";
// At most this many history accounts are kept.
constexpr std::size_t kMaxHistoryUsers = 5;

// Reads a stored history list entry by entry, without building the list: each entry goes to
// `take` as an object holding those of its "passport" and "token" members that are texts, until
// `take` has enough; the rest of the text is never read, however long the stored list has grown.
// Of what is read, anything but an array of objects (a stray element, text that is not JSON,
// nesting deeper than stored texts may have) spoils the whole list, as it cannot be told apart
// from damage.
class HistoryReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  using Take = std::function<bool(const nlohmann::json& entry)>;

  // False when what was read is damaged.
  static bool read(const std::string& text, const Take& take) {
    HistoryReader reader(take);
    nlohmann::json::sax_parse(text, &reader);
    return !reader.damaged_ && (reader.enough_ || reader.ended_);
  }
  // The same for a list already read, such as user defaults hold.
  static bool read(const nlohmann::json& list, const Take& take) {
    if (!list.is_array()) return false;
    for (const auto& element : list) {
      if (!element.is_object()) return false;
      auto entry = nlohmann::json::object();
      for (const char* member : {"passport", "token"}) {
        const auto it = element.find(member);
        if (it != element.end() && it->is_string()) entry[member] = *it;
      }
      if (!take(entry)) return true;
    }
    return true;
  }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& text) override {
    if (depth_ == 2 && isKept(member_)) {
      entry_[member_] = std::move(text);
      return true;
    }
    return scalar();
  }
  bool key(string_t& name) override {
    if (depth_ == 2) member_ = name;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) return damaged();  // the list is an array
    if (depth_ == 1) entry_ = nlohmann::json::object();
    return open();
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1) return damaged();  // an element that is no object
    return open();
  }
  bool end_object() override {
    if (--depth_ != 1) return true;
    if (take_(entry_)) return true;
    enough_ = true;
    return false;  // stops reading
  }
  bool end_array() override {
    if (--depth_ == 0) ended_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return damaged();
  }

 private:
  explicit HistoryReader(const Take& take) : take_(take) {}

  static bool isKept(const std::string& member) {
    return member == "passport" || member == "token";
  }
  bool open() {
    if (depth_ == 2 && isKept(member_)) entry_.erase(member_);  // a container is no text
    return ++depth_ <= VeskPlatform::JSONText::kMaxDepth ? true : damaged();
  }
  // A value that is no text: damage outside an entry; inside one, a member that is not kept as
  // text (a text of the same name before it no longer counts, as the last one wins).
  bool scalar() {
    if (depth_ < 2) return damaged();
    if (depth_ == 2 && isKept(member_)) entry_.erase(member_);
    return true;
  }
  bool damaged() {
    damaged_ = true;
    return false;
  }

  const Take& take_;
  std::size_t depth_ = 0;  // arrays and objects open
  std::string member_;     // the name of the entry's member being read
  nlohmann::json entry_;
  bool enough_ = false;
  bool ended_ = false;
  bool damaged_ = false;
};

// Picks the accounts the history keeps from a stored list's entries, newest first: each passport
// once (its newest entry), and no more than kMaxHistoryUsers with those the history already holds.
class HistoryPick {
 public:
  explicit HistoryPick(const std::vector<std::shared_ptr<CHUserModel>>& held = {})
      : count_(held.size()) {
    for (const auto& user : held) known_.insert(user->passportID());
  }

  bool full() const { return count_ >= kMaxHistoryUsers; }
  // Picks the entry unless its passport is known; false once the history is full.
  bool take(const nlohmann::json& entry) {
    auto user = std::make_shared<CHUserModel>();
    user->setup(entry);
    if (known_.insert(user->passportID()).second) {
      picked.push_back(std::move(user));
      ++count_;
    }
    return !full();
  }

  std::vector<std::shared_ptr<CHUserModel>> picked;

 private:
  std::unordered_set<std::string> known_;
  std::size_t count_;
};

// The stored form of a history.
std::string historyText(const std::vector<std::shared_ptr<CHUserModel>>& users) {
  auto list = nlohmann::json::array();
  for (const auto& user : users) {
    list.push_back({{"passport", user->passportID()}, {"token", user->token()}});
  }
  return Util::jsonData(list).value_or("[]");
}

// An earlier install kept the list in user defaults as an array of objects, which may have grown
// long: only the accounts the history keeps move into the keychain item, so the item stays small
// and no later start reads the rest. A list damaged among them is left where it is, unread like a
// damaged item.
std::optional<std::string> legacyHistoryText(const nlohmann::json& legacy) {
  HistoryPick pick;
  if (!HistoryReader::read(legacy,
                           [&pick](const nlohmann::json& entry) { return pick.take(entry); }))
    return std::nullopt;
  return historyText(pick.picked);
}

const VeskPlatform::Logger& loginLogger() { return VeskLogger::login(); }

// The log lines of one login operation, written from its reply handler yet naming the operation
// as their source function, like the lines written before the request.
class OperationLog {
 public:
  explicit OperationLog(const char* function, const char* file = __builtin_FILE())
      : function_(function), file_(file) {}
  void info(const std::string& message, const nlohmann::json& dictionary = nullptr,
            unsigned line = __builtin_LINE()) const {
    VeskAPI::info(loginLogger(), message, dictionary, std::nullopt, file_, function_, line);
  }
  void warning(const std::string& message, const nlohmann::json& dictionary = nullptr,
               unsigned line = __builtin_LINE()) const {
    VeskAPI::warning(loginLogger(), message, dictionary, std::nullopt, file_, function_, line);
  }
  void error(const std::string& message, const nlohmann::json& dictionary = nullptr,
             unsigned line = __builtin_LINE()) const {
    VeskAPI::error(loginLogger(), message, dictionary, std::nullopt, file_, function_, line);
  }

 private:
  const char* function_;
  const char* file_;
};

void trackLogin(const ThinkingStep& step, std::optional<nlohmann::json> code = std::nullopt,
                std::optional<std::string> msg = std::nullopt,
                std::optional<bool> isAutoLogin = std::nullopt) {
  ThinkingDataManager::onEventWith(
      ThinkingEventType::LOGIN_PROCESS_EVENT, step, std::move(code), std::move(msg),
      isAutoLogin ? std::make_shared<ThinkingDataModel>(*isAutoLogin) : nullptr);
}

std::string errorDescription(const Result<PassportResponse>& outcome) {
  return outcome.error ? outcome.error->description : std::string();
}

// The game's result of a login whose Passport request failed.
std::string networkFailureResult() {
  return Util::commonCallbackJson(VeskCode::NetError, std::string("网络错误"), VeskCode::Null,
                                  std::string());
}

void showLoginPages() { VeskViewController::present(std::make_shared<LoginNaviController>()); }

void postLoginStart(const CHUserModel& user) {
  EventDispatcher::shared().dispatch(std::make_shared<LoginStartEvent>(user.accountType()));
}

}  // namespace

CHAccountService& CHAccountService::shared() {
  static CHAccountService* const service = new CHAccountService();  // lives for the process
  return *service;
}

// ---- History ----

std::vector<std::shared_ptr<CHUserModel>> CHAccountService::historyUserArr() const {
  std::lock_guard<std::mutex> lock(historyMutex_);
  return historyUserArr_;
}

std::shared_ptr<CHUserModel> CHAccountService::historyUser(std::size_t index) const {
  std::lock_guard<std::mutex> lock(historyMutex_);
  return index < historyUserArr_.size() ? historyUserArr_[index] : nullptr;
}

std::size_t CHAccountService::historyUserCount() const {
  std::lock_guard<std::mutex> lock(historyMutex_);
  return historyUserArr_.size();
}

void CHAccountService::loadHistoryUsers() {
  currentUser_->load();
  const auto stored = CHUserStore::read(kHistoryKey, legacyHistoryText);
  if (!stored) return;
  std::lock_guard<std::mutex> lock(historyMutex_);
  // Only the entries the list keeps are read: a list that an earlier version let grow stays
  // stored as it is until the next save, which writes what is kept.
  HistoryPick pick(historyUserArr_);
  const bool readable =
      pick.full() || HistoryReader::read(*stored, [&pick](const nlohmann::json& entry) {
        return pick.take(entry);
      });
  if (!readable) return;
  for (auto& user : pick.picked) historyUserArr_.push_back(std::move(user));
}

void CHAccountService::addHistoryUser(const std::shared_ptr<CHUserModel>& user) {
  if (!user || user->loginType() == 2) return;  // Apple sign-ins are never remembered
  {
    std::lock_guard<std::mutex> lock(historyMutex_);
    const auto passport = user->passportID();
    const auto same =
        std::find_if(historyUserArr_.rbegin(), historyUserArr_.rend(),
                     [&](const auto& kept) { return kept->passportID() == passport; });
    if (same != historyUserArr_.rend()) {
      historyUserArr_.erase(std::next(same).base());
    } else if (historyUserArr_.size() >= kMaxHistoryUsers) {
      historyUserArr_.pop_back();
    }
    historyUserArr_.insert(historyUserArr_.begin(), user);
  }
  saveHistoryUsers();
}

void CHAccountService::removeHistoryUser(std::size_t index) {
  {
    std::lock_guard<std::mutex> lock(historyMutex_);
    if (index >= historyUserArr_.size()) return;
    historyUserArr_.erase(historyUserArr_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  saveHistoryUsers();
}

void CHAccountService::saveHistoryUsers() const {
  if (const auto failed = Util::keychain().set(kHistoryKey, historyText(historyUserArr()))) {
    error(loginLogger(), "保存历史账号失败", {{"error", VeskPlatform::describe(*failed)}});
  }
}

// ---- Token login ----

void CHAccountService::tokenLogin(const std::shared_ptr<CHUserModel>& user) {
  API::Passport::loginByToken(user->token(), [](const Result<PassportResponse>& outcome) {
    CHAccountService::shared().tokenLogin(outcome);
  });
}

void CHAccountService::tokenLogin(const Result<PassportResponse>& outcome) {
  if (!outcome.ok()) {
    // The Passport call has already shown "网络错误" for a failed exchange.
    error(loginLogger(), "token登录失败 step2", {{"error-description", errorDescription(outcome)}});
    DaduDIDCallBack::onLoginFailure(networkFailureResult());
    showLoginPages();
    return;
  }

  const PassportResponse& reply = *outcome.value;
  if (!reply.succeeded()) {
    error(loginLogger(), "token登录失败 step1", {{"code", reply.code}, {"message", reply.msg}});
    loginFailure(reply.code, reply.msg, true);
    showLoginPages();
    return;
  }

  info(loginLogger(), "token登录成功", {{"account-type", reply.accountType.value_or(0)}});
  tokenLoginSuccess(reply);
}

void CHAccountService::tokenLoginSuccess(const PassportResponse& reply) {
  const auto& user = currentUser();
  user->update(reply);
  // A saved login coming back is never a registration, whatever an earlier login in this
  // process left behind.
  user->setIsRegist(false);
  user->save();
  showNextPage();
  trackLogin(CHThinkingSteps::tq_login_do_login_success, std::nullopt, std::nullopt, true);
  postLoginStart(*user);
}

// ---- Account and password, SMS code, one-click ----

void CHAccountService::accountLogin(const std::string& account, const std::string& password,
                                    const std::string& captchaId,
                                    const std::optional<std::string>& captchaResult,
                                    LoginSuccessHandler success, LoginFailureHandler failure) {
  const AccountLoginRequest request(account, OCTool::signEncode(password).value_or(""), captchaId,
                                    captchaResult);
  const OperationLog log("accountLogin");
  API::Passport::login(
      request, [this, log, success = std::move(success),
                failure = std::move(failure)](const Result<PassportResponse>& outcome) {
        if (!outcome.ok()) {
          log.error("账号密码登录失败 step2", {{"error-decription", errorDescription(outcome)}});
          DaduDIDCallBack::onLoginFailure(networkFailureResult());
          return;
        }
        const PassportResponse& reply = *outcome.value;
        if (!reply.succeeded()) {
          log.warning("账号密码登录失败 step1", {{"code", reply.code}, {"message", reply.msg}});
          loginFailure(reply.code, reply.msg, false);
          if (failure) failure(reply.code, reply.msg);
          return;
        }
        log.info("账号密码登录成功", {{"account-type", reply.accountType.value_or(0)}});
        loginSuccess(reply, 1);
        showNextPage();
        if (success) success(reply);
      });
}

void CHAccountService::smsLogin(const std::string& phone, const std::string& code) {
  const OperationLog log("smsLogin");
  API::Passport::loginBySms(PhoneLoginRequest(phone, code), [this,
                                                             log](const Result<PassportResponse>&
                                                                      outcome) {
    if (!outcome.ok()) {
      log.warning("手机验证码登录失败 step2", {{"error-description", errorDescription(outcome)}});
      return;
    }
    const PassportResponse& reply = *outcome.value;
    if (!reply.succeeded()) {
      log.warning("手机验证码登录失败 step1", {{"code", reply.code}, {"msg", reply.msg}});
      loginFailure(reply.code, reply.msg, false);
      return;
    }
    loginSuccess(reply, 1);
    const auto& user = currentUser();
    user->setIsOneClickLogin(false);
    if (user->needVerifyIdCard().value_or(false)) {
      VeskViewController::present(std::make_shared<RealNameController>());
    } else {
      VeskViewController::present(std::make_shared<AutoLoginController>());
    }
    trackLogin(CHThinkingSteps::tq_login_do_login_success, nlohmann::json(1), reply.msg, false);
  });
}

// ---- Sign in with Apple ----

void CHAccountService::appleLogin() {
  trackLogin(CHThinkingSteps::tq_login_show_apple_id);
  AppleLoginManager::shared().setMyComplete(
      [](std::int64_t code, std::optional<std::string> message, std::optional<VeskError> error,
         std::shared_ptr<AuthModel> auth) {
        CHAccountService::shared().appleLoginResult(code, message, error, auth);
      });
  AppleLoginManager::shared().startLogin();
}

void CHAccountService::appleLoginResult(std::int64_t code,
                                        const std::optional<std::string>& message,
                                        const std::optional<VeskError>& platformError,
                                        const std::shared_ptr<AuthModel>& auth) {
  if (code == VeskCode::AccountCancel) {
    info(loginLogger(), "AppleId 登录取消");
    DaduDIDCallBack::onLoginCancel();
    return;
  }
  if (code == VeskCode::Success && auth) {
    info(loginLogger(), "AppleId 登录授权成功");
    appleLoginRequest(*auth);
    return;
  }
  // A failed sign-in, or one of another credential kind that carries no platform error.
  error(loginLogger(), "AppleId 登录授权失败",
        platformError ? nlohmann::json{{"error-description", platformError->localizedDescription}}
                      : nlohmann::json());
  DaduDIDCallBack::onLoginFailure(Util::commonCallbackJson(
      code, message,
      platformError ? std::optional<std::int64_t>(platformError->code) : std::nullopt,
      platformError ? std::optional<std::string>(platformError->localizedDescription)
                    : std::string()));
  if (platformError) {
    trackLogin(CHThinkingSteps::tq_login_do_login_error, nlohmann::json(platformError->code),
               platformError->localizedDescription);
  } else {
    trackLogin(CHThinkingSteps::tq_login_do_login_error);
  }
}

void CHAccountService::appleLoginRequest(const AuthModel& auth) {
  const OperationLog log("appleLoginRequest");
  API::Passport::loginByThirdparty(
      ThirdpartyLoginRequest(auth.userID, auth.token, "4"),
      [this, log](const Result<PassportResponse>& outcome) {
        if (!outcome.ok()) {
          // Reported like the other logins' failed requests, so the game hears of it.
          log.error("AppleID 登录失败step2", {{"error-description", errorDescription(outcome)}});
          DaduDIDCallBack::onLoginFailure(networkFailureResult());
          return;
        }
        const PassportResponse& reply = *outcome.value;
        if (!reply.succeeded()) {
          log.error("AppleID 登录失败step1", {{"message", reply.msg}});
          loginFailure(reply.code, reply.msg, false);
          return;
        }
        log.info("AppleID 登录成功");
        loginSuccess(reply, 2);
        currentUser()->setIsOneClickLogin(false);
        showNextPage();
        trackLogin(CHThinkingSteps::tq_login_do_login_success, std::nullopt, std::nullopt, false);
      });
}

// ---- Common paths ----

void CHAccountService::loginSuccess(const PassportResponse& reply, int loginType) {
  const auto& user = currentUser();
  user->update(reply);
  user->save();
  auto entry = std::make_shared<CHUserModel>();
  entry->update(reply);
  entry->setLoginType(loginType);
  addHistoryUser(entry);
  postLoginStart(*user);
  user->setIsRegist(user->certification() != "2");
}

void CHAccountService::loginFailure(std::int64_t code, const std::string& msg, bool isAutoLogin) {
  VeskHUD::toast(msg);
  DaduDIDCallBack::onLoginFailure(
      Util::commonCallbackJson(code, msg, VeskCode::Null, std::string()));
  trackLogin(CHThinkingSteps::tq_login_do_login_fail, nlohmann::json(code), msg, isAutoLogin);
}

void CHAccountService::showNextPage() {
  const auto& user = currentUser();
  std::shared_ptr<VeskPlatform::UIViewController> next;
  if (user->forceBindPhone().value_or(false) && !user->hasBindedPhone().value_or(false)) {
    next = std::make_shared<BindPhoneController>();
  } else if (user->needVerifyIdCard().value_or(false)) {
    next = std::make_shared<RealNameController>();
  } else {
    next = std::make_shared<AutoLoginController>();
  }
  VeskViewController::present(std::move(next));
}

}  // namespace VeskAPI
