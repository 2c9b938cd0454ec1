#include "Global/GBPayService.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include "DaduDIDCallBack.h"
#include "Global/GBAccount.h"
#include "Global/GBServerSettings.h"
#include "ThirdParty/Apple/IAP/StoreDriverChoice.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskLogger.h"
#include "VeskAPI/VeskNetwork.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace VeskAPI {

namespace {

using GBServerSettings::serverConfig;
using GBServerSettings::textMember;

constexpr auto kRetryDelay = std::chrono::seconds(3);
constexpr const char* kAppChannel = "7";
// The server's refusal of an access token it does not (or no longer) take.
constexpr std::int64_t kInvalidAccessToken = 1001;

// At most this many checks wait for the server's answer at a time, re-checks and the running
// purchase's included. The running purchase's goes out as soon as a place is free; the others
// (those a login starts, and those the store hands over while a player is logged in) go out a
// slice per main-queue task, as the store hands over its backlog, the next slice once half of the
// places are free again. Sent all at once, a backlog of thousands would open as many connections,
// and most of its checks would time out at the server's door.
constexpr std::size_t kChecksAtServer = 8;
// A task that has run this long stops early; the rest of its slice follows in the next task.
constexpr std::chrono::milliseconds kSliceBudget{2};

const VeskPlatform::Logger& paymentLogger() {
  static const VeskPlatform::Logger* const logger = new VeskPlatform::Logger(VeskLogger::payment());
  return *logger;
}

std::string checkUrl() {
  const auto config = serverConfig();
  return config.host + "pchannel/order/channel_pay/" + config.appId + "/7/1/1";
}

// A reply's integer "code" and text "reason"; nothing for a reply without them.
std::optional<std::pair<std::int64_t, std::string>> codeAndReason(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto code = reply.find("code");
  if (code == reply.end() || !code->is_number_integer()) return std::nullopt;
  return std::make_pair(code->get<std::int64_t>(), textMember(reply, "reason"));
}

// The parameters as the game's result shows them: without the login token and the signature.
nlohmann::json resultProduct(nlohmann::json params) {
  if (!params.is_object()) return nlohmann::json::object();
  params.erase("access_token");
  params.erase("sign");
  return params;
}

std::string payResult(std::int64_t code, const std::string& msg, std::int64_t channelCode,
                      const std::string& channelMsg, const std::string& orderId,
                      const nlohmann::json& params) {
  return Util::paySuccessOrFailJson(code, msg, channelCode, channelMsg, orderId,
                                    textMember(params, "cp_order_id"), resultProduct(params));
}

}  // namespace

GBPayService::PlayerIds GBPayService::currentPlayerIds() {
  const auto& account = GBAccount::shared();
  return PlayerIds{account.token(), account.userID(), account.cpUid(), serverConfig().planId};
}

namespace {

// The player's and the app's identifiers every order parameter set carries.
void addPlayerIds(nlohmann::json& params, const GBPayService::PlayerIds& player) {
  params["app_channel"] = kAppChannel;
  params["access_token"] = player.token;
  params["release_version"] = player.planId;
  params["uid"] = player.userID;
  params["cp_uid"] = player.cpUid;
}

// The check members added to signed order parameters, then signed again: the new signature
// covers the order's "sign", which it then replaces.
nlohmann::json signedCheck(nlohmann::json params, const std::string& transactionId) {
  const auto orderId = params.find("orderId");
  if (orderId != params.end() && !orderId->is_string()) params.erase(orderId);
  params["releaseVersion"] = serverConfig().planId;
  params["transactionId"] = transactionId;
  params["appChannel"] = kAppChannel;
  return Util::signedParams(std::move(params));
}

}  // namespace

GBPayService& GBPayService::shared() {
  static GBPayService* const service = new GBPayService();  // lives for the process
  return *service;
}

void GBPayService::initStoreKit(bool storeKit2Enabled, int verifyOrderRetryCount) {
  storeKit2Enabled_ = storeKit2Enabled;
  verifyOrderRetryCount_ = verifyOrderRetryCount;
  iap_ = makePayServiceStoreDriver(storeKit2Enabled && systemHasAsyncStore(), this);
}

