#include "Global/GBPayService.h"

#include <algorithm>
#include <chrono>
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
  addPlayerIds(params, currentPlayerIds());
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
  auto check = std::make_shared<Check>();
  check->transactionId = transactionId;
  check->forOrder = belongsToRunningOrder(context);
  // Decided now: a purchase the game starts while this check runs does not silence a failure.
  check->reportsToGame = check->forOrder || !isPurchasing_;
  if (check->forOrder) {
    buying_ = false;
    check->order = payInfo_.value_or(nlohmann::json::object());
    check->productId = textMember(*check->order, "goods_id");
    check->para = orderCheckParams(transactionId);
    ownCheck_ = OwnCheck{std::move(check), 0};
    sendOwnCheck();
    return;
  }
  if (isPurchasing_) {
    info(paymentLogger(), "收到其他交易的支付成功回调，单独校验",
         {{"transaction-id", transactionId}, {"product-id", context.productId}});
  }
  if (!loginPlayer_ || GBAccount::shared().token().empty()) {
    info(paymentLogger(), "交易等待登录后校验", {{"transaction-id", transactionId}});
    const bool known =
        std::any_of(waitingForLogin_.begin(), waitingForLogin_.end(), [&](const WaitingCheck& w) {
          return w.transactionId == transactionId && w.productId == context.productId;
        });
    if (!known) {
      waitingForLogin_.push_back(
          WaitingCheck{transactionId, context.productId, nullptr, std::nullopt, 0, std::nullopt});
    }
    return;
  }
  // In line with the others of no order, for the player of now: a backlog the store hands over
  // after the login is sent a slice at a time too.
  waitingChecks_.push_back(WaitingCheck{transactionId, context.productId, loginPlayer_,
                                        check->reportsToGame, 0, std::nullopt});
  postWaitingChecks();
}

void GBPayService::accountDidLogIn() {
  // A login replaces the access token of the one before, of another player or of the same.
  loginEnded();
  loginPlayer_ = std::make_shared<const PlayerIds>(currentPlayerIds());
  if (waitingForLogin_.empty()) return;
  // Each check is made for the player and the game as they are at this login, whenever its turn
  // comes.
  const bool reportsToGame = !isPurchasing_;
  for (auto& waiting : waitingForLogin_) {
    waiting.player = loginPlayer_;
    if (!waiting.reportsToGame) waiting.reportsToGame = reportsToGame;
    waitingChecks_.push_back(std::move(waiting));
  }
  waitingForLogin_.clear();
  postWaitingChecks();
}

void GBPayService::accountDidLogOut() { loginEnded(); }

void GBPayService::loginEnded() {
  if (!loginPlayer_) return;
  loginPlayer_.reset();
  if (waitingChecks_.empty()) return;
  info(paymentLogger(), "登录结束，交易等待下次登录后校验", {{"count", waitingChecks_.size()}});
  // Ahead of those that arrived since (none can have: they arrive in the line while a login
  // lasts), in the order they came.
  for (auto it = waitingChecks_.rbegin(); it != waitingChecks_.rend(); ++it) {
    it->player.reset();
    waitingForLogin_.push_front(std::move(*it));
  }
  waitingChecks_.clear();
}

void GBPayService::requeue(WaitingCheck check) {
  check.player = loginPlayer_;
  if (!loginPlayer_) {
    waitingForLogin_.push_front(std::move(check));
    return;
  }
  waitingChecks_.push_front(std::move(check));
  if (checksAtServer_ <= kChecksAtServer / 2) postWaitingChecks();
}

bool GBPayService::ofLoginOfNow(const Check& check) const {
  return loginPlayer_ && textMember(check.para, "access_token") == loginPlayer_->token;
}

void GBPayService::sendOwnCheck() {
  if (!ownCheck_ || checksAtServer_ >= kChecksAtServer) return;
  const OwnCheck next = std::move(*ownCheck_);
  ownCheck_.reset();
  ++checksAtServer_;
  checkOrder(next.check, next.retryCount);
}

void GBPayService::postWaitingChecks() {
  if (waitingChecksPosted_ || waitingChecks_.empty()) return;
  waitingChecksPosted_ = true;
  VeskPlatform::MainQueue::shared().async([this] { sendWaitingChecks(); });
}

void GBPayService::sendWaitingChecks() {
  waitingChecksPosted_ = false;
  const auto clock = VeskPlatform::Clock::current();
  const auto start = clock->now();
  nlohmann::json sent = nlohmann::json::array();
  // The running purchase's check goes ahead of the line.
  sendOwnCheck();
  while (!ownCheck_ && !waitingChecks_.empty() && checksAtServer_ < kChecksAtServer) {
    WaitingCheck next = std::move(waitingChecks_.front());
    waitingChecks_.pop_front();
    if (next.player != loginPlayer_) {
      // Its login ended since it went into the line.
      requeue(std::move(next));
      continue;
    }
    auto check = std::make_shared<Check>();
    check->transactionId = next.transactionId;
    check->productId = next.productId;
    check->order = next.order;
    check->para = waitedCheckParams(next, *next.player);
    check->reportsToGame = next.reportsToGame.value_or(!isPurchasing_);
    ++checksAtServer_;
    sent.push_back(next.transactionId);
    checkOrder(check, next.retryCount);
    if (clock->now() - start >= kSliceBudget) break;
  }
  if (!sent.empty()) {
    info(paymentLogger(), "校验排队的交易",
         {{"transaction-ids", sent}, {"left", waitingChecks_.size()}});
  }
  // A slice that stopped early for time is followed at once; one that filled the server's share
  // waits for its answers.
  if (checksAtServer_ < kChecksAtServer) postWaitingChecks();
}