void GBPayService::startBuy(const nlohmann::json& dict) {
  if (isPurchasing_) return;
  if (!configModel() || !iap_) {
    DaduDIDCallBack::onPayFailure(Util::paySuccessOrFailJson(
        VeskCode::PayFailed, std::string("支付失败，SDK未初始化"), VeskCode::Null, std::string(),
        std::string(), std::string(), nlohmann::json::object()));
    return;
  }
  info(paymentLogger(), "开始请求商品");
  isPurchasing_ = true;
  buying_ = false;
  nlohmann::json params = dict.is_object() ? dict : nlohmann::json::object();
  // A "sign" of the game's would be covered by the order's signature and then replaced, which no
  // server can recompute: the order's own signature takes its place instead.
  params.erase("sign");
  buyer_ = std::make_shared<const PlayerIds>(currentPlayerIds());
  addPlayerIds(params, *buyer_);
  payInfo_ = Util::signedParams(std::move(params));
  createOrder(*payInfo_);
}

void GBPayService::createOrder(const nlohmann::json& para) {
  const auto fail = [this, para](std::int64_t code, const std::string& msg) {
    isPurchasing_ = false;
    DaduDIDCallBack::onPayFailure(payResult(code, msg, VeskCode::Null, "", "", para));
  };
  VeskNetwork::shared().postNormalRequestWith(
      serverConfig().host + "pchannel/order/create", NetWorkType::Request, para,
      [this, para, fail](const nlohmann::json& reply) {
        const auto parsed = codeAndReason(reply);
        if (!parsed || !reply.contains("reason") || !reply["reason"].is_string()) {
          error(paymentLogger(), "创建订单失败：回复无法读取");
          fail(VeskCode::PayFailed, "数据解析错误");
          return;
        }
        if (parsed->first != 0) {
          error(paymentLogger(), "创建订单失败", {{"code", parsed->first}});
          fail(parsed->first, parsed->second);
          return;
        }
        buying_ = true;
        const auto iap = iap_;
        iap->requestProduct(textMember(para, "goods_id"), std::string());
      },
      [fail](const NetworkError&) {
        error(paymentLogger(), "创建订单失败：网络错误");
        fail(VeskCode::NetError, "网络错误");
      });
}

// ---- store reports (any thread) ----

void GBPayService::queryProductCurrencyResult(const std::string&, const std::string&) {}

void GBPayService::paySuccessResult(const std::string& transactionId,
                                    const std::string& /*countryCode*/,
                                    const StoreReportContext& context) {
  onPayServiceQueue([this, transactionId, context] { handlePaySuccess(transactionId, context); });
}

void GBPayService::payFailedStatus(IAPFailureStatus status, const std::optional<StoreError>& error,
                                   const StoreReportContext& context) {
  onPayServiceQueue([this, status, error, context] { handlePayFailure(status, error, context); });
}

void GBPayService::didchangeRegion(const std::string&) {}

bool GBPayService::shouldContinuePayment(const std::string&) { return true; }

// ---- main queue ----

void GBPayService::handlePaySuccess(const std::string& transactionId,
                                    const StoreReportContext& context) {
  Check check;
  check.transactionId = transactionId;
  check.productId = context.productId;
  if (belongsToRunningOrder(context)) {
    buying_ = false;
    check.order = payInfo_.value_or(nlohmann::json::object());
    check.productId = textMember(*check.order, "goods_id");
    check.player = buyer_;
    check.running = true;
    line_.push_front(std::move(check));
    sendRunningCheck();
    return;
  }
  if (isPurchasing_) {
    info(paymentLogger(), "收到其他交易的支付成功回调，单独校验",
         {{"transaction-id", transactionId}, {"product-id", context.productId}});
  }
  if (!loginPlayer_ || GBAccount::shared().token().empty()) {
    info(paymentLogger(), "交易等待登录后校验", {{"transaction-id", transactionId}});
    const bool known = std::any_of(line_.begin(), line_.end(), [&](const Check& waiting) {
      return waiting.transactionId == transactionId && waiting.productId == context.productId;
    });
    if (!known) line_.push_back(std::move(check));
    return;
  }
  // In line with the others of no order, for the player of the login of its turn: a backlog the
  // store hands over after the login is sent a slice at a time too.
  line_.push_back(std::move(check));
  postWaitingChecks();
}

void GBPayService::accountDidLogIn() {
  // A login replaces the access token of the one before, of another player or of the same.
  loginPlayer_ = std::make_shared<const PlayerIds>(currentPlayerIds());
  // The running purchase's check that waits for a place goes on only for the player who bought.
  sendRunningCheck();
  postWaitingChecks();
}

void GBPayService::accountDidLogOut() {
  if (!loginPlayer_) return;
  loginPlayer_.reset();
  if (!line_.empty()) {
    info(paymentLogger(), "登录结束，交易等待下次登录后校验", {{"count", line_.size()}});
  }
  sendRunningCheck();
}

void GBPayService::requeue(Check check) {
  check.running = false;
  line_.insert(line_.begin() + (runningCheckWaits() ? 1 : 0), std::move(check));
  if (checksAtServer_ <= kChecksAtServer / 2) postWaitingChecks();
}

bool GBPayService::ofLoginOfNow(const nlohmann::json& para) const {
  return loginPlayer_ && textMember(para, "access_token") == loginPlayer_->token;
}

bool GBPayService::sendable(const Check& check) const {
  if (!loginPlayer_) return false;
  return !check.player || check.player->userID == loginPlayer_->userID;
}

bool GBPayService::failureIsTold(const Check& check) const {
  return check.running || !isPurchasing_;
}

void GBPayService::sendRunningCheck() {
  if (!runningCheckWaits()) return;
  if (!sendable(line_.front())) {
    // Its player's login ended before the check went out: not a failure of the purchase. The
    // purchase ends here without a result (the game may buy again); its one result comes once
    // its transaction has been checked under that player's next login, with its own order.
    info(paymentLogger(), "购买者已不在登录中，交易等待其再次登录后校验",
         {{"transaction-id", line_.front().transactionId}});
    line_.front().running = false;
    isPurchasing_ = false;
    return;
  }
  if (checksAtServer_ >= kChecksAtServer) return;
  auto check = std::make_shared<const Check>(std::move(line_.front()));
  line_.pop_front();
  ++checksAtServer_;
  checkOrder(check, checkParams(*check));
}

void GBPayService::postWaitingChecks() {
  if (waitingChecksPosted_ || line_.empty() || !loginPlayer_) return;
  waitingChecksPosted_ = true;
  VeskPlatform::MainQueue::shared().async([this] { sendWaitingChecks(); });
}

void GBPayService::sendWaitingChecks() {
  waitingChecksPosted_ = false;
  const auto clock = VeskPlatform::Clock::current();
  const auto start = clock->now();
  nlohmann::json sent = nlohmann::json::array();
  // The running purchase's check goes ahead of the line.
  sendRunningCheck();
  bool stoppedForTime = false;
  // Those that wait for another player stay where they are, in their order.
  std::size_t next = runningCheckWaits() ? line_.size() : 0;
  while (next < line_.size() && checksAtServer_ < kChecksAtServer) {
    if (!sendable(line_[next])) {
      ++next;
      continue;
    }
    auto check = std::make_shared<const Check>(std::move(line_[next]));
    line_.erase(line_.begin() + static_cast<std::ptrdiff_t>(next));
    ++checksAtServer_;
    sent.push_back(check->transactionId);
    checkOrder(check, checkParams(*check));
    if (clock->now() - start >= kSliceBudget) {
      stoppedForTime = true;
      break;
    }
  }
  if (!sent.empty()) {
    info(paymentLogger(), "校验排队的交易", {{"transaction-ids", sent}, {"left", line_.size()}});
  }
  // A slice that stopped early for time is followed at once; one that filled the server's share
  // waits for its answers.
  if (stoppedForTime && checksAtServer_ < kChecksAtServer) postWaitingChecks();
}