void GBPayService::checkAnswered() {
  if (checksAtServer_ > 0) --checksAtServer_;
  sendOwnCheck();
  if (checksAtServer_ <= kChecksAtServer / 2) postWaitingChecks();
}

nlohmann::json GBPayService::orderCheckParams(const std::string& transactionId) const {
  return signedCheck(payInfo_.value_or(nlohmann::json::object()), transactionId);
}

nlohmann::json GBPayService::waitedCheckParams(const WaitingCheck& waiting,
                                               const PlayerIds& player) {
  // The game's purchase whose login ended keeps its own order's members; a transaction of no
  // order has its product.
  nlohmann::json params = waiting.order && waiting.order->is_object()
                              ? *waiting.order
                              : nlohmann::json{{"goods_id", waiting.productId}};
  params.erase("sign");
  addPlayerIds(params, player);
  // Signed as order parameters first, so that the check has the form of every other check.
  return signedCheck(Util::signedParams(std::move(params)), waiting.transactionId);
}

void GBPayService::checkOrder(const std::shared_ptr<const Check>& check, int retryCount) {
  const std::string orderId = textMember(check->para, "orderId");
  VeskNetwork::shared().postNormalRequestWith(
      checkUrl(), NetWorkType::Request, check->para,
      [this, check, retryCount, orderId](const nlohmann::json& reply) {
        checkAnswered();
        const auto parsed = codeAndReason(reply);
        if (!parsed || parsed->first != 0) {
          warning(
              paymentLogger(), "校验订单失败",
              {{"order-id", orderId}, {"code", parsed ? nlohmann::json(parsed->first) : nullptr}});
          if (waitForNextLogin(check, retryCount, parsed)) return;
          VeskPlatform::MainQueue::shared().asyncAfter(
              kRetryDelay,
              [this, check, retryCount, reply] { retry(retryCount, check, false, reply); });
          return;
        }
        if (iap_) iap_->finishTransaction(check->transactionId);
        if (check->forOrder) isPurchasing_ = false;
        info(paymentLogger(), "发货成功", {{"order-id", orderId}});
        // Every credit is told, whether or not a purchase runs: the running purchase's with its
        // order, another transaction's with its own product.
        if (auto delegate = sdkDelegate()) {
          delegate->onPaySuccessWithResult(payResult(
              0, "", VeskCode::Null, "", textMember(check->para, "tradeNo"), check->para));
        }
      },
      [this, check, retryCount, orderId](const NetworkError&) {
        checkAnswered();
        // The purchase stays under way until its chain ends, so no second one can start meanwhile.
        warning(paymentLogger(), "校验订单失败：网络错误", {{"order-id", orderId}});
        VeskPlatform::MainQueue::shared().asyncAfter(
            kRetryDelay, [this, check, retryCount] { retry(retryCount, check, true, nullptr); });
      });
}

bool GBPayService::waitForNextLogin(
    const std::shared_ptr<const Check>& check, int retryCount,
    const std::optional<std::pair<std::int64_t, std::string>>& refusal) {
  // A refusal of the token of the login of now is a refusal like any other: the check is sent
  // again, then given up and told, and a later delivery of the transaction is checked again.
  if (!refusal || refusal->first != kInvalidAccessToken || ofLoginOfNow(*check)) return false;
  // The check carries the token of a login that ended on this device (a logout, a deletion or a
  // new login reached the server first): not a failure of the purchase, and not an attempt. It
  // goes out again for the player of the next login (of now, when one followed already).
  info(paymentLogger(), "登录已失效，交易等待登录后校验",
       {{"transaction-id", check->transactionId}});
  if (check->forOrder) {
    // The running purchase ends here without a result (the game may buy again); its one result
    // comes once its transaction has been checked for the next login, with its own order.
    isPurchasing_ = false;
  }
  requeue(WaitingCheck{check->transactionId, check->productId, nullptr, check->reportsToGame,
                       retryCount, check->order});
  return true;
}

void GBPayService::retry(int retryCount, const std::shared_ptr<const Check>& check,
                         bool requestFailed, const nlohmann::json& serverDict) {
  const int counter = retryCount + 1;
  if (counter <= verifyOrderRetryCount_) {
    warning(paymentLogger(), "尝试第" + std::to_string(counter) + "次");
    if (check->forOrder) {
      // Ahead of the line, within the places at the server.
      ownCheck_ = OwnCheck{check, counter};
      sendOwnCheck();
      return;
    }
    // In the line with the others, ahead of them. Made again for the login of now when the
    // check's ended meanwhile.
    requeue(WaitingCheck{check->transactionId, check->productId, nullptr, check->reportsToGame,
                         counter, check->order});
    return;
  }
  // Given up: the transaction stays unfinished and is checked again when the store redelivers it.
  const bool reports = check->reportsToGame;
  if (check->forOrder) isPurchasing_ = false;
  if (!reports) return;
  if (requestFailed) {
    DaduDIDCallBack::onPayFailure(
        payResult(VeskCode::NetError, "网络错误", VeskCode::Null, "", "", check->para));
    return;
  }
  const auto parsed = codeAndReason(serverDict);
  DaduDIDCallBack::onPayFailure(payResult(parsed ? parsed->first : VeskCode::PayFailed,
                                          parsed ? parsed->second : std::string("数据解析错误"),
                                          VeskCode::Null, "", "", check->para));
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