void GBPayService::checkAnswered() {
  if (checksAtServer_ > 0) --checksAtServer_;
  sendRunningCheck();
  if (checksAtServer_ <= kChecksAtServer / 2) postWaitingChecks();
}

nlohmann::json GBPayService::checkParams(const Check& check) const {
  const PlayerIds& login = *loginPlayer_;
  if (check.order && check.player && check.player->token == login.token) {
    // The order as it was created, under the login it was created with.
    return signedCheck(*check.order, check.transactionId);
  }
  // The game's purchase whose login ended keeps its own order's members, with the identifiers of
  // its player's login of now; a transaction of no order has its product.
  nlohmann::json params = check.order && check.order->is_object()
                              ? *check.order
                              : nlohmann::json{{"goods_id", check.productId}};
  params.erase("sign");
  addPlayerIds(params, login);
  // Signed as order parameters first, so that the check has the form of every other check.
  return signedCheck(Util::signedParams(std::move(params)), check.transactionId);
}

void GBPayService::checkOrder(const std::shared_ptr<const Check>& check,
                              const nlohmann::json& para) {
  const std::string orderId = textMember(para, "orderId");
  VeskNetwork::shared().postNormalRequestWith(
      checkUrl(), NetWorkType::Request, para,
      [this, check, para, orderId](const nlohmann::json& reply) {
        checkAnswered();
        const auto parsed = codeAndReason(reply);
        if (!parsed || parsed->first != 0) {
          warning(
              paymentLogger(), "校验订单失败",
              {{"order-id", orderId}, {"code", parsed ? nlohmann::json(parsed->first) : nullptr}});
          if (waitForNextLogin(check, para, parsed)) return;
          VeskPlatform::MainQueue::shared().asyncAfter(
              kRetryDelay, [this, check, para, reply] { retry(check, para, false, reply); });
          return;
        }
        checked(check, para);
      },
      [this, check, para, orderId](const NetworkError&) {
        checkAnswered();
        // The purchase stays under way until its chain ends, so no second one can start meanwhile.
        warning(paymentLogger(), "校验订单失败：网络错误", {{"order-id", orderId}});
        VeskPlatform::MainQueue::shared().asyncAfter(
            kRetryDelay, [this, check, para] { retry(check, para, true, nullptr); });
      });
}

void GBPayService::checked(const std::shared_ptr<const Check>& check, const nlohmann::json& para) {
  if (check->running) isPurchasing_ = false;
  info(paymentLogger(), "发货成功", {{"order-id", textMember(para, "orderId")}});
  // Every credit is told, whether or not a purchase runs: the running purchase's with its order,
  // another transaction's with its own product. Told before the transaction is finished: the game
  // keeps its grant before its callback returns, and a process that ends in between hands the
  // transaction over again at its next start, where it is told again (the game grants by its id),
  // instead of a credit the game never hears of.
  if (auto delegate = sdkDelegate()) {
    delegate->onPaySuccessWithResult(
        payResult(0, "", VeskCode::Null, "", textMember(para, "tradeNo"), para));
  }
  if (iap_) iap_->finishTransaction(check->transactionId);
}

bool GBPayService::waitForNextLogin(
    const std::shared_ptr<const Check>& check, const nlohmann::json& para,
    const std::optional<std::pair<std::int64_t, std::string>>& refusal) {
  // A refusal of the token of the login of now is a refusal like any other: the check is sent
  // again, then given up and told, and a later delivery of the transaction is checked again.
  if (!refusal || refusal->first != kInvalidAccessToken || ofLoginOfNow(para)) return false;
  // The check carries the token of a login that ended on this device (a logout, a deletion or a
  // new login reached the server first): not a failure of the purchase, and not an attempt. It
  // goes out again under the next login (of now, when one followed already), the game's purchase
  // only under its player's.
  info(paymentLogger(), "登录已失效，交易等待登录后校验",
       {{"transaction-id", check->transactionId}});
  if (check->running) {
    // The running purchase ends here without a result (the game may buy again); its one result
    // comes once its transaction has been checked under its player's next login, with its own
    // order.
    isPurchasing_ = false;
  }
  requeue(*check);
  return true;
}

void GBPayService::retry(const std::shared_ptr<const Check>& check, const nlohmann::json& para,
                         bool requestFailed, const nlohmann::json& serverDict) {
  const int counter = check->retryCount + 1;
  if (counter <= verifyOrderRetryCount_) {
    warning(paymentLogger(), "尝试第" + std::to_string(counter) + "次");
    Check again = *check;
    again.retryCount = counter;
    if (again.running) {
      // Ahead of the line, within the places at the server.
      line_.push_front(std::move(again));
      sendRunningCheck();
      return;
    }
    // In the line with the others, ahead of them; made for the login of its turn.
    requeue(std::move(again));
    return;
  }
  // Given up: the transaction stays unfinished and is checked again when the store redelivers it.
  if (check->running) isPurchasing_ = false;
  // Decided now, not when the check began: a failure is told only when the game cannot take it
  // for the result of a purchase of its own running then.
  if (!failureIsTold(*check)) {
    info(paymentLogger(), "其他交易校验失败，当前支付进行中，不通知",
         {{"transaction-id", check->transactionId}});
    return;
  }
  if (requestFailed) {
    DaduDIDCallBack::onPayFailure(
        payResult(VeskCode::NetError, "网络错误", VeskCode::Null, "", "", para));
    return;
  }
  const auto parsed = codeAndReason(serverDict);
  DaduDIDCallBack::onPayFailure(payResult(parsed ? parsed->first : VeskCode::PayFailed,
                                          parsed ? parsed->second : std::string("数据解析错误"),
                                          VeskCode::Null, "", "", para));
}

void GBPayService::handlePayFailure(IAPFailureStatus status, const std::optional<StoreError>& error,
                                    const StoreReportContext& context) {
  if (!unverifiedUpdates_.firstReport(status, context)) {
    info(paymentLogger(), "该交易的验证失败已报告过", {{"transaction-id", context.transactionId}});
    return;
  }
  const bool forOrder = belongsToRunningOrder(context);
  if (!forOrder && isPurchasing_) {
    warning(paymentLogger(), "收到其他交易的失败回调，当前支付继续",
            {{"status", static_cast<int>(status)}, {"transaction-id", context.transactionId}});
    return;
  }
  nlohmann::json params;
  if (forOrder) {
    isPurchasing_ = false;
    buying_ = false;
    params = payInfo_.value_or(nlohmann::json::object());
  } else {
    params = nlohmann::json::object();
    if (!context.productId.empty()) params["goods_id"] = context.productId;
  }
  if (status == IAPFailureStatus::cancelled) {
    DaduDIDCallBack::onPayCancel(Util::payCancelJson(
        textMember(params, "orderId"), textMember(params, "cp_order_id"), resultProduct(params)));
    return;
  }
  DaduDIDCallBack::onPayFailure(payResult(
      VeskCode::PayFailed, storeFailureText(status), error ? error->code : VeskCode::Null,
      error ? error->localizedDescription : std::string(), textMember(params, "orderId"), params));
}

bool GBPayService::belongsToRunningOrder(const StoreReportContext& context) const {
  if (!isPurchasing_ || !buying_) return false;
  // What the store delivers on its own (a purchase approved later, made outside the game, a
  // redelivery; charged, failed or unverified) is never the running purchase's, even of the same
  // product: that one ends through its own purchase call. A charge of its own is checked and
  // credited on its own.
  if (context.origin == StoreReportContext::Origin::update) return false;
  if (context.productId.empty()) return true;
  return context.productId == textMember(payInfo_.value_or(nlohmann::json::object()), "goods_id");
}

}  // namespace VeskAPI
